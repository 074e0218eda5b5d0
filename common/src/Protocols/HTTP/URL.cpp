/*
 * Splits a URL into slices over its own stored text and writes the request line and Host header
 * from them. Constructors and assign() both go through parse(), which checks the whole text before
 * it sets a piece, so the writers can append the pieces without escaping. The slices hold no bytes
 * themselves, so each change of m_text has to be followed by a new parse or by clearing them.
 */
#include "Protocols/HTTP/URL.h"

#include "Exception.h"
#include "Protocols/HTTP/Header.h"
#include "Protocols/HTTP/Method.h"
#include "Utils/functions.h"

#include <algorithm>

namespace Protocols::HTTP {

namespace {

bool isUnsafeByte(char c) noexcept
{
    // Without the cast, bytes from 0x80 up could be negative where char is signed and would be
    // refused as controls.
    const auto b = static_cast<unsigned char>(c);
    return b <= 0x20 || b == 0x7F;
}

// The text with every unsafe byte written as %XX, for error messages.
std::string printable(const Utils::EString& text)
{
    std::string out;
    for (char c : text.view()) {
        if (isUnsafeByte(c))
            Utils::appendFormat(out, "%%%02X", static_cast<unsigned char>(c));
        else
            out.push_back(c);
    }
    return out;
}

[[noreturn]] void malformed(const Utils::EString& text, const char* reason = nullptr)
{
    const std::string shown = printable(text);
    if (reason)
        Exception::raise("Malformed URL '%s' - %s", shown.c_str(), reason);
    Exception::raise("Malformed URL '%s'", shown.c_str());
}

// Position of the first of the chars at or after from, or the text's length.
size_t findAny(const std::string& text, const char* chars, size_t from) noexcept
{
    const size_t at = text.find_first_of(chars, from);
    return at == std::string::npos ? text.size() : at;
}

bool isValidPort(const Utils::EString& port) noexcept
{
    // The length test comes before the conversion and keeps the number at 99999 or less, so it
    // cannot overflow. Leading zeros pass within five digits: "00080" is port 80, "000080" is
    // refused.
    return port.isDigits() && port.length() <= 5 && port.toUInt() >= 1 && port.toUInt() <= 65535;
}

} // namespace

URL::URL(const std::string& text) : URL(Utils::EString(text)) {}

URL::URL(const Utils::EString& text) : m_text(text.toString())
{
    parse();
}

void URL::assign(const Utils::EString& text)
{
    // Parse a copy first so that a bad text leaves this URL as it was.
    URL parsed(text);
    clear();
    m_text = std::move(parsed.m_text);
    // The slices of the parsed copy point into that copy, so they cannot be taken over along with
    // the text. Parsing again cuts them from this object's own string, which has just passed the
    // same checks.
    parse();
}

void URL::clear() noexcept
{
    m_text.clear();
    m_scheme = m_host = m_portText = m_path = Utils::EString();
}

void URL::parse()
{
    const Utils::EString all(m_text);
    // Slices carry a 32-bit length, so a text whose size does not survive the conversion is
    // refused.
    if (static_cast<size_t>(all.length()) != m_text.size())
        malformed(all, "too long");
    const auto bad = std::find_if(m_text.begin(), m_text.end(), isUnsafeByte);
    if (bad != m_text.end())
        malformed(all, "control or space byte");
    const size_t colon = m_text.find(':');
    if (colon == std::string::npos || colon == 0 || m_text.compare(colon + 1, 2, "//") != 0)
        malformed(all);

    const char* base = m_text.data();
    auto slice = [base](size_t from, size_t to) {
        return Utils::EString(base + from, static_cast<int32_t>(to - from));
    };
    const size_t hostStart = colon + 3;
    const size_t fragment = findAny(m_text, "#", hostStart);
    const size_t hostEnd = findAny(m_text, ":/?#", hostStart);
    size_t pathStart = hostEnd;
    Utils::EString port;
    if (hostEnd < m_text.size() && m_text[hostEnd] == ':') {
        pathStart = findAny(m_text, "/?#", hostEnd + 1);
        port = slice(hostEnd + 1, pathStart);
        if (!port.empty() && !isValidPort(port))
            malformed(all, "bad port");
    }
    m_scheme = slice(0, colon);
    m_host = slice(hostStart, hostEnd);
    m_portText = port;
    m_path = pathStart < fragment ? slice(pathStart, fragment) : Utils::EString();
}

bool URL::isSecure() const noexcept
{
    return equalsNoCase(m_scheme, "https") || equalsNoCase(m_scheme, "wss");
}

int URL::port() const noexcept
{
    if (!m_portText.empty())
        return static_cast<int>(m_portText.toUInt());
    return isSecure() ? 443 : 80;
}

void URL::requestLine(uint32_t method, std::string& out) const
{
    methodText(method, out);
    // The empty test must come first, as it guards the look at the first byte. A path "?q=1" is
    // sent as "/?q=1".
    if (m_path.empty() || m_path.data()[0] == '?')
        out.push_back('/');
    out.append(m_path.view());
    out.append(" HTTP/1.1\r\n");
}

void URL::appendHostHeader(std::string& out) const
{
    out.append("Host: ");
    hostAndPort(out);
    out.append("\r\n");
}

void URL::hostAndPort(std::string& out) const
{
    out.append(m_host.view());
    if (!m_portText.empty()) {
        out.push_back(':');
        out.append(m_portText.view());
    }
}

} // namespace Protocols::HTTP
