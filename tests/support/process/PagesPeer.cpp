/*
 * Runs a Python program that serves pages over HTTP and HTTPS and reports on its standard output.
 * The constructor reads the ports from the first line; requests are counted from the lines that
 * follow.
 */
#include "support/PagesPeer.h"

#include "support/WaitUntil.h"

#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#ifndef PAGES_PEER_SCRIPT
#error "PAGES_PEER_SCRIPT names the pages' program"
#endif

namespace support {

PagesPeer::PagesPeer(const std::string& certChainFile, const std::string& keyFile)
{
    std::vector<std::string> argv{"/usr/bin/python3", PAGES_PEER_SCRIPT};
    if (!certChainFile.empty())
        argv.insert(argv.end(), {"--cert", certChainFile, "--key", keyFile});
    m_process = std::make_unique<ChildProcess>(argv);
    const std::optional<std::string> ports = m_process->nextLine(kPatienceMs);
    // A missing line becomes empty text and fails the same check as a malformed one. "PORTS 8080
    // 0" passes: only the HTTP port must not be 0.
    std::istringstream in(ports.value_or(""));
    std::string word;
    unsigned http = 0;
    unsigned https = 0;
    if (!(in >> word >> http >> https) || word != "PORTS" || http == 0)
        throw std::runtime_error("pages peer did not start: " + m_process->output());
    m_httpPort = static_cast<uint16_t>(http);
    m_httpsPort = static_cast<uint16_t>(https);
}

std::string PagesPeer::http(const std::string& path) const
{
    return "http://localhost:" + std::to_string(m_httpPort) + path;
}

std::string PagesPeer::https(const std::string& path) const
{
    return "https://localhost:" + std::to_string(m_httpsPort) + path;
}

// Counts over the whole output since the start, for both schemes together. The path must match
// exactly, so "/a" does not count "/a?x=1".
size_t PagesPeer::requests(const std::string& path) const
{
    std::istringstream lines(m_process->output());
    size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string tag, scheme, requested;
        if (words >> tag >> scheme >> requested && tag == "REQ" && requested == path)
            ++count;
    }
    return count;
}

} // namespace support
