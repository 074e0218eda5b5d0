#include "Protocols/HTTP/Header.h"

#include "Utils/EString.h"

#include <algorithm>
#include <cstring>

namespace Protocols::HTTP {

namespace {
inline bool isLineEnd(char c) noexcept { return c == '\r' || c == '\n'; }
} // namespace

void Header::onLine(const Utils::EString& line)
{
    if (m_firstLine) {
        m_firstLine = false;
        onFirstLine(line);
        return;
    }
    Utils::EVector<Utils::EString> parts;
    line.split(':', parts, true, 2);
    if (parts.size() != 2)
        return;
    Utils::EString name = parts[0];
    Utils::EString value = parts[1];
    name.trimLeft().trimRight();
    value.trimLeft().trimRight();
    if (!name.empty()) // a name of white space only is no name either
        onHeader(name, value);
}

void Header::onHeader(const Utils::EString&, const Utils::EString&) {}

uint32_t findHeaderEnd(const char* data, uint32_t length) noexcept
{
    uint32_t i = 0;
    while (i < length) {
        const char c = data[i];
        if (!isLineEnd(c)) {
            ++i;
            continue;
        }
        if (i + 1 >= length)
            return 0;
        const char d = data[i + 1];
        if (d == c) // LF LF or CR CR: an empty line; LF LF CR or CR CR LF take the third byte too
            return (i + 2 < length && isLineEnd(data[i + 2]) && data[i + 2] != d) ? i + 3 : i + 2;
        if (!isLineEnd(d)) {
            i += 2;
            continue;
        }
        // A CR LF or LF CR pair ends the line; the next byte says whether an
        // empty line follows.
        if (i + 2 >= length)
            return 0;
        const char e = data[i + 2];
        if (!isLineEnd(e)) {
            i += 3;
            continue;
        }
        if (i + 3 < length)
            return (isLineEnd(data[i + 3]) && data[i + 3] != e) ? i + 4 : i + 3;
        // The bytes stop after CR LF CR: its LF is most likely still on its
        // way, and taking the header as ended here would make that LF the
        // first byte of the body.
        return e == '\r' && c == '\r' ? 0 : i + 3;
    }
    return 0;
}

bool equalsNoCase(const Utils::EString& text, const char* name) noexcept
{
    return static_cast<size_t>(text.length()) == std::strlen(name) && (text.empty() || text.startsWithNoCase(name));
}

std::string loggableHeader(const std::string& request)
{
    const size_t headerEnd = request.find("\r\n\r\n");
    const std::string head = request.substr(0, headerEnd == std::string::npos ? request.size() : headerEnd + 2);
    std::string out;
    size_t at = 0;
    while (at < head.size()) {
        size_t end = head.find("\r\n", at);
        if (end == std::string::npos)
            end = head.size();
        std::string line = head.substr(at, end - at);
        at = end + 2;
        if (out.empty()) {
            const size_t query = line.find('?');
            if (query != std::string::npos) {
                const size_t version = line.find(' ', query);
                line.erase(query, version == std::string::npos ? std::string::npos : version - query);
            }
        } else if (Utils::EString(line).startsWithNoCase("authorization:") ||
                   Utils::EString(line).startsWithNoCase("proxy-authorization:")) {
            const size_t value = line.find_first_not_of(' ', line.find(':') + 1);
            const size_t space = value == std::string::npos ? value : line.find(' ', value);
            line.erase(space == std::string::npos ? line.find(':') + 1 : space + 1);
            line.append(space == std::string::npos ? " ********" : "********");
        } else if (Utils::EString(line).startsWithNoCase("location:")) {
            line.erase(std::min(line.size(), line.find_first_of("?#")));
        }
        out.append(line).append("\r\n");
    }
    return out;
}

} // namespace Protocols::HTTP
