#pragma once
// `openssl s_server` as the TLS peer of a test: started on a free loopback
// port with the given certificate, killed when the object goes.
//
//   support::OpenSSLServer server({.certFile = c.certFile, .keyFile = c.keyFile, .args = {"-tls1_3"}});
//   ... connect to 127.0.0.1:server.port() ...
//   server.process().write("data for the client\n");
//   EXPECT_TRUE(server.process().waitForOutput("DONE", 10000));
//
// Everything the server prints (received data, "ACCEPT", "DONE", errors) is
// in process().output().
//
// Thread: the test's.

#include "support/ChildProcess.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace support {

class OpenSSLServer
{
public:
    struct Options
    {
        std::string certFile;
        std::string keyFile;
        std::vector<std::string> args; // more s_server arguments
        std::string workDir;           // its current folder (for -WWW)
    };

    // Raises std::runtime_error when the server does not come up.
    explicit OpenSSLServer(const Options& options);

    uint16_t port() const { return m_port; }
    ChildProcess& process() { return *m_process; }

private:
    uint16_t m_port = 0;
    std::unique_ptr<ChildProcess> m_process;
};

} // namespace support
