/*
 * Builds a three-part version from a packed number or from text and turns it back into either.
 * Text is cut at the dots, the pieces are counted, and only then are they read as numbers.
 * Comparisons use the three numbers, not the packed form, so a part too large for its packed field
 * still counts with its full value.
 */
#include "Utils/Version.h"

#include "Utils/functions.h"

#include <cstdlib>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace Utils {

namespace {

// Reads leading digits with an optional sign and ignores the rest; no digits give 0.
int32_t leadingNumber(const std::string& piece)
{
    return static_cast<int32_t>(std::strtol(piece.c_str(), nullptr, 10));
}

} // namespace

Version::Version(uint32_t packed)
    : m_major(static_cast<int32_t>(packed >> 24)),
      m_minor(static_cast<int32_t>((packed >> 16) & 0xFF)),
      m_build(static_cast<int32_t>(packed & 0xFFFF))
{
}

Version::Version(const std::string& text)
{
    if (text.empty())
        throw std::runtime_error("Wrong format of version string");
    std::vector<std::string> pieces;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t dot = text.find('.', pos);
        const size_t end = dot == std::string::npos ? text.size() : dot;
        // A leading dot or two in a row: in "1..2" the second search starts at 2 and finds the dot
        // right there.
        if (end == pos)
            throw std::runtime_error("Version string is malformed");
        pieces.push_back(text.substr(pos, end - pos));
        if (dot == std::string::npos)
            break;
        // After a trailing dot pos equals the size and the loop ends without an empty piece:
        // "1.2.3." gives three pieces, "1.2." two.
        pos = dot + 1;
    }
    if (pieces.size() != 3)
        throw std::runtime_error("Wrong format of version string");
    m_major = leadingNumber(pieces[0]);
    m_minor = leadingNumber(pieces[1]);
    m_build = leadingNumber(pieces[2]);
}

uint32_t Version::packed() const noexcept
{
    // Added, not masked: 1.2.65536 gives 0x01030000, which unpacks as 1.3.0.
    return (static_cast<uint32_t>(m_major) << 24) + (static_cast<uint32_t>(m_minor) << 16) +
           static_cast<uint32_t>(m_build);
}

std::string Version::toString() const
{
    std::string text;
    appendFormat(text, "%i.%i.%i", m_major, m_minor, m_build);
    return text;
}

bool Version::isLess(const Version& other) const noexcept
{
    // The first differing part decides, as a number: 1.9.5 is less than 1.10.0.
    return std::tie(m_major, m_minor, m_build) < std::tie(other.m_major, other.m_minor, other.m_build);
}

bool Version::isLessMajorMinor(const Version& other) const noexcept
{
    return std::tie(m_major, m_minor) < std::tie(other.m_major, other.m_minor);
}

bool Version::isEqual(const Version& other) const noexcept
{
    return m_major == other.m_major && m_minor == other.m_minor && m_build == other.m_build;
}

} // namespace Utils
