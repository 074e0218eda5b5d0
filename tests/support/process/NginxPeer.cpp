/*
 * Runs a private nginx on a free loopback port, with its configuration, logs and temporary files
 * in a directory of its own. The constructor builds the directories and leaves the start to
 * ChildProcess::startServer, which asks for a new configuration with each port it tries.
 */
#include "support/NginxPeer.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace support {

namespace {

// Builds the whole configuration as text. The paths go in unquoted, so they must hold no spaces or
// semicolons.
std::string nginxConfig(const std::string& dir, uint16_t port, const NginxPeer::Options& options)
{
    const bool tls = !options.certChainFile.empty() && !options.keyFile.empty();
    std::ostringstream c;
    // One process, no privilege change: it runs as whoever runs the test
    // and touches nothing outside its prefix.
    c << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
      << "pid " << dir << "/nginx.pid;\nerror_log " << dir << "/error.log warn;\n"
      << "events { worker_connections 256; }\n"
      << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
      << "  client_body_temp_path " << dir << "/tmp/body;\n  proxy_temp_path " << dir << "/tmp/proxy;\n"
      << "  fastcgi_temp_path " << dir << "/tmp/fastcgi;\n  uwsgi_temp_path " << dir << "/tmp/uwsgi;\n"
      << "  scgi_temp_path " << dir << "/tmp/scgi;\n"
      << "  types { text/plain txt; application/octet-stream bin; text/html html; }\n"
      << "  default_type application/octet-stream;\n"
      << "  server {\n    listen 127.0.0.1:" << port << (tls ? " ssl" : "") << ";\n"
      << "    root " << dir << "/www;\n";
    if (tls)
        c << "    ssl_certificate " << options.certChainFile << ";\n    ssl_certificate_key " << options.keyFile
          << ";\n";
    // serverLines lands inside the server block, after the root and certificate lines, and has to
    // bring its own semicolons.
    c << options.serverLines << "  }\n}\n";
    return c.str();
}

} // namespace

// NginxPeer -----------------------------------------------------------------------

NginxPeer::NginxPeer(const Options& options) : m_tls(!options.certChainFile.empty())
{
    // These must exist before the start, since the configuration points the temporary paths and
    // the root there.
    for (const char* sub : {"tmp/body", "tmp/proxy", "tmp/fastcgi", "tmp/uwsgi", "tmp/scgi", "www"})
        std::filesystem::create_directories(m_dir.path() + "/" + sub);
    try {
        m_process = ChildProcess::startServer(
            [&](uint16_t port) {
                // Written anew on each attempt, because the port is part of the file.
                m_dir.write("nginx.conf", nginxConfig(m_dir.path(), port, options));
                return std::vector<std::string>{"nginx", "-p", m_dir.path(), "-c", m_dir.path("nginx.conf"), "-e",
                                                m_dir.path("error.log")};
            },
            m_port);
    } catch (const std::runtime_error& e) {
        // nginx reports why in its error log.
        std::ifstream log(m_dir.path("error.log"));
        std::stringstream text;
        text << log.rdbuf();
        // The log is read before the exception leaves the constructor, while m_dir still exists.
        throw std::runtime_error(e.what() + ("\n" + text.str()));
    }
}

NginxPeer::~NginxPeer()
{
    // Stops nginx before any member is destroyed, so it no longer uses m_dir when that goes,
    // whatever order the members are declared in.
    m_process.reset();
}

// The host is the caller's choice, for instance a name the certificate covers; nginx itself
// listens only on 127.0.0.1.
std::string NginxPeer::url(const std::string& path, const std::string& host) const
{
    return std::string(m_tls ? "https://" : "http://") + host + ":" + std::to_string(m_port) + path;
}

} // namespace support
