#pragma once
// The web pages of the link-preview tests (tests/peers/pages/pages_peer.py):
// a plain HTTP server and, given a certificate, an HTTPS server, both on
// 127.0.0.1 with ports the system picks; stopped when the object goes. The
// script's header lists its pages.
//
//   support::PagesPeer pages(cert.chainFile, cert.keyFile);
//   loader->load(pages.https("/og"));       // https://localhost:<port>/og
//   EXPECT_EQ(pages.requests("/og"), 1u);
//
// Raises std::runtime_error, with what it printed, when it does not come up.
//
// Thread: the test's.

#include "support/ChildProcess.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace support {

class PagesPeer
{
public:
    // Plain HTTP only, or HTTPS too with a certificate chain and its key.
    explicit PagesPeer(const std::string& certChainFile = {}, const std::string& keyFile = {});

    uint16_t httpPort() const { return m_httpPort; }
    uint16_t httpsPort() const { return m_httpsPort; }
    // The URL of a path (with its query) on either server, by host name.
    std::string http(const std::string& path) const;
    std::string https(const std::string& path) const;
    // How many requests for exactly that path (and query) came so far.
    size_t requests(const std::string& path) const;
    // Whether the drip page saw its client go (a line the script writes).
    bool waitForDripEnd(int timeoutMs) const { return m_process->waitForOutput("DRIP-END", timeoutMs); }
    // What the script wrote: its request lines.
    std::string output() const { return m_process->output(); }

private:
    std::unique_ptr<ChildProcess> m_process;
    uint16_t m_httpPort = 0;
    uint16_t m_httpsPort = 0;
};

} // namespace support
