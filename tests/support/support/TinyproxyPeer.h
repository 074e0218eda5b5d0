#pragma once
// tinyproxy as the HTTP proxy of a test: in the foreground on a free
// loopback port, with the extra configuration lines given; killed when the
// object goes.
//
//   support::TinyproxyPeer proxy("ConnectPort 443\n");
//   ASIO::DefaultHTTPProxy::set(proxy.address());
//
// Raises std::runtime_error, with what it printed, when it does not come up.
//
// Thread: the test's.

#include "support/ChildProcess.h"
#include "support/TestSupport.h"

#include <cstdint>
#include <memory>
#include <string>

namespace support {

class TinyproxyPeer
{
public:
    explicit TinyproxyPeer(const std::string& extraConfig = {});
    uint16_t port() const { return m_port; }
    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }
    // What it logged (requests and CONNECT lines among it).
    std::string output() const { return m_process->output(); }

private:
    TempDir m_dir;
    uint16_t m_port = 0;
    std::unique_ptr<ChildProcess> m_process;
};

} // namespace support
