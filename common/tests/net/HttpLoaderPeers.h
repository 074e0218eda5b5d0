#pragma once
// The peers and the observed loader of the HTTP loader tests.
//
// NodePeer runs peers/http_peer.js (odd replies written by hand on raw
// sockets) on two free loopback ports; NginxPeer runs nginx from a temporary
// prefix (its own config, pid, logs and document root), plain or with TLS.
// Both end their process when the object goes.
//
// TestLoader is an HTTPLoader that records what its hooks see (states, the
// one error, the body, streamed or held) and lets the test thread wait for
// the end of the load.

#include "ASIO/HTTPLoader.h"
#include "support/ChildProcess.h"
#include "support/NginxPeer.h"
#include "support/TestSupport.h"
#include "support/TinyproxyPeer.h"
#include "support/WaitUntil.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace HttpTest {

// The bytes the node peer sends for a body of n bytes.
std::string pattern(size_t n);
// The bytes of a base64 text.
std::string fromBase64(const std::string& text);

class NodePeer
{
public:
    NodePeer();
    uint16_t port() const { return m_ports[0]; }
    uint16_t otherPort() const { return m_ports[1]; }
    // "http://127.0.0.1:<port><pathAndQuery>", on the other server when asked.
    std::string url(const std::string& pathAndQuery, bool other = false) const;

private:
    std::unique_ptr<support::ChildProcess> m_process;
    uint16_t m_ports[2] = {0, 0};
};

// nginx: support::NginxPeer.
using support::NginxPeer;

// tinyproxy: support::TinyproxyPeer.
using support::TinyproxyPeer;

class TestLoader : public ASIO::HTTPLoader
{
public:
    explicit TestLoader(boost::asio::io_context& io, Plugin* plugin = nullptr, uint32_t growthStep = 4096);

    // Request settings, before run.
    void setMethod(uint32_t method) { m_method = method; }
    void setBody(std::string body, std::string contentType = {});
    // Consume the body as it arrives (as a downloader does) instead of
    // holding it in the read buffer.
    void setStreaming(bool on);
    void setIOTimeoutSec(uint32_t seconds) { m_ioTimeout = seconds; }
    void setProxyAddress(const std::string& hostAndPort) { setProxy(Utils::EString(hostAndPort)); }
    void clearProxy() { m_proxyHost.clear(); m_proxyPort = 0; }
    void acceptAnyStatus(bool on) { m_anyStatus = on; }

    // Waits until the load reached a final state; false after the patience.
    bool waitFinal(std::chrono::milliseconds limit = support::kPatience);

    struct Outcome
    {
        uint32_t state = 0;
        std::vector<uint32_t> states; // every onStateChanged, in order
        int errors = 0;               // onError calls
        uint32_t errorType = 0;
        int32_t errorCode = 0;
        std::string errorText;
        uint32_t status = 0;
        std::string body;             // held or streamed
        uint32_t largestCapacity = 0; // of the read buffer, while streaming
        uint32_t largestProgress = 0; // the largest single onProgress count
    };
    Outcome outcome();
    // Forgets what was recorded (before the loader runs again).
    void clearOutcome();
    // While on, the loop stays in the hook that reports the final state
    // until the switch goes off again (or the patience runs out): the test
    // thread acts on the loader while the loop has yet to return from the
    // load's end.
    void holdLoopAtEnd(bool on);
    using HTTPLoader::reset;

    // Sets a loader up, runs it and waits for its end.
    static Outcome load(RefObj::Ptr<TestLoader> loader, const std::string& url);

protected:
    void onStateChanged() override;
    void onError(uint32_t type, int32_t code, const std::string& text) override;
    void onProgress(uint32_t count) override;
    bool isAcceptableStatus(uint32_t status) override;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Outcome m_outcome;
    bool m_anyStatus = false;
    bool m_holdAtEnd = false;
};

} // namespace HttpTest
