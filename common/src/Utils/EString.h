#pragma once
// Utils::EString: a non-owning byte slice {pointer, 32-bit length}.
//
// Parsers hand out pieces of their input as slices and the logger receives
// its messages as slices. A slice stays valid only while the owner of the
// bytes keeps them; whoever keeps the text copies it. Bytes are never written
// through a slice and need not end with a NUL.
//
// Conventions of every operation below:
// - Comparisons are by byte value. A digit is "0".."9"; white space is tab,
//   LF, CR and space and nothing else; case folding is ASCII only.
// - n is a byte count given by the caller; where an operation says
//   "n < 0: strlen", a negative n (the default) means the text is
//   NUL-terminated. A null text counts as the empty text.
// - "The empty result" is the null slice (null pointer, length 0).
// - No operation reads outside the slice or allocates (except those that
//   write into a std::string or a vector), and none raises.
//
// Thread: any (a slice has no shared state). Ownership: none.

#include "Utils/EVector.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace Utils {

class EString
{
public:
    constexpr EString() noexcept = default;
    // A negative length is taken as 0: a slice is never negative.
    constexpr EString(const char* data, int32_t length) noexcept
        : m_data(data), m_length(length > 0 ? length : 0) {}
    EString(const char* text) noexcept // NOLINT: C texts convert freely
        : m_data(text), m_length(text ? clampLength(std::strlen(text)) : 0) {}
    EString(const std::string& s) noexcept // NOLINT
        : m_data(s.data()), m_length(clampLength(s.size())) {}

    constexpr const char* data() const noexcept { return m_data; }
    constexpr int32_t length() const noexcept { return m_length; }
    constexpr bool empty() const noexcept { return m_length == 0; }

    std::string toString() const { return m_length ? std::string(m_data, static_cast<size_t>(m_length)) : std::string(); }
    constexpr std::string_view view() const noexcept
    {
        return m_length ? std::string_view(m_data, static_cast<size_t>(m_length)) : std::string_view();
    }

    // ---- Searching and comparing (the slice is unchanged) -------------------

    // Position of the first byte equal to c, or -1.
    int32_t indexOf(char c) const noexcept;
    // Position of the first byte that is one of the n chars (n = 0: strlen),
    // or -1; -1 as well when there are no chars.
    int32_t indexOfAny(const char* chars, int32_t n = 0) const noexcept;
    // True when the text occurs anywhere in the slice. An empty text is always
    // contained, a text longer than the slice never.
    bool contains(const char* text, int32_t n = -1) const noexcept;
    // False for an empty slice (even with an empty text); true for an empty
    // text; otherwise true when the slice begins with the whole text.
    bool startsWith(const char* text) const noexcept;
    // True when the slice begins with the n bytes (n = 0: always true).
    bool startsWith(const void* bytes, int32_t n) const noexcept;
    // The C-text startsWith, ignoring ASCII case.
    bool startsWithNoCase(const char* text) const noexcept;
    // True when the slice ends with the text (n = 0: always true).
    bool endsWith(const char* text, int32_t n = -1) const noexcept;
    // True when the C text is exactly length() characters long and they equal
    // the slice's bytes. A null text equals only an empty slice.
    bool operator==(const char* text) const noexcept;
    // Same bytes and same length (the pointers may differ).
    bool operator==(const EString& other) const noexcept;
    // True when the slice is not empty and every byte is a digit.
    bool isDigits() const noexcept;
    // True when the slice is the decimal digits of a whole number that fits
    // 64 bits (leading zeros allowed): what toUInt64 then reads exactly.
    bool isUInt64() const noexcept;

    // ---- Cutting in place (these change the slice) ---------------------------

    // Advances past the text when the slice begins with it and gives true;
    // otherwise false and no change. An empty slice gives false; an empty
    // text on a non-empty slice gives true and no change.
    bool skipPrefix(const char* text) noexcept;
    // Advances by n when the slice begins with the n bytes and gives true
    // (n = 0: true, even on an empty slice); otherwise false, no change.
    bool skipPrefix(const void* bytes, int32_t n) noexcept;
    // When c occurs, the slice becomes what follows its first occurrence and
    // the result is true; otherwise false and no change.
    bool skipPast(char c) noexcept;
    // When c occurs, the slice is cut at its first (respectively last)
    // occurrence, c excluded, and the result is true; otherwise false.
    bool truncateAt(char c) noexcept;
    bool truncateAtLast(char c) noexcept;
    // When the slice ends with the n bytes, they are cut off and the result is
    // true; otherwise false and no change.
    bool cutSuffix(const void* bytes, int32_t n) noexcept;
    // Drop leading, respectively trailing, white space.
    EString& trimLeft() noexcept;
    EString& trimRight() noexcept;
    // Drops trailing "/" and "\" bytes.
    EString& trimTrailingSlashes() noexcept;
    // Gives the part before the first c and advances the slice past that c.
    // Without c: gives the whole slice and the slice becomes the empty result.
    EString cut(char c) noexcept;
    // Consume the leading digits and give their value, wrapping on overflow;
    // 0 (and no change) when there are none.
    uint32_t takeUInt() noexcept;
    uint64_t takeUInt64() noexcept;
    // Consumes up to two bytes taken as hex digits (any other byte counts as
    // 0) and gives first * 16 + second, or the value of the single byte left.
    // An empty slice gives 0 and no change.
    uint8_t takeHexByte() noexcept;

    // ---- Sub-slices (the slice is unchanged) -------------------------------

    // What follows the first occurrence of the text that is followed by at
    // least one byte; otherwise the empty result.
    EString after(const char* text, int32_t n = -1) const noexcept;
    // What follows the last occurrence that is followed by at least one byte
    // (an occurrence at the very end is passed over: 'a/b/' after "/" is
    // 'b/'); otherwise the empty result.
    EString afterLast(const char* text, int32_t n = -1) const noexcept;
    // What precedes the first occurrence that is followed by at least one
    // byte; otherwise the empty result.
    EString before(const char* text, int32_t n = -1) const noexcept;
    // What follows the first c (an empty, non-null slice when c is the last
    // byte); the empty result when c is absent.
    EString afterChar(char c) const noexcept;
    // What follows the last c; the empty result when c is absent.
    EString afterLastChar(char c) const noexcept;
    // What precedes the first c; the empty result when c is absent or first.
    EString beforeChar(char c) const noexcept;
    // What precedes the last c (an empty, non-null slice when it is first);
    // the empty result when c is absent.
    EString beforeLastChar(char c) const noexcept;
    // What follows the last "/" or "\"; the whole slice when there is none or
    // when the separator is the last byte.
    EString baseName() const noexcept;

    // ---- Numbers (the slice is unchanged) ----------------------------------
    //
    // The plain conversions check nothing: every byte counts as a digit,
    // value = value * 10 + (byte - '0') with the byte read as a signed 8-bit
    // number, in wrapping unsigned arithmetic. So '12a' gives 169 and '-5'
    // gives 4294967271 from toUInt. Callers that need validation test
    // isDigits() first or use the leading* forms. Empty slices give 0.

    uint32_t toUInt() const noexcept;
    uint64_t toUInt64() const noexcept;
    // A leading "-" negates (a lone "-" gives 0); the rest as in toUInt,
    // wrapping in 32, respectively 64, bits.
    int32_t toInt() const noexcept;
    int64_t toInt64() const noexcept;
    // Like toInt, but the digits end at the first byte that is not a digit.
    int32_t toIntLeading() const noexcept;
    int64_t toInt64Leading() const noexcept;
    // Value of the leading digits (wrapping); 0 when there are none.
    uint32_t leadingUInt() const noexcept;
    uint64_t leadingUInt64() const noexcept;
    // Value of all the digits of the slice together; other bytes skipped.
    uint64_t digitsToUInt64() const noexcept;
    // Value of the leading hex digits (either case); on overflow the high
    // digits are shifted out.
    uint32_t hexToUInt() const noexcept;
    uint64_t hexToUInt64() const noexcept;
    // Single-precision value of [-][digits][.digits]; white space after the
    // minus sign is skipped. Bytes are not checked (as in toUInt). A lone "-"
    // gives -0.0, an empty slice and a lone "." give 0.0.
    float toFloat() const noexcept;

    // ---- Writing into a std::string -----------------------------------------

    // Appends the slice's digits, skipping every other byte.
    void appendDigits(std::string& out) const;
    // Clears out, then appends the slice in ASCII lower case.
    void toLower(std::string& out) const;
    // Appends the digits of a phone number; space, "(", ")" and "-" are
    // skipped. Gives whether a leading "+" was seen. With keepPlus a leading
    // "+" is appended too and a "+" after other output makes the number bad;
    // without it "+" is never appended. Any other byte makes the number bad
    // and is skipped. A bad or empty number is logged as a warning; what was
    // appended stays in out either way, and nothing is raised.
    bool normalizePhone(std::string& out, bool keepPlus) const;
    // Appends the parts between separators to out, as slices into the same
    // bytes. skipEmpty drops empty parts (they do not count). With maxParts of
    // 2 or more, once maxParts - 1 parts have been added the rest after that
    // separator is the last part; below 2 means no limit. The rest after the
    // last separator is added only when it is not empty ('a,b,' gives 'a' and
    // 'b'). An empty slice adds nothing.
    void split(char separator, EVector<EString>& out, bool skipEmpty = false,
               int32_t maxParts = INT32_MAX) const;

    // ---- Lines, words and UTF-8 (EStringText.cpp) ---------------------------

    // Gives the bytes up to the first CR or LF (the whole rest when there is
    // none) and advances the slice past them and past the whole run of CR and
    // LF that follows, so empty lines are skipped.
    EString takeLine() noexcept;
    // Empties out, then appends one slice per word. Words are separated by
    // spaces and tabs. A word that begins with a double or single quote runs
    // to the next quote of the same kind, without the quotes; inside, a
    // backslash protects the byte after it (both stay in the word, nothing is
    // unescaped); without a closing quote the word runs to the end; the next
    // word begins right after the closing quote. Any other word runs to the
    // next space or tab, quotes and backslashes in it being ordinary bytes.
    void splitWords(EVector<EString>& out) const;
    // When the slice is longer than maxBytes, cuts it to at most that many
    // bytes without splitting a UTF-8 character (the cut moves back over
    // continuation bytes). A negative maxBytes counts as 0.
    EString& truncateUtf8(int32_t maxBytes) noexcept;

protected:
    static constexpr int32_t clampLength(size_t n) noexcept
    {
        return n > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(n);
    }
    // Position of the first (last) occurrence of the n bytes starting at a
    // position 0..to inclusive, or -1. Precondition: n >= 0, to <= length - n.
    int32_t find(const char* text, int32_t n, int32_t to) const noexcept;
    int32_t findLast(const char* text, int32_t n, int32_t to) const noexcept;

    const char* m_data = nullptr;
    int32_t m_length = 0;
};

} // namespace Utils
