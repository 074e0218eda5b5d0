#pragma once
// DVL::UI::OGMetaLoader: fetches one web page for a link preview and reads
// its Open Graph tags and title (DVL::UI::OGMetaParser). It keeps only HTML
// (a content type naming "html"), reads at most kMaxPageBytes of the body
// and ends in exactly one call of onDone (a title was found) or onFail.
//
// The link comes from a message text, so the fetch is fenced in:
// - only http and https, on ports 80 and 443, without user information in
//   the link, TLS certificates verified against the host name;
// - every address the host name resolves to is checked before it is
//   connected to, again at every redirect: only public addresses pass
//   (ASIO::TargetAddressPolicy, the policy of every outside target);
// - at most kRedirectLimit redirects, never from https to http;
// - through the process's HTTP proxy, when one is set, the page is reached
//   through a CONNECT tunnel to the checked address (for http too), so the
//   proxy never resolves the name itself;
// - an idle time-out of the connection and an overall deadline per load
//   (Timings): a server that trickles its page never holds a preview long.
// Tests reach pages on 127.0.0.1 with the policy's test switch
// (ASIO::TargetAddressPolicy::allowLocalTargets), which here also lifts the
// port rule; a loopback address let through is logged at WRN. Nothing else
// turns a check off.
//
// Log lines show the link without its query and fragment.
//
//   class Preview : public DVL::UI::OGMetaLoader { ... onDone() ... onFail() ... };
//   RefObj::Ptr<Preview> p(new Preview(io));
//   p->load("https://a.example/page");
//
// Thread: load, expire and the settings from any thread; everything else
// (progress, state changes, parsing, onDone and onFail) on the loop of the
// io_context given to the constructor.
// Ownership: reference counted (ASIO::BaseHTTPLoader); a load in progress
// holds itself through its connection or its pending step.

#include "ASIO/BaseHTTPLoader.h"
#include "ASIO/Fwd.h"
#include "DVL/UI/Chats/OGMetaParser.h"

#include <cstdint>
#include <string>

namespace DVL::UI {

class OGMetaLoader : public ASIO::BaseHTTPLoader
{
public:
    // The fixed timings of every load.
    struct Timings
    {
        uint32_t ioTimeoutSec = 20;           // a silent connection fails
        uint32_t loadDeadlineMs = 30000;      // a load still running fails
        uint32_t processorDeadlineMs = 40000; // a message's previews give up
    };

    static constexpr uint32_t kMaxPageBytes = 64 * 1024;
    static constexpr uint32_t kRedirectLimit = 3;
    static constexpr uint32_t kReadStep = 4096;

    explicit OGMetaLoader(boost::asio::io_context& io);
    ~OGMetaLoader() override;

    // Starts loading the link. A malformed link, or a loader that cannot
    // run, logs at PNC and fails on the loop. Thread: any (once).
    void load(const std::string& link);
    // Ends a load still running as failed, as its deadline would. Thread: any.
    void expire();

    // The link given to load (or set by a subclass).
    const std::string& link() const noexcept { return m_link; }
    // What the page gave; read after onDone or onFail.
    const OGMetaParser& page() const noexcept { return m_page; }
    // The charset of the response when it does not name UTF-8 (recorded
    // only; no conversion is made).
    const std::string& charset() const noexcept { return m_charset; }

    static Timings timings() noexcept;
    static void setTimings(const Timings& timings) noexcept;

protected:
    // Final hooks of a load, on the loop. Defaults log the result.
    virtual void onDone();
    virtual void onFail();

    // ASIO::BaseHTTPLoader
    void onProgress(uint32_t count) override;
    void onStateChanged() override;
    void onLoadError(const std::string& text) override;
    void connect(Protocols::IProtocol* upper) override;

    // Sets the link, and the page's url to it as log lines show it: without
    // its query and fragment, which may carry a token.
    void setLink(const std::string& link);

    OGMetaParser m_page;

private:
    void failStart();
    void armDeadline(uint32_t ms);
    void onDeadline();
    void finish();
    void checkContentType();
    void connectThroughProxy(Protocols::IProtocol* upper, const std::string& host, uint16_t port);
    // parked: the reference the stream will hold; address: the checked
    // address to tunnel to ("[v6]" bracketed), empty after error.
    void onTargetResolved(RefObj::Ptr<OGMetaLoader> parked, Protocols::IProtocol* upper, const std::string& address,
                          const std::string& error);

    std::string m_link;
    std::string m_charset;
    std::string m_tunnelProxyHost; // the process proxy, reached through a tunnel; empty: none
    uint32_t m_tunnelProxyPort = 0;
    RefObj::Ptr<ASIO::Timer> m_deadline; // armed while a load runs
    bool m_stopped = false;          // the loader closed the connection itself
    bool m_refused = false;          // not HTML
    bool m_expired = false;          // ended by the deadline
    bool m_reported = false;         // onDone or onFail was called
    bool m_checkContentType = true;
};

} // namespace DVL::UI
