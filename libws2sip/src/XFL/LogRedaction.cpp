/*
 * Walks the text once from left to right and copies it to a new string, masking as it goes. At
 * each position it first tries an attribute name that follows a blank, then the inline marker, and
 * otherwise copies one character. findSecretValue recognises the name and locates its value;
 * maskValue copies what may be shown and hands back the position to go on from. No state outlives
 * a call.
 */
#include "XFL/LogRedaction.h"

#include <cstring>
#include <string_view>

namespace XFL {

namespace {

constexpr std::string_view kMask = "***";
constexpr std::string_view kInline = "inline:";

enum class Secret { None, Whole, AfterUnderscore };

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':' ||
           c == '_';
}

bool isBase64(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

// The comparison is case-sensitive and takes the full name; an unlisted name gives None and
// findSecretValue then reports no match.
Secret secretOf(std::string_view name)
{
    if (name == "userToken" || name == "key" || name == "rtpKey")
        return Secret::Whole;
    if (name == "to" || name == "toNumber")
        return Secret::AfterUnderscore;
    return Secret::None;
}

// At an attribute name after a blank: the end of the name, and where its
// quoted value starts (after the opening quote), when the name carries a
// secret. Returns false otherwise.
bool findSecretValue(std::string_view text, size_t at, Secret& kind, size_t& valueStart)
{
    size_t end = at;
    while (end < text.size() && isNameChar(text[end]))
        ++end;
    kind = secretOf(text.substr(at, end - at));
    if (kind == Secret::None)
        return false;
    size_t i = end;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    if (i >= text.size() || text[i] != '=')
        return false;
    ++i;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    if (i >= text.size() || text[i] != '"')
        return false;
    valueStart = i + 1;
    return true;
}

// Copies the value from valueStart with its secret part masked; returns the
// position of the closing quote (or the end).
size_t maskValue(std::string_view text, size_t valueStart, Secret kind, std::string& out)
{
    // A text cut off inside the value has no closing quote; everything up to its end then counts
    // as the value and follows the same rule.
    size_t close = text.find('"', valueStart);
    if (close == std::string_view::npos)
        close = text.size();
    // keep is the end of the readable part. For to="100_55" the underscore is at offset 3, so 100_
    // is copied and 55 becomes ***; with nothing after the underscore keep equals close and no
    // mask is added.
    size_t keep = valueStart;
    if (kind == Secret::AfterUnderscore) {
        const size_t underscore = text.substr(valueStart, close - valueStart).find('_');
        if (underscore == std::string_view::npos)
            keep = close; // no access code in it
        else
            keep = valueStart + underscore + 1;
    }
    out.append(text.substr(valueStart, keep - valueStart));
    if (keep < close)
        out.append(kMask);
    return close;
}

} // namespace

std::string redactForLog(const char* data, size_t length)
{
    const std::string_view text(data, data ? length : 0);
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        Secret kind;
        size_t valueStart;
        if (i > 0 && isBlank(text[i - 1]) && findSecretValue(text, i, kind, valueStart)) {
            out.append(text.substr(i, valueStart - i));
            // Goes on at the closing quote, which the next round copies as an ordinary character.
            i = maskValue(text, valueStart, kind, out);
            continue;
        }
        if (text.compare(i, kInline.size(), kInline) == 0) {
            out.append(kInline);
            i += kInline.size();
            const size_t start = i;
            while (i < text.size() && isBase64(text[i]))
                ++i;
            if (i > start)
                out.append(kMask);
            continue;
        }
        out += text[i++];
    }
    return out;
}

} // namespace XFL
