#pragma once
// Number conversions of slices used by the JSON tree and the path setters.
// They read digits without validation, wrapping on overflow, exactly as the
// system's slice conversions do; kept here until the slice type carries them.

#include "Utils/EString.h"

#include <cstdint>

namespace JSON::detail {

// Every byte taken as a digit, unchecked: v = v * 10 + (byte - 48), the byte
// read as a signed 8-bit number.
template <class T>
inline T allDigits(const char* p, const char* end) noexcept
{
    T v = 0;
    for (; p != end; ++p)
        v = static_cast<T>(v * 10 + static_cast<T>(static_cast<int8_t>(*p) - 48));
    return v;
}

template <class T>
inline T leadingDigits(const char* p, const char* end) noexcept
{
    T v = 0;
    for (; p != end && *p >= '0' && *p <= '9'; ++p)
        v = static_cast<T>(v * 10 + static_cast<T>(*p - '0'));
    return v;
}

inline const char* endOf(const Utils::EString& s) noexcept { return s.data() + s.length(); }

inline uint32_t toUInt(const Utils::EString& s) noexcept { return allDigits<uint32_t>(s.data(), endOf(s)); }
inline uint64_t toUInt64(const Utils::EString& s) noexcept { return allDigits<uint64_t>(s.data(), endOf(s)); }

inline int32_t toInt(const Utils::EString& s) noexcept
{
    const char* p = s.data();
    const char* end = endOf(s);
    const bool negative = p != end && *p == '-';
    const uint32_t v = allDigits<uint32_t>(p + negative, end);
    return static_cast<int32_t>(negative ? 0u - v : v);
}

inline int32_t toIntLeading(const Utils::EString& s) noexcept
{
    const char* p = s.data();
    const char* end = endOf(s);
    const bool negative = p != end && *p == '-';
    const uint32_t v = leadingDigits<uint32_t>(p + negative, end);
    return static_cast<int32_t>(negative ? 0u - v : v);
}

inline uint32_t leadingUInt(const Utils::EString& s) noexcept { return leadingDigits<uint32_t>(s.data(), endOf(s)); }
inline uint64_t leadingUInt64(const Utils::EString& s) noexcept
{
    return leadingDigits<uint64_t>(s.data(), endOf(s));
}

// Single precision: optional minus (blanks after it skipped), digits, an
// optional point with more digits; every byte taken as a digit unchecked.
inline float toFloat(const Utils::EString& s) noexcept
{
    const char* p = s.data();
    const char* end = endOf(s);
    const char* point = p;
    while (point != end && *point != '.')
        ++point;
    bool negative = false;
    if (p != point && *p == '-') {
        negative = true;
        ++p;
        while (p != point && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
    }
    float value = 0.0f;
    for (; p != point; ++p)
        value = value * 10.0f + static_cast<float>(static_cast<int8_t>(*p) - 48);
    if (point != end) {
        float factor = 0.1f;
        for (const char* q = point + 1; q != end; ++q) {
            value += static_cast<float>(static_cast<int8_t>(*q) - 48) * factor;
            factor *= 0.1f;
        }
    }
    return negative ? -value : value;
}

} // namespace JSON::detail
