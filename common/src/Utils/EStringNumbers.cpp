// Number conversions of slices. Every loop is bounded by the slice's length,
// and all arithmetic is done unsigned so that overflow wraps instead of being
// undefined.
#include "Utils/EString.h"
#include "Utils/functions.h"

#include <type_traits>

namespace Utils {

namespace {

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// The unchecked digit value: the byte as a signed 8-bit number minus '0',
// taken modulo 2^bits of U.
template <class U>
U rawDigit(char c) noexcept
{
    // The byte goes through int64_t so that a negative difference keeps its sign until the cast
    // wraps it: '-' is 45 - 48 = -3, which becomes 4294967293 in 32 bits. The signed char cast
    // gives the same result whether plain char is signed or not.
    return static_cast<U>(static_cast<int64_t>(static_cast<signed char>(c)) - '0');
}

template <class U>
U accumulate(const char* p, int32_t n) noexcept
{
    // Traced for "-5" in 32 bits: the first byte gives -3, then -3 * 10 + 5 = -25, which wraps to
    // 4294967271.
    U value = 0;
    for (int32_t i = 0; i < n; ++i)
        value = static_cast<U>(value * 10u + rawDigit<U>(p[i]));
    return value;
}

// Gives only the count, so a caller can convert exactly that prefix with accumulate. With n = 0
// the pointer is never read, so a null slice is fine.
int32_t leadingDigits(const char* p, int32_t n) noexcept
{
    int32_t k = 0;
    while (k < n && isDigit(p[k]))
        ++k;
    return k;
}

// The value of the leading digits, which the slice (data, length) loses.
template <class U>
U takeLeadingDigits(const char*& data, int32_t& length) noexcept
{
    // The count is needed for both the value and the advance, so it is taken before data moves.
    // "120x" gives 120 and leaves "x"; with no leading digit k is 0 and nothing changes.
    const int32_t k = leadingDigits(data, length);
    const U value = accumulate<U>(data, k);
    data += k;
    length -= k;
    return value;
}

template <class U>
U hexValueOf(const char* p, int32_t n) noexcept
{
    U value = 0;
    for (int32_t i = 0; i < n; ++i) {
        // A negative result marks a byte that is not a hex digit and ends the number: "1Fg" gives
        // 1 * 16 + 15 = 31.
        int h = hexDigitValue(p[i]);
        if (h < 0)
            break;
        // Each digit takes four bits, so a ninth digit in 32 bits pushes the first one out:
        // "123456789" gives 0x23456789.
        value = static_cast<U>((value << 4) | static_cast<U>(h));
    }
    return value;
}

// Signed conversion: optional "-", then digits (all bytes, or only the
// leading digits), negated in unsigned arithmetic so that it wraps.
template <class S>
S signedValue(const char* p, int32_t n, bool leadingOnly) noexcept
{
    using U = std::make_unsigned_t<S>;
    // Must come before p[0] is read, since an empty slice may have a null pointer.
    if (n == 0)
        return 0;
    bool negative = p[0] == '-';
    if (negative) {
        ++p;
        --n;
    }
    // Decides what "-12a" means: with leadingOnly the digits stop at "a" and the result is -12,
    // without it "a" counts as 49 and the result is -169.
    if (leadingOnly)
        n = leadingDigits(p, n);
    U value = accumulate<U>(p, n);
    // Negating while still unsigned lets "-2147483648" through: its digits give 2147483648, which
    // no int32_t can hold as a positive number.
    return static_cast<S>(negative ? static_cast<U>(0u - value) : value);
}

} // namespace

uint32_t EString::toUInt() const noexcept { return accumulate<uint32_t>(m_data, m_length); }
uint64_t EString::toUInt64() const noexcept { return accumulate<uint64_t>(m_data, m_length); }
int32_t EString::toInt() const noexcept { return signedValue<int32_t>(m_data, m_length, false); }
int64_t EString::toInt64() const noexcept { return signedValue<int64_t>(m_data, m_length, false); }
int32_t EString::toIntLeading() const noexcept { return signedValue<int32_t>(m_data, m_length, true); }
int64_t EString::toInt64Leading() const noexcept { return signedValue<int64_t>(m_data, m_length, true); }

uint32_t EString::leadingUInt() const noexcept
{
    // Bounding accumulate by the digit count keeps unchecked bytes out: "12a" gives 12 here but
    // 169 from toUInt.
    return accumulate<uint32_t>(m_data, leadingDigits(m_data, m_length));
}

uint64_t EString::leadingUInt64() const noexcept
{
    return accumulate<uint64_t>(m_data, leadingDigits(m_data, m_length));
}

uint64_t EString::digitsToUInt64() const noexcept
{
    uint64_t value = 0;
    // Digits on both sides of a skipped byte join into one number: "1-23" gives 123.
    for (int32_t i = 0; i < m_length; ++i)
        if (isDigit(m_data[i]))
            value = value * 10u + static_cast<uint64_t>(m_data[i] - '0');
    return value;
}

uint32_t EString::hexToUInt() const noexcept { return hexValueOf<uint32_t>(m_data, m_length); }
uint64_t EString::hexToUInt64() const noexcept { return hexValueOf<uint64_t>(m_data, m_length); }

float EString::toFloat() const noexcept
{
    // Works on copies, because cutting off the sign and fraction must not change this slice. Only
    // the first dot divides them; a later one goes into the fraction sum like any other byte.
    EString whole = *this;
    EString fraction;
    int32_t dot = indexOf('.');
    if (dot >= 0) {
        whole.m_length = dot;
        fraction = EString(m_data + dot + 1, m_length - dot - 1);
    }
    // The sign is taken off first and applied to the finished sum, so the fraction is negated too:
    // "-1.5" is -(1 + 0.5).
    bool negative = whole.skipPrefix("-");
    if (negative)
        whole.trimLeft();

    float value = 0.0f;
    for (int32_t i = 0; i < whole.m_length; ++i)
        value = value * 10.0f + static_cast<float>(static_cast<signed char>(whole.m_data[i]) - '0');
    // Weight of the next fraction digit: "0.25" adds 2 * 0.1, then 5 * 0.01, with the usual
    // single-precision rounding.
    float factor = 0.1f;
    for (int32_t i = 0; i < fraction.m_length; ++i) {
        value += static_cast<float>(static_cast<signed char>(fraction.m_data[i]) - '0') * factor;
        factor *= 0.1f;
    }
    return negative ? -value : value;
}

uint32_t EString::takeUInt() noexcept
{
    return takeLeadingDigits<uint32_t>(m_data, m_length);
}

uint64_t EString::takeUInt64() noexcept
{
    return takeLeadingDigits<uint64_t>(m_data, m_length);
}

uint8_t EString::takeHexByte() noexcept
{
    if (m_length == 0)
        return 0;
    auto digit = [](char c) { int h = hexDigitValue(c); return h < 0 ? 0 : h; };
    // A byte left alone is the whole value, not the high half: "A" gives 10, while "7F2" gives 7 *
    // 16 + 15 = 127 and leaves "2".
    int value = digit(m_data[0]);
    int32_t taken = 1;
    if (m_length >= 2) {
        value = value * 16 + digit(m_data[1]);
        taken = 2;
    }
    m_data += taken;
    m_length -= taken;
    return static_cast<uint8_t>(value);
}

} // namespace Utils
