/*
 * Holds the attributes of one start tag in an ordered map and converts their text only when a
 * getter asks, so a bad value goes unnoticed until then. Lookups by name go through find: getters
 * without a default reach it through get, which throws on a missing name, while those with one
 * test the pointer themselves. Both kinds then share the same converter. Failures end in raise,
 * which adds the source name and line given to the constructor.
 */
#include "XML/AttributesStorage.h"

#include "Log/Log.h"
#include "XML/Escaping.h"
#include "XML/XMLException.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <utility>

namespace XML {

namespace {

// strtol and its kin stop at the first byte they cannot take; the value is a
// number only when they stopped at its end (an embedded NUL stops them early).
bool consumedAll(const std::string& value, const char* end)
{
    // "12x" stops at offset 2 of 3 and fails, as does "12 " with its trailing blank. For an empty
    // value the start is also the end, so it passes and counts as 0.
    return end == value.c_str() + value.size();
}

// strtoul and strtoull return a negative number negated in their unsigned
// type; this tells such a value apart (white space, then the sign).
bool isNegative(const std::string& value)
{
    const size_t first = value.find_first_not_of(" \t\n\v\f\r");
    // The npos test keeps an empty or all-blank value from being indexed.
    return first != std::string::npos && value[first] == '-';
}

} // namespace

AttributesStorage::AttributesStorage(int32_t line, const char* source)
    : m_line(line), m_source(source ? source : "")
{
}

void AttributesStorage::set(std::string name, std::string value)
{
    // An existing entry is assigned in place, so a reference obtained earlier from get then reads
    // the new text.
    m_attributes.insert_or_assign(std::move(name), std::move(value));
}

bool AttributesStorage::has(std::string_view name) const
{
    return find(name) != nullptr;
}

bool AttributesStorage::equals(std::string_view name, std::string_view value) const
{
    const std::string* v = find(name);
    return v && *v == value;
}

const std::string* AttributesStorage::find(std::string_view name) const
{
    // The map's transparent std::less<> compares a string_view directly, so no temporary
    // std::string is built.
    auto it = m_attributes.find(name);
    return it == m_attributes.end() ? nullptr : &it->second;
}

const std::string& AttributesStorage::get(std::string_view name) const
{
    const std::string* v = find(name);
    if (!v)
        raise("Not find attribute:" + std::string(name));
    // raise does not return, so v is not null here.
    return *v;
}

const std::string& AttributesStorage::get(std::string_view name, const std::string& def) const
{
    const std::string* v = find(name);
    return v ? *v : def;
}

int32_t AttributesStorage::getInt(std::string_view name) const
{
    return toInt(get(name), name);
}

int32_t AttributesStorage::getInt(std::string_view name, int32_t def) const
{
    const std::string* v = find(name);
    return v ? toInt(*v, name) : def;
}

uint32_t AttributesStorage::getUInt(std::string_view name) const
{
    return toUInt(get(name), name);
}

uint32_t AttributesStorage::getUInt(std::string_view name, uint32_t def) const
{
    const std::string* v = find(name);
    return v ? toUInt(*v, name) : def;
}

uint64_t AttributesStorage::getUInt64(std::string_view name) const
{
    return toUInt64(get(name), name);
}

uint64_t AttributesStorage::getUInt64(std::string_view name, uint64_t def) const
{
    const std::string* v = find(name);
    return v ? toUInt64(*v, name) : def;
}

float AttributesStorage::getFloat(std::string_view name) const
{
    return toFloat(get(name), name);
}

float AttributesStorage::getFloat(std::string_view name, float def) const
{
    const std::string* v = find(name);
    return v ? toFloat(*v, name) : def;
}

bool AttributesStorage::getBool(std::string_view name, std::string_view trueText,
                                std::string_view falseText) const
{
    return toBool(get(name), name, trueText, falseText);
}

bool AttributesStorage::getBool(std::string_view name, std::string_view trueText,
                                std::string_view falseText, bool def) const
{
    const std::string* v = find(name);
    return v ? toBool(*v, name, trueText, falseText) : def;
}

// The result is 32 bits wide while long is 64: clamp as a 32-bit strtol would.
int32_t AttributesStorage::toInt(const std::string& value, std::string_view name) const
{
    char* end = nullptr;
    const long v = std::strtol(value.c_str(), &end, 10);
    if (!consumedAll(value, end))
        raiseBadValue("Bad number format:", value, name);
    // strtol itself saturates at the limits of long, so even longer digit strings land in these
    // tests: "3000000000" gives 2147483647.
    if (v > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// As a 32-bit strtoul: a magnitude beyond 32 bits clamps to the maximum, a
// negative value within range comes back negated in 32 bits.
uint32_t AttributesStorage::toUInt(const std::string& value, std::string_view name) const
{
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success; a leftover ERANGE would
    // turn a good value into the maximum.
    errno = 0;
    const unsigned long v = std::strtoul(value.c_str(), &end, 10);
    if (!consumedAll(value, end))
        raiseBadValue("Bad unsigned number format:", value, name);
    // With a 64-bit long, "-5" arrives as 2^64 - 5; negating it gives magnitude 5, which is in
    // range, and the cast below yields 4294967291. "-4294967297" has a magnitude above 32 bits and
    // clamps to 4294967295.
    const unsigned long magnitude = isNegative(value) ? 0 - v : v;
    if (errno == ERANGE || magnitude > std::numeric_limits<uint32_t>::max())
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(v);
}

uint64_t AttributesStorage::toUInt64(const std::string& value, std::string_view name) const
{
    char* end = nullptr;
    // The result is as wide as the parsed type, so no range test follows: strtoull already gives
    // the maximum on overflow, and "-1" yields that same value.
    const unsigned long long v = std::strtoull(value.c_str(), &end, 10);
    if (!consumedAll(value, end))
        raiseBadValue("Bad unsigned number format:", value, name);
    return static_cast<uint64_t>(v);
}

float AttributesStorage::toFloat(const std::string& value, std::string_view name) const
{
    char* end = nullptr;
    // strtof also accepts exponents, "inf" and "nan", and a value too large becomes infinity
    // instead of raising.
    const float v = std::strtof(value.c_str(), &end);
    if (!consumedAll(value, end))
        raiseBadValue("Bad float format:", value, name);
    return v;
}

bool AttributesStorage::toBool(const std::string& value, std::string_view name,
                               std::string_view trueText, std::string_view falseText) const
{
    // Tested first, so true wins if both texts are equal.
    if (value == trueText)
        return true;
    if (value == falseText)
        return false;
    std::string message = "Bad value: `";
    message += value;
    message += "', for attribute:`";
    message += name;
    message += "'. Must be `";
    message += trueText;
    message += "' or `";
    message += falseText;
    message += "'.";
    raise(std::move(message));
}

void AttributesStorage::raiseBadValue(const char* what, const std::string& value,
                                      std::string_view name) const
{
    std::string message = what;
    message += value;
    message += ", for attribute:";
    message += name;
    raise(std::move(message));
}

void AttributesStorage::raise(std::string message) const
{
    throw XMLException(std::move(message), m_source, m_line, -1, -1);
}

void AttributesStorage::dump() const
{
    for (const auto& [name, value] : m_attributes) {
        if (Log::enabled(Log::DBG))
            Log::print(Log::DBG, "common/src/XML/AttributesStorage", 39, "XML ATTR [%s] => [%s]",
                       name.c_str(), value.c_str());
    }
}

void AttributesStorage::write(std::string& out) const
{
    for (const auto& [name, value] : m_attributes) {
        out += ' ';
        out += name;
        out += "='";
        // Escaping covers the apostrophe, so a value such as it's cannot end the single-quoted
        // text early.
        appendEscaped(out, value);
        out += '\'';
    }
}

} // namespace XML
