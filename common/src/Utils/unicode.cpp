#include "Utils/unicode.h"

#include "Log/Log.h"
#include "Utils/UnicodeCaseTables.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace Utils {

namespace {

constexpr uint32_t kBad = '?';

// Whether eight bytes are left at p and all are ASCII: text is mostly
// ASCII, and a word at a time passes it quickly.
inline bool eightAscii(const void* p, ptrdiff_t left)
{
    if (left < 8)
        return false;
    uint64_t word;
    std::memcpy(&word, p, 8);
    return (word & 0x8080808080808080ull) == 0;
}

inline void advance(EString& cursor, int32_t n) { cursor = EString(cursor.data() + n, cursor.length() - n); }

inline bool isContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Continuation bytes a lead byte announces, 0 for ASCII and -1 for a byte
// that cannot lead (a continuation byte, 0xFE, 0xFF).
inline int tailLength(uint8_t b)
{
    if (b < 0x80)
        return 0;
    if (b < 0xC0)
        return -1;
    if (b < 0xE0)
        return 1;
    if (b < 0xF0)
        return 2;
    if (b < 0xF8)
        return 3;
    if (b < 0xFC)
        return 4;
    if (b < 0xFE)
        return 5;
    return -1;
}

// Data bits of a lead byte that announces `tail` more bytes.
inline uint32_t leadBits(uint8_t b, int tail) { return b & (0x7Fu >> (tail + 1)); }

uint32_t badLead(EString& cursor, uint8_t lead)
{
    LOG(Log::FLT, "Bad UTF8 first char 0x%02x [%.*s]", lead, std::min(cursor.length(), 10), cursor.data());
    advance(cursor, 1);
    return kBad;
}

// The run of the table that holds the code point, or null.
const detail::CaseRun* findRun(const detail::CaseRun* table, int32_t size, uint32_t codePoint)
{
    if (size == 0 || codePoint < table[0].first)
        return nullptr;
    // The last run whose first code point is not above the code point.
    const detail::CaseRun* run =
        std::upper_bound(table, table + size, codePoint,
                         [](uint32_t c, const detail::CaseRun& r) { return c < r.first; }) - 1;
    return codePoint - run->first < run->length() ? run : nullptr;
}

} // namespace

uint32_t nextCodePoint(EString& cursor)
{
    if (cursor.empty())
        return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(cursor.data());
    const int tail = tailLength(p[0]);
    if (tail == 0) {
        advance(cursor, 1);
        return p[0];
    }
    if (tail < 0)
        return badLead(cursor, p[0]);
    const int32_t have = cursor.length() - 1;
    if (have < tail) {
        LOG(Log::FLT, "Not enought data for UTF8 char (need %u, have %u)", unsigned(tail), unsigned(have));
        advance(cursor, cursor.length());
        return kBad;
    }
    uint32_t value = leadBits(p[0], tail);
    for (int i = 1; i <= tail; ++i) {
        if (!isContinuation(p[i])) {
            LOG(Log::FLT, "Bad UTF8 tail char 0x%02x [%.*s]", p[i], std::min(cursor.length(), 10), cursor.data());
            advance(cursor, tail + 1);
            return kBad;
        }
        value = value << 6 | (p[i] & 0x3F);
    }
    advance(cursor, tail + 1);
    return value;
}

uint32_t firstCodePoint(const EString& text)
{
    EString copy = text;
    return nextCodePoint(copy);
}

bool isValidUtf8(const char* data, int32_t length)
{
    const auto* p = reinterpret_cast<const uint8_t*>(data);
    const uint8_t* const end = p + std::max(length, 0);
    while (p != end) {
        if (eightAscii(p, end - p)) {
            p += 8;
            continue;
        }
        const int tail = tailLength(*p);
        if (tail < 0 || end - p <= tail)
            return false;
        for (int i = 1; i <= tail; ++i)
            if (!isContinuation(p[i]))
                return false;
        p += tail + 1;
    }
    return true;
}

int32_t wellFormedUtf8Length(const char* data, size_t size) noexcept
{
    const auto* p = reinterpret_cast<const uint8_t*>(data);
    const uint8_t lead = p[0];
    if (lead < 0x80)
        return 1;
    // The continuation bytes the lead announces, and the range of the first
    // of them, which excludes overlong forms (E0, F0), surrogates (ED) and
    // values above U+10FFFF (F4); the others take 0x80 to 0xBF.
    int32_t tail;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        tail = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        tail = 2;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        tail = 3;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return -1; // a continuation byte, C0, C1 or F5 to FF
    }
    for (int32_t i = 1; i <= tail; ++i) {
        if (static_cast<size_t>(i) >= size || p[i] < low || p[i] > high)
            return -i;
        low = 0x80;
        high = 0xBF;
    }
    return tail + 1;
}

void appendWellFormedUtf8(std::string& out, const char* data, size_t size)
{
    const char* p = data;
    const char* const end = data + size;
    const char* run = p; // the bytes from here on go out as they are
    while (p != end) {
        if (eightAscii(p, end - p)) {
            p += 8;
            continue;
        }
        if (static_cast<uint8_t>(*p) < 0x80) {
            ++p;
            continue;
        }
        const int32_t length = wellFormedUtf8Length(p, static_cast<size_t>(end - p));
        if (length > 0) {
            p += length;
            continue;
        }
        out.append(run, static_cast<size_t>(p - run));
        out.append(kReplacementUtf8, sizeof kReplacementUtf8 - 1);
        p -= length;
        run = p;
    }
    out.append(run, static_cast<size_t>(end - run));
}

int32_t appendUtf8(std::string& out, uint32_t codePoint)
{
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
        return 1;
    }
    if (codePoint >= 0x80000000u)
        return 0;
    int tail = 1;
    while (tail < 5 && codePoint >= (1u << (5 * tail + 6)))
        ++tail; // 2 bytes hold 11 bits, each further byte 5 more
    const auto leadMark = static_cast<uint8_t>(0xFF00u >> (tail + 1)); // 110xxxxx, 1110xxxx, ...
    out.push_back(static_cast<char>(leadMark | (codePoint >> (6 * tail))));
    for (int i = tail - 1; i >= 0; --i)
        out.push_back(static_cast<char>(0x80 | ((codePoint >> (6 * i)) & 0x3F)));
    return tail + 1;
}

bool hasLowerCaseMapping(uint32_t codePoint)
{
    return findRun(detail::kLowerCaseRuns, detail::kLowerCaseRunsSize, codePoint) != nullptr;
}

bool hasUpperCaseMapping(uint32_t codePoint)
{
    return findRun(detail::kUpperCaseRuns, detail::kUpperCaseRunsSize, codePoint) != nullptr;
}

void appendUpperCase(std::string& out, const EString& text)
{
    out.reserve(out.size() + static_cast<size_t>(text.length()));
    EString cursor = text;
    while (!cursor.empty()) {
        const char* start = cursor.data();
        const uint32_t c = nextCodePoint(cursor);
        if (const auto* run = findRun(detail::kUpperCaseRuns, detail::kUpperCaseRunsSize, c))
            appendUtf8(out, run->mapped() + (c - run->first));
        else
            out.append(start, static_cast<size_t>(cursor.data() - start));
    }
}

} // namespace Utils
