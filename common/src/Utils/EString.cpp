// Searching, cutting and splitting of slices, and phone-number text.
#include "Utils/EString.h"

#include "Log/Log.h"

namespace Utils {

namespace {

// These helpers know ASCII only and do not depend on the locale; bytes of a multi-byte UTF-8
// character are neither digits nor spaces and keep their value in upper.
bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }
bool isSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isSlash(char c) noexcept { return c == '/' || c == '\\'; }
char upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Length of a caller's text: n, or strlen when n < 0. A null text is empty.
int32_t textLength(const char* text, int32_t n) noexcept
{
    if (!text)
        return 0;
    if (n >= 0)
        return n;
    size_t len = std::strlen(text);
    return len > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(len);
}

// memcmp that accepts null pointers for zero lengths.
bool sameBytes(const char* a, const void* b, int32_t n) noexcept
{
    return n <= 0 || std::memcmp(a, b, static_cast<size_t>(n)) == 0;
}

} // namespace

// ---- Searching and comparing ------------------------------------------------

int32_t EString::indexOf(char c) const noexcept
{
    // An empty slice may have a null m_data, which must not reach memchr.
    if (m_length == 0)
        return -1;
    const void* hit = std::memchr(m_data, c, static_cast<size_t>(m_length));
    return hit ? static_cast<int32_t>(static_cast<const char*>(hit) - m_data) : -1;
}

// Here n == 0 also means "measure the text", unlike in the other searches, where 0 is an empty
// text.
int32_t EString::indexOfAny(const char* chars, int32_t n) const noexcept
{
    int32_t count = textLength(chars, n == 0 ? -1 : n);
    for (int32_t i = 0; i < m_length && count > 0; ++i)
        if (std::memchr(chars, m_data[i], static_cast<size_t>(count)))
            return i;
    return -1;
}

// The last start position tried is to, inclusive. Nothing is checked here, so the caller must
// ensure to + n <= m_length: for a slice of 5 bytes and a text of 2, to is at most 3.
int32_t EString::find(const char* text, int32_t n, int32_t to) const noexcept
{
    for (int32_t i = 0; i <= to; ++i)
        if (sameBytes(m_data + i, text, n))
            return i;
    return -1;
}

int32_t EString::findLast(const char* text, int32_t n, int32_t to) const noexcept
{
    for (int32_t i = to; i >= 0; --i)
        if (sameBytes(m_data + i, text, n))
            return i;
    return -1;
}

bool EString::contains(const char* text, int32_t n) const noexcept
{
    // An empty or null text is contained in every slice, even an empty one.
    n = textLength(text, n);
    if (n == 0)
        return true;
    return n <= m_length && find(text, n, m_length - n) >= 0;
}

bool EString::startsWith(const char* text) const noexcept
{
    // An empty slice starts with no text, not even an empty one; the overload taking a byte count
    // answers true for n <= 0 instead.
    if (m_length == 0)
        return false;
    int32_t n = textLength(text, -1);
    return n <= m_length && sameBytes(m_data, text, n);
}

bool EString::startsWith(const void* bytes, int32_t n) const noexcept
{
    return n <= 0 || (n <= m_length && sameBytes(m_data, bytes, n));
}

bool EString::startsWithNoCase(const char* text) const noexcept
{
    if (m_length == 0)
        return false;
    int32_t n = textLength(text, -1);
    if (n > m_length)
        return false;
    for (int32_t i = 0; i < n; ++i)
        if (upper(m_data[i]) != upper(text[i]))
            return false;
    return true;
}

bool EString::endsWith(const char* text, int32_t n) const noexcept
{
    n = textLength(text, n);
    // The length test must come first: it keeps m_length - n from going negative and pointing
    // before the slice.
    return n <= m_length && sameBytes(m_data + (m_length - n), text, n);
}

bool EString::operator==(const char* text) const noexcept
{
    if (!text)
        return m_length == 0;
    // Stops at the text's NUL, so a short text is never read past its end.
    for (int32_t i = 0; i < m_length; ++i)
        if (text[i] == '\0' || text[i] != m_data[i])
            return false;
    // The loop met no NUL in the first m_length bytes, so this byte still belongs to the text. A
    // slice that itself holds a NUL byte equals no C text.
    return text[m_length] == '\0';
}

bool EString::operator==(const EString& other) const noexcept
{
    return m_length == other.m_length && sameBytes(m_data, other.m_data, m_length);
}

bool EString::isDigits() const noexcept
{
    for (int32_t i = 0; i < m_length; ++i)
        if (!isDigit(m_data[i]))
            return false;
    return m_length > 0;
}

bool EString::isUInt64() const noexcept
{
    if (!isDigits())
        return false;
    // Leading zeros are dropped from a copy, as they add length but no value; the last digit
    // stays, so "000" becomes "0". At an equal length of 20, comparing the digits as text orders
    // them like numbers.
    EString digits = *this;
    while (digits.length() > 1 && digits.data()[0] == '0')
        digits = EString(digits.data() + 1, digits.length() - 1);
    // 20 digits can pass 64 bits.
    return digits.length() < 20 || (digits.length() == 20 && digits.view() <= "18446744073709551615");
}

// ---- Cutting in place -----------------------------------------------------------

bool EString::skipPrefix(const char* text) noexcept
{
    if (!startsWith(text))
        return false;
    int32_t n = textLength(text, -1);
    m_data += n;
    m_length -= n;
    return true;
}

bool EString::skipPrefix(const void* bytes, int32_t n) noexcept
{
    if (n <= 0)
        return true;
    if (!startsWith(bytes, n))
        return false;
    m_data += n;
    m_length -= n;
    return true;
}

bool EString::skipPast(char c) noexcept
{
    int32_t i = indexOf(c);
    if (i < 0)
        return false;
    // For "key=value" cut at '=', i is 3: the start moves by 4 and 5 bytes remain, "value".
    m_data += i + 1;
    m_length -= i + 1;
    return true;
}

bool EString::truncateAt(char c) noexcept
{
    int32_t i = indexOf(c);
    if (i < 0)
        return false;
    m_length = i;
    return true;
}

bool EString::truncateAtLast(char c) noexcept
{
    for (int32_t i = m_length - 1; i >= 0; --i)
        if (m_data[i] == c) {
            m_length = i;
            return true;
        }
    return false;
}

bool EString::cutSuffix(const void* bytes, int32_t n) noexcept
{
    if (n <= 0)
        return true;
    if (n > m_length || !sameBytes(m_data + (m_length - n), bytes, n))
        return false;
    m_length -= n;
    return true;
}

EString& EString::trimLeft() noexcept
{
    while (m_length > 0 && isSpace(*m_data)) {
        ++m_data;
        --m_length;
    }
    return *this;
}

EString& EString::trimRight() noexcept
{
    while (m_length > 0 && isSpace(m_data[m_length - 1]))
        --m_length;
    return *this;
}

EString& EString::trimTrailingSlashes() noexcept
{
    while (m_length > 0 && isSlash(m_data[m_length - 1]))
        --m_length;
    return *this;
}

// Takes the part before c and leaves what follows it, so repeated calls walk a list: "a;b" gives
// "a", then "b". Without c the whole slice is returned and this one becomes empty, which ends such
// a loop; "a;" therefore leaves nothing after "a", just as "a" does.
EString EString::cut(char c) noexcept
{
    int32_t i = indexOf(c);
    EString part = *this;
    if (i < 0) {
        *this = EString();
        return part;
    }
    part.m_length = i;
    m_data += i + 1;
    m_length -= i + 1;
    return part;
}

// ---- Sub-slices ---------------------------------------------------------------

EString EString::after(const char* text, int32_t n) const noexcept
{
    n = textLength(text, n);
    if (n >= m_length) // the occurrence must be followed by a byte
        return EString();
    int32_t i = find(text, n, m_length - n - 1);
    return i < 0 ? EString() : EString(m_data + i + n, m_length - i - n);
}

EString EString::afterLast(const char* text, int32_t n) const noexcept
{
    n = textLength(text, n);
    if (n >= m_length)
        return EString();
    // An occurrence at the very end is not considered, so the search falls back to an earlier one:
    // in "a=b=" with "=", the last start tried is 4 - 1 - 1 = 2, the match is at 1, and the result
    // is "b=".
    int32_t i = findLast(text, n, m_length - n - 1);
    return i < 0 ? EString() : EString(m_data + i + n, m_length - i - n);
}

EString EString::before(const char* text, int32_t n) const noexcept
{
    n = textLength(text, n);
    if (n >= m_length)
        return EString();
    // The text must be followed by a byte here too: "abc=" with "=" gives an empty slice, whereas
    // beforeChar gives "abc".
    int32_t i = find(text, n, m_length - n - 1);
    return i < 0 ? EString() : EString(m_data, i);
}

EString EString::afterChar(char c) const noexcept
{
    int32_t i = indexOf(c);
    return i < 0 ? EString() : EString(m_data + i + 1, m_length - i - 1);
}

EString EString::afterLastChar(char c) const noexcept
{
    EString head = *this;
    if (!head.truncateAtLast(c))
        return EString();
    // truncateAtLast cut head right at c, so head.m_length is the position of c in this slice.
    return EString(m_data + head.m_length + 1, m_length - head.m_length - 1);
}

EString EString::beforeChar(char c) const noexcept
{
    int32_t i = indexOf(c);
    return i <= 0 ? EString() : EString(m_data, i);
}

EString EString::beforeLastChar(char c) const noexcept
{
    EString head = *this;
    return head.truncateAtLast(c) ? head : EString();
}

EString EString::baseName() const noexcept
{
    int32_t i = m_length - 1;
    while (i >= 0 && !isSlash(m_data[i]))
        --i;
    // "dir/file" gives "file". Without a slash, or with one as the last byte, the whole slice
    // comes back, so "a/b/" stays as it is unless trimTrailingSlashes is called first.
    if (i < 0 || i == m_length - 1)
        return *this;
    return EString(m_data + i + 1, m_length - i - 1);
}

// ---- Writing into a std::string ---------------------------------------------------

void EString::appendDigits(std::string& out) const
{
    for (int32_t i = 0; i < m_length; ++i)
        if (isDigit(m_data[i]))
            out += m_data[i];
}

void EString::toLower(std::string& out) const
{
    // out is emptied before the slice is read, so the slice must not point into out; appendDigits,
    // by contrast, adds to what out holds.
    out.clear();
    out.reserve(static_cast<size_t>(m_length));
    for (int32_t i = 0; i < m_length; ++i) {
        char c = m_data[i];
        out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
}

// Appends the digits of the slice to out and tells whether a plus stood before them. "+1 (23) 4-5"
// appends "+12345" with keepPlus and "12345" without; both return true. Unexpected characters are
// left out and logged, but the digits around them are still appended, so the return value says
// nothing about validity.
bool EString::normalizePhone(std::string& out, bool keepPlus) const
{
    out.reserve(out.size() + static_cast<size_t>(m_length));
    // Text already in out must not count as part of this number, so "first" and "empty" are judged
    // against this position.
    const size_t start = out.size();
    bool plus = false;
    bool bad = false;
    for (int32_t i = 0; i < m_length; ++i) {
        char c = m_data[i];
        if (isDigit(c)) {
            out += c;
        } else if (c == '+') {
            bool first = out.size() == start;
            if (keepPlus && first) {
                out += '+';
                plus = true;
            } else if (keepPlus) {
                // With keepPlus a second plus is bad even directly after the first, which is
                // already in out. Without it, repeated leading pluses just set the flag again and
                // later ones are ignored.
                bad = true;
            } else if (first) {
                plus = true;
            }
        } else if (c != ' ' && c != '(' && c != ')' && c != '-') {
            bad = true;
        }
    }
    if (bad || out.size() == start)
        LOG(Log::WRN, "Bad phone number [%.*s]", m_length, m_data ? m_data : "");
    return plus;
}

// Appends to out without clearing it. A maxParts below 2 sets no limit; otherwise the last part
// keeps its separators, so "a=b=c" split at '=' with maxParts 2 gives "a" and "b=c".
void EString::split(char separator, EVector<EString>& out, bool skipEmpty, int32_t maxParts) const
{
    int32_t added = 0;
    int32_t start = 0;
    for (int32_t i = 0; i < m_length; ++i) {
        if (m_data[i] != separator)
            continue;
        // Skipped empty pieces do not count towards maxParts.
        if (!skipEmpty || i > start) {
            out.emplace_back(m_data + start, i - start);
            ++added;
        }
        start = i + 1;
        if (maxParts >= 2 && added == maxParts - 1)
            break;
    }
    // A separator at the very end adds no empty part even when skipEmpty is false: "a,,b," gives
    // "a", "" and "b".
    if (start < m_length)
        out.emplace_back(m_data + start, m_length - start);
}

} // namespace Utils
