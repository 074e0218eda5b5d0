/*
 * Runs tinyproxy as a child process on a loopback port, writing its configuration for the port
 * that startServer passes in, with the caller's extra lines placed after the fixed ones.
 */
#include "support/TinyproxyPeer.h"

#include <vector>

namespace support {

TinyproxyPeer::TinyproxyPeer(const std::string& extraConfig)
{
    m_process = ChildProcess::startServer(
        [&](uint16_t port) {
            const std::string config = "Port " + std::to_string(port) +
                                       "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
                                       "LogLevel Info\n" + extraConfig;
            return std::vector<std::string>{"tinyproxy", "-d", "-c", m_dir.write("tinyproxy.conf", config)};
        },
        m_port);
}

} // namespace support
