#pragma once
// A node process running node/peer.js (the npm package ws) as the far end of
// a loopback test: started with the given arguments, its standard output
// read line by line with deadlines, killed when the object goes.
//
//   wstest::NodePeer peer({"server"});
//   auto port = peer.waitFor("PORT ");      // "PORT 40123" -> "40123"
//
// Thread: the test thread.

#include "support/WaitUntil.h"

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace wstest {

class NodePeer
{
public:
    // Raises std::runtime_error when node or the installed ws package is
    // missing, or the process cannot be started.
    explicit NodePeer(const std::vector<std::string>& args);
    ~NodePeer();
    NodePeer(const NodePeer&) = delete;
    NodePeer& operator=(const NodePeer&) = delete;

    // The next output line; nothing when none came before the deadline or
    // the process ended.
    std::optional<std::string> nextLine(std::chrono::milliseconds limit = support::kPatience);
    // Reads lines until one begins with prefix and returns the rest of it;
    // nothing when none came in time.
    std::optional<std::string> waitFor(const std::string& prefix,
                                       std::chrono::milliseconds limit = support::kPatience);
    // Every line read so far.
    const std::vector<std::string>& lines() const noexcept { return m_lines; }
    // Waits for the exit and returns the exit code; -1 when the deadline
    // passed (the process is then killed) or it died of a signal.
    int wait(std::chrono::milliseconds limit = support::kPatience);

    // The folder of peer.js and its node_modules.
    static std::string directory();

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_pending;
    std::vector<std::string> m_lines;
};

} // namespace wstest
