#pragma once
// A node process running node/peer.js (the npm package ws) as the far end of
// a loopback test: started with the given arguments, its standard output
// read line by line with deadlines (its standard error is the test's),
// stopped when the object goes.
//
//   wstest::NodePeer peer({"server"});
//   auto port = peer.waitFor("PORT ");      // "PORT 40123" -> "40123"
//
// Thread: the test thread.

#include "support/ChildProcess.h"
#include "support/WaitUntil.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace wstest {

class NodePeer
{
public:
    // Raises std::runtime_error when the installed ws package is missing or
    // the process cannot be started; without node, the output ends at once
    // and wait() gives 127.
    explicit NodePeer(const std::vector<std::string>& args);

    // The next output line; nothing when none came before the deadline or
    // the process ended.
    std::optional<std::string> nextLine(std::chrono::milliseconds limit = support::kPatience);
    // Reads lines until one begins with prefix and returns the rest of it;
    // nothing when none came in time.
    std::optional<std::string> waitFor(const std::string& prefix,
                                       std::chrono::milliseconds limit = support::kPatience);
    // Every line read so far.
    const std::vector<std::string>& lines() const noexcept { return m_lines; }
    // Waits for the exit and returns the exit code, 128 + the signal that
    // ended it, or -1 when the deadline passed (the process is then killed).
    int wait(std::chrono::milliseconds limit = support::kPatience);

    // The folder of peer.js and its node_modules.
    static std::string directory();

private:
    support::ChildProcess m_process;
    std::vector<std::string> m_lines;
};

} // namespace wstest
