#include "support/OpenSSLServer.h"

#include <stdexcept>

namespace support {

OpenSSLServer::OpenSSLServer(const Options& options)
{
    // The port is free when chosen but may be taken before the server binds
    // it: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = ChildProcess::freePort();
        std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(m_port),
                                         "-cert", options.certFile, "-key", options.keyFile};
        argv.insert(argv.end(), options.args.begin(), options.args.end());
        m_process = std::make_unique<ChildProcess>(argv, options.workDir);
        if (m_process->waitForOutput("ACCEPT", 10000))
            return;
        m_process->stop();
    }
    throw std::runtime_error("openssl s_server did not start: " + m_process->output());
}

} // namespace support
