#pragma once
// nginx from a temporary prefix (its own configuration, pid, logs and
// document root), plain or with TLS, on a free port of 127.0.0.1, as a test
// peer: static files with Range support. The process ends when the object
// goes.
//
//   support::NginxPeer nginx;
//   nginx.writeFile("a.bin", bytes);
//   ... fetch nginx.url("/a.bin") ...
//
// Thread: the caller's.

#include "support/ChildProcess.h"
#include "support/TestSupport.h"

#include <cstdint>
#include <memory>
#include <string>

namespace support {

class NginxPeer
{
public:
    struct Options
    {
        // With both set the server speaks TLS.
        std::string certChainFile{};
        std::string keyFile{};
        // Extra lines inside the server block.
        std::string serverLines{};
    };
    // Raises std::runtime_error (with nginx's error log) when it cannot start.
    explicit NginxPeer(const Options& options);
    NginxPeer() : NginxPeer(Options{}) {}
    ~NginxPeer();

    uint16_t port() const { return m_port; }
    // "<scheme>://<host>:<port><path>"; host 127.0.0.1 unless given.
    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const;
    // The document root and the prefix folder.
    std::string root() const { return m_dir.path() + "/www"; }
    const TempDir& dir() const { return m_dir; }
    void writeFile(const std::string& name, const std::string& content) const { m_dir.write("www/" + name, content); }

private:
    TempDir m_dir;
    bool m_tls = false;
    uint16_t m_port = 0;
    std::unique_ptr<ChildProcess> m_process;
};

} // namespace support
