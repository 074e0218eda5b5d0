/*
 * Downloads the start of one web page and extracts the title, description and image for a link
 * preview, checking each target before connecting to it. load starts the base loader and posts the
 * arming of the deadline to the io loop, where the rest of the work runs. connect goes either
 * straight through CheckedConnection or through a proxy tunnel, and onProgress may close the
 * connection early once enough, or the wrong kind of, data has come. The final state change leads
 * to finish, while a start that throws leads to failStart; both share m_reported, so the outcome
 * is reported once.
 */
#include "DVL/UI/Chats/OGMetaLoader.h"

#include "ASIO/ClientConnection.h"
#include "ASIO/HTTPTransports.h"
#include "ASIO/Post.h"
#include "ASIO/TargetAddressPolicy.h"
#include "ASIO/ThreadCheck.h"
#include "ASIO/Timer.h"
#include "Exception.h"
#include "Log/Log.h"
#include "Protocols/HTTP/Header.h"
#include "Protocols/HTTP/URL.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <string_view>
#include <vector>

namespace DVL::UI {

namespace {

using boost::asio::ip::tcp;

const OGMetaLoader::Timings kDefaultTimings;
// Atomic because loads on other threads may read the settings while setTimings changes them.
std::atomic<uint32_t> s_ioTimeoutSec{kDefaultTimings.ioTimeoutSec};
std::atomic<uint32_t> s_loadDeadlineMs{kDefaultTimings.loadDeadlineMs};
std::atomic<uint32_t> s_processorDeadlineMs{kDefaultTimings.processorDeadlineMs};

// Whether a load of link may connect to address; refusals (and loopback let
// through for tests) are logged.
bool addressAllowed(const boost::asio::ip::address& address, const std::string& link)
{
    using ASIO::TargetAddressPolicy;
    // A null kind means the policy has no objection to the address.
    const char* kind = TargetAddressPolicy::refusedKind(address);
    if (!kind)
        return true;
    const std::string text = address.to_string();
    if (TargetAddressPolicy::isAllowedKind(kind)) {
        LOG(Log::WRN, "OGMetaLoader for [%s] connects to loopback address %s: allowed for tests", link.c_str(),
            text.c_str());
        return true;
    }
    LOG(Log::WRN, "OGMetaLoader for [%s] refuses %s address %s", link.c_str(), kind, text.c_str());
    return false;
}

// Why a load may not go to url, or empty.
std::string refusedTarget(const Protocols::HTTP::URL& url)
{
    using Protocols::HTTP::equalsNoCase;
    if (!equalsNoCase(url.scheme(), "http") && !equalsNoCase(url.scheme(), "https"))
        return "scheme is not http or https";
    if (url.host().empty())
        return "no host";
    // User information would show up as an '@' in the host part, so that is where it is looked
    // for.
    if (url.host().indexOf('@') >= 0)
        return "credentials in the link";
    const int port = url.port();
    // Port 8080, for example, is refused unless the switch for local targets is on.
    if (port != 80 && port != 443 && !ASIO::TargetAddressPolicy::localTargetsAllowed())
        return "port " + std::to_string(port) + " is not 80 or 443";
    return {};
}

// The URL parser's error names the whole link, query included: only its
// reason is kept.
std::string withoutLink(const std::string& error)
{
    if (error.rfind("Malformed URL '", 0) != 0)
        return error;
    // The last separator is taken because the link may contain the same characters. "Malformed URL
    // 'x?k=1' - no scheme" becomes "Malformed URL - no scheme"; the 4 skips the separator itself.
    const size_t reason = error.rfind("' - ");
    return reason == std::string::npos ? "Malformed URL" : "Malformed URL - " + error.substr(reason + 4);
}

// The first address a load may connect to, as a proxy's CONNECT line takes
// it ("[v6]" bracketed), or empty.
std::string firstAllowed(const tcp::resolver::results_type& results, const std::string& link)
{
    // A tunnel is opened to a single address, so the search ends at the first one that passes, and
    // later ones are not tried.
    for (const auto& entry : results) {
        const boost::asio::ip::address address = entry.endpoint().address();
        if (!addressAllowed(address, link))
            continue;
        std::string text = address.to_string();
        // The brackets keep the colons of a v6 address apart from the one before the port.
        if (address.is_v6()) {
            text.insert(0, 1, '[');
            text.push_back(']');
        }
        return text;
    }
    return {};
}

// The direct connection: every resolved address is checked before it is
// tried; only those allowed are.
class CheckedConnection : public ASIO::ClientConnection
{
public:
    CheckedConnection(boost::asio::io_context& io, Protocols::IProtocol* top, std::string link)
        : ClientConnection(io, top, "ClientConnection"), m_link(std::move(link))
    {
    }

protected:
    void onResolved(const boost::system::error_code& error, const ResolveResults& results) override
    {
        if (error) {
            ClientConnection::onResolved(error, results);
            return;
        }
        // The base gets a new result list holding only the checked endpoints, so no second look-up
        // can slip in another address between check and connection. If all are refused, the list
        // it gets is empty.
        std::vector<tcp::endpoint> allowed;
        std::string host;
        std::string service;
        for (const auto& entry : results) {
            host = entry.host_name();
            service = entry.service_name();
            if (addressAllowed(entry.endpoint().address(), m_link))
                allowed.push_back(entry.endpoint());
        }
        ClientConnection::onResolved(error, ResolveResults::create(allowed.begin(), allowed.end(), host, service));
    }

private:
    const std::string m_link;
};

// The result is a view into the caller's text, valid only as long as that text is.
std::string_view trim(std::string_view text)
{
    const auto blank = [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The charset parameter of a content type, and whether there is one: the
// type split at ";" into at most eight parts (empty ones skipped, the
// eighth takes the rest), each "name = value".
bool findCharset(std::string_view type, std::string_view& value)
{
    // For "text/html; charset=UTF-8" the first piece has no "=" and its whole text is taken as a
    // name, which does not match; the second gives the name "charset" and the value "UTF-8". The
    // value points into the type passed in, so it must not outlive it.
    for (int parts = 0; parts < 8 && !type.empty();) {
        std::string_view piece = type;
        const size_t semicolon = type.find(';');
        // Seven parts counted means this is the eighth, which keeps any further semicolons.
        if (parts < 7 && semicolon != std::string_view::npos) {
            piece = type.substr(0, semicolon);
            type.remove_prefix(semicolon + 1);
        } else {
            type = {};
        }
        if (piece.empty())
            continue;
        ++parts;
        piece = trim(piece);
        const size_t equals = piece.find('=');
        const std::string_view name = trim(piece.substr(0, equals));
        if (name.size() != 7 || !Protocols::HTTP::equalsNoCase(Utils::EString(name.data(), 7), "charset"))
            continue;
        // A bare "charset" without "=" still counts as found, with an empty value.
        value = equals == std::string_view::npos ? std::string_view() : trim(piece.substr(equals + 1));
        return true;
    }
    return false;
}

} // namespace

// ---- settings

OGMetaLoader::Timings OGMetaLoader::timings() noexcept
{
    return {s_ioTimeoutSec.load(), s_loadDeadlineMs.load(), s_processorDeadlineMs.load()};
}

// A load reads the timings once when it starts, so a change here leaves the idle time-out and
// deadline of running loads as they were.
void OGMetaLoader::setTimings(const Timings& timings) noexcept
{
    s_ioTimeoutSec = timings.ioTimeoutSec;
    s_loadDeadlineMs = timings.loadDeadlineMs;
    s_processorDeadlineMs = timings.processorDeadlineMs;
}

// ---- life

OGMetaLoader::OGMetaLoader(boost::asio::io_context& io) : BaseHTTPLoader(io, kReadStep)
{
    // Each piece of the body is reported to onProgress and stays in the
    // read buffer, which grows by the read step.
    m_streamBody = true;
    m_traceBodyReads = false;
    m_redirectsLeft = kRedirectLimit;
    // A proxy is only ever used through a tunnel to the checked address
    // (connect): the base loader neither connects to it nor writes
    // absolute-form requests for it.
    m_tunnelProxyHost = std::move(m_proxyHost);
    m_tunnelProxyPort = m_proxyPort;
    // A moved-from string has no specified content, so it must be cleared for the base to see no
    // proxy.
    m_proxyHost.clear();
    m_proxyPort = 0;
}

OGMetaLoader::~OGMetaLoader() = default;

void OGMetaLoader::setLink(const std::string& link)
{
    m_link = link;
    // Without a "?" or "#" the search gives npos and the whole link is kept; "a.example/p?k=1#x"
    // becomes "a.example/p".
    m_page.url = link.substr(0, link.find_first_of("?#"));
}

void OGMetaLoader::load(const std::string& link)
{
    setLink(link);
    const Timings timing = timings();
    try {
        setURL(link);
        // Must be set before run, because connect reads it when it sets up the connection.
        m_ioTimeout = timing.ioTimeoutSec;
        run();
    } catch (const std::exception& e) {
        LOG(Log::PNC, "Fail start OGMetaLoader for [%s]: %s", m_page.url.c_str(), withoutLink(e.what()).c_str());
        // The failure is posted so that onFail runs on the loop and not inside the caller's load;
        // the reference keeps the loader alive until then.
        ASIO::postTo(m_io, retain(this), [](OGMetaLoader& loader) { loader.failStart(); });
        return;
    }
    // m_state and m_deadline belong to the loop, so the timer is armed there. The load may have
    // ended by the time this runs, which armDeadline checks.
    ASIO::postTo(m_io, retain(this), [ms = timing.loadDeadlineMs](OGMetaLoader& loader) { loader.armDeadline(ms); });
}

void OGMetaLoader::expire()
{
    ASIO::postTo(m_io, retain(this), [](OGMetaLoader& loader) { loader.onDeadline(); });
}

void OGMetaLoader::failStart()
{
    ASSERT_ON(m_io);
    if (m_reported)
        return;
    m_reported = true;
    onFail();
}

void OGMetaLoader::armDeadline(uint32_t ms)
{
    ASSERT_ON(m_io);
    // A load that is already over must not get a timer, since the final state change that would
    // stop it has passed. Zero means no deadline.
    if (m_reported || m_state >= kFinalState || ms == 0)
        return;
    m_deadline = makeRef<ASIO::Timer>(m_io);
    // The timer is stopped when the load ends, on this loop; until then the
    // load holds the loader (its connection or its pending step).
    m_deadline->start(ms, [this] { onDeadline(); });
}

void OGMetaLoader::onDeadline()
{
    ASSERT_ON(m_io);
    // An expire that comes before the load has started or after it has ended has no effect.
    if (m_state == NEW || m_state >= kFinalState)
        return;
    // Closing ends the load and can drop the references that kept the loader alive, among them
    // those of its connection.
    RefObj::Ptr<OGMetaLoader> keep = retain(this);
    LOG(Log::WRN, "OGMetaLoader for [%s] not done before its deadline, close connection", m_page.url.c_str());
    // Set before close, because the final state change that follows makes finish read it and
    // report a failure whatever part of the page has come.
    m_expired = true;
    close();
}

// ---- the download

void OGMetaLoader::onProgress(uint32_t)
{
    ASSERT_ON(m_io);
    // The type first: a refused page is not parsed, however much of it came.
    if (m_checkContentType) {
        checkContentType();
        if (m_state >= kFinalState)
            return;
    }
    // The body stays in the buffer, so this is the total received so far and not the size of the
    // last piece.
    const uint32_t received = m_readBuffer.size();
    if (received >= kMaxPageBytes) {
        LOG(Log::DG2, "OGMetaLoader too much data received [%u] for [%s], close connection", received,
            m_page.url.c_str());
        // Reaching the limit is not a failure: m_refused stays false, so finish still parses what
        // came. With full reads of 4096 bytes the sixteenth reaches 65536 and closes the
        // connection.
        m_stopped = true;
        close();
    }
}

void OGMetaLoader::checkContentType()
{
    const ResponseHdr* header = responseHeader();
    // Without a status the check flag stays set, and the next piece of the body tries again.
    if (!header || header->status() == 0)
        return;
    m_checkContentType = false;
    const std::string& type = header->contentType();
    // A response that names no type is let through and parsed as a page.
    if (type.empty())
        return;
    // A substring is enough, so "application/xhtml+xml" passes as well as "text/html".
    if (type.find("html") == std::string::npos && type.find("HTML") == std::string::npos) {
        LOG(Log::DG2, "OGMetaLoader ignore content type [%s] for [%s]", type.c_str(), m_page.url.c_str());
        // The two flags do different work: m_stopped silences the error that closing may cause,
        // and m_refused makes finish report a failure.
        m_stopped = m_refused = true;
        close();
        return;
    }
    std::string_view value;
    if (!findCharset(type, value))
        return;
    // An empty value counts as UTF-8. "utf-8" matches by its 8 and its "utf", and so does a quoted
    // "utf-8", since only substrings are looked for; "ISO-8859-1" has an 8 but no "utf" and is
    // recorded below.
    const bool utf8 = value.empty() || (value.find('8', 1) != std::string_view::npos &&
                                        (value.find("UTF") != std::string_view::npos ||
                                         value.find("utf") != std::string_view::npos));
    if (utf8) {
        LOG(Log::DBG, "Page [%s] charset is: [%.*s] interpret as UTF-8", m_page.url.c_str(),
            static_cast<int>(value.size()), value.data());
        return;
    }
    // A copy is needed because value only points into the response header's string.
    m_charset = std::string(value);
    LOG(Log::DBG, "Page [%s] charset is: %s", m_page.url.c_str(), m_charset.c_str());
}

void OGMetaLoader::onStateChanged()
{
    ASSERT_ON(m_io);
    BaseHTTPLoader::onStateChanged();
    // Intermediate states end here, and so does a final state whose result has already been
    // reported.
    if (m_state < kFinalState || m_reported)
        return;
    // Set before finish runs the hooks, so a state change they might cause cannot report a second
    // time.
    m_reported = true;
    if (m_deadline) {
        // The timer's callback holds a plain pointer to this loader, so it must be stopped while
        // the loader is still alive.
        m_deadline->stop();
        m_deadline.reset();
    }
    finish();
}

void OGMetaLoader::finish()
{
    const ResponseHdr* header = responseHeader();
    const uint32_t status = header ? header->status() : 0;
    // A missing header counts as status 0 and so fails here. m_stopped is left out on purpose of
    // the size limit: a page cut off there is still parsed.
    if (m_expired || m_refused || status < 200 || status > 299) {
        onFail();
        return;
    }
    try {
        // The last piece may carry the body past the limit: what lies
        // beyond is not looked at.
        m_page.parsePage(m_readBuffer.data(), std::min<uint32_t>(m_readBuffer.size(), kMaxPageBytes));
    } catch (const std::exception& e) {
        LOG(Log::PNC, "OGMetaLoader fail parse response for [%s]: %s", m_page.url.c_str(), e.what());
        onFail();
        return;
    }
    // The plain page title only fills in when the tags gave none. A page with neither fails below,
    // even if it has an image or a description.
    if (m_page.title.empty() && !m_page.pageTitle.empty())
        m_page.title = m_page.pageTitle;
    if (m_page.title.empty())
        onFail();
    else
        onDone();
}

void OGMetaLoader::onLoadError(const std::string& text)
{
    ASSERT_ON(m_io);
    // When the loader closed the connection itself, a resulting error is expected and not passed
    // on. The deadline does not set m_stopped, so errors after it still reach the base.
    if (!m_stopped)
        BaseHTTPLoader::onLoadError(text);
}

void OGMetaLoader::onDone()
{
    LOG(Log::INF, "OGMetaLoader for [%s] completed: %s\n%s\n%s", m_page.url.c_str(), m_page.title.c_str(),
        m_page.image.c_str(), m_page.description.c_str());
}

void OGMetaLoader::onFail()
{
    LOG(Log::FLT, "OGMetaLoader for [%s] failed", m_page.url.c_str());
}

// ---- connecting (on the loop; again for every redirect)

void OGMetaLoader::connect(Protocols::IProtocol* upper)
{
    ASSERT_ON(m_io);
    const Protocols::HTTP::URL& target = *url();
    // The check comes before any look-up or connection is made, so a refused target causes no
    // network traffic. url() is read anew on each call.
    const std::string why = refusedTarget(target);
    if (!why.empty())
        Exception::raise("OGMetaLoader refuses [%s]: %s", logText(target).c_str(), why.c_str());
    const std::string host = target.host().toString();
    const auto port = static_cast<uint16_t>(target.port());
    if (!m_tunnelProxyHost.empty() && m_tunnelProxyPort != 0) {
        connectThroughProxy(upper, host, port);
        return;
    }
    // For https the TLS layer sits between the HTTP protocol and the connection and is given the
    // host name, not a resolved address, for checking the certificate.
    Protocols::IProtocol* top = target.isSecure() ? ASIO::createTLSClientTransport(m_io, upper, host, true) : upper;
    auto connection = boost::make_shared<CheckedConnection>(m_io, top, m_page.url);
    m_connection = connection;
    connection->setNoDelay(true);
    // Zero leaves the connection without an idle time-out.
    if (m_ioTimeout != 0)
        connection->setIOTimeOut(m_ioTimeout, 4);
    // The name is resolved inside the connection, whose onResolved filters the addresses before
    // one is tried.
    connection->connectAnyAddress(host, port, 0);
}

void OGMetaLoader::connectThroughProxy(Protocols::IProtocol* upper, const std::string& host, uint16_t port)
{
    // The reference the stream would hold on its protocol (taken by the
    // base before connect) goes with the look-up until there is a stream.
    RefObj::Ptr<OGMetaLoader> parked(this);
    // The handler shares ownership of the resolver; destroyed at the end of this function, it
    // would cancel the look-up.
    auto resolver = std::make_shared<tcp::resolver>(m_io);
    auto onResolved = [parked, resolver, upper](const boost::system::error_code& error,
                                                const tcp::resolver::results_type& results) mutable {
        // The plain pointer is taken first because parked is moved away in the very call made
        // through it.
        OGMetaLoader* loader = parked.get();
        const std::string address = error ? std::string() : firstAllowed(results, loader->page().url);
        loader->onTargetResolved(std::move(parked), upper, address,
                                 error ? error.message() : "No suitable endpoint found");
    };
    // The target's name is looked up here, not the proxy's. address_configured limits the results
    // to the address families this machine has configured.
    resolver->async_resolve(host, std::to_string(port), tcp::resolver::address_configured, std::move(onResolved));
}

void OGMetaLoader::onTargetResolved(RefObj::Ptr<OGMetaLoader> parked, Protocols::IProtocol* upper,
                                    const std::string& address, const std::string& error)
{
    ASSERT_ON(m_io);
    if (m_state != STARTED)
        return; // closed while resolving: parked goes
    if (address.empty()) {
        // parked still holds the loader during this call and releases it on return.
        fail(NETWORK_ERROR, -1, error);
        return;
    }
    const Protocols::HTTP::URL& target = *url();
    try {
        Protocols::IProtocol* top = upper;
        if (target.isSecure())
            top = ASIO::createTLSClientTransport(m_io, upper, target.host().toString(), true);
        // The layers are built from the inside out: HTTP, then TLS if needed, then the tunnel. TLS
        // therefore runs inside the tunnel and checks the host name, while the proxy is only told
        // the checked address.
        top = ASIO::createProxyTunnel(m_io, top, address, static_cast<uint32_t>(target.port()));
        // A plain connection is enough here: the name it resolves is the proxy's, and the target's
        // address has been checked already.
        auto connection = boost::make_shared<ASIO::ClientConnection>(m_io, top, "ClientConnection");
        m_connection = connection;
        (void)parked.detach(); // the stream holds it now
        connection->setNoDelay(true);
        if (m_ioTimeout != 0)
            connection->setIOTimeOut(m_ioTimeout, 4);
        connection->connect(m_tunnelProxyHost, static_cast<int>(m_tunnelProxyPort), 0);
    } catch (const std::exception& e) {
        fail(NETWORK_ERROR, -1, e.what());
    }
}

} // namespace DVL::UI
