#include "Protocols/HTTP/Header.h"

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

} // namespace Protocols::HTTP
