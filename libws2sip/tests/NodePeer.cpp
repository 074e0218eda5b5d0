/*
 * Runs a node script as a child process and reads its output under time limits. Both waitFor and
 * wait read through nextLine, which records each line it gets, so lines skipped in a search can
 * still be shown when a test fails.
 */
#include "NodePeer.h"

#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>

namespace wstest {

namespace {

std::vector<std::string> commandLine(const std::vector<std::string>& args)
{
    const std::string dir = NodePeer::directory();
    struct stat info;
    // Runs while m_process is being initialised, so a missing package raises before a child is
    // started.
    if (stat((dir + "/node_modules/ws/package.json").c_str(), &info) != 0)
        throw std::runtime_error("the npm package ws is not installed in " + dir + " (run npm ci there)");
    std::vector<std::string> words = {"node", dir + "/peer.js"};
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

int milliseconds(std::chrono::milliseconds limit)
{
    // A negative limit becomes 0.
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(limit.count(), 0));
}

} // namespace

std::string NodePeer::directory()
{
    return WS_NODE_DIR;
}

NodePeer::NodePeer(const std::vector<std::string>& args)
    : m_process(commandLine(args), {.errors = support::ChildProcess::Errors::Inherited})
{
}

std::optional<std::string> NodePeer::nextLine(std::chrono::milliseconds limit)
{
    std::optional<std::string> line = m_process.nextLine(milliseconds(limit));
    if (line)
        m_lines.push_back(*line);
    return line;
}

std::optional<std::string> NodePeer::waitFor(const std::string& prefix, std::chrono::milliseconds limit)
{
    // One deadline covers the whole search: with a limit of 100 ms and a non-matching line after
    // 30, the next read gets about 70.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        std::optional<std::string> line = nextLine(left);
        if (!line)
            return std::nullopt;
        // rfind from position 0 can match only at the start of the line.
        if (line->rfind(prefix, 0) == 0)
            return line->substr(prefix.size());
    }
}

int NodePeer::wait(std::chrono::milliseconds limit)
{
    const int code = m_process.wait(milliseconds(limit));
    // The process is gone and its output read: keep its last lines too.
    while (nextLine(std::chrono::milliseconds(0)))
        ;
    return code;
}

} // namespace wstest
