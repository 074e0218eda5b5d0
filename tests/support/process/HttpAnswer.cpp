/*
 * Splits the raw text of an HTTP answer into status line, headers and body, and fetches such an
 * answer by running curl with its headers included.
 */
#include "support/HttpAnswer.h"

#include "support/TestSupport.h"

namespace support {

// A missing header and one with an empty value both give an empty string.
std::string HttpAnswer::header(const std::string& name) const
{
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

HttpAnswer parseHttpAnswer(const std::string& raw)
{
    HttpAnswer answer;
    const size_t end = raw.find("\r\n\r\n");
    const size_t eol = raw.find("\r\n");
    // Without the blank line the headers are incomplete, so the raw text goes into the status
    // line, where a failed comparison shows it.
    if (end == std::string::npos) {
        answer.statusLine = "no answer: " + raw;
        return answer;
    }
    answer.statusLine = raw.substr(0, eol);
    // Keeps the line end of the last header: end + 2 lies just past it.
    answer.headerText = raw.substr(eol + 2, end + 2 - (eol + 2));
    answer.body = raw.substr(end + 4);
    for (size_t at = eol + 2, next; at < end + 2; at = next + 2) {
        next = raw.find("\r\n", at);
        const std::string line = raw.substr(at, next - at);
        const size_t colon = line.find(": ");
        if (colon == std::string::npos)
            answer.headers[line] = "";
        else
            answer.headers[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return answer;
}

HttpAnswer curl(const std::string& args, int timeoutSec)
{
    return parseHttpAnswer(runCommand("curl -s -i --max-time " + std::to_string(timeoutSec) + " " + args));
}

} // namespace support
