/*
 * Reads one JSON text in a single pass by recursive descent and reports what it meets to the
 * listener on top of a stack. parse() sets the cursor and picks the object or array routine; these
 * read keys and values into two reused tokens, and the deliver functions pass them on, stack a
 * child listener when one is returned and drop the top one when its onEnd() gives true. The error
 * functions rely on the cursor standing just past the byte last taken. unescape() is a separate
 * decoder that shares the byte tables but works without a parser.
 */
#include "JSON/Parser.h"

#include "Exception.h"
#include "Utils/functions.h"
#include "Utils/unicode.h"

#include <algorithm>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace JSON {

namespace {

// Byte classes of the grammar, one table each so that the scanning loops
// test a single byte per step.
struct CharTables
{
    bool blank[256] = {};
    bool wordStart[256] = {};
    bool word[256] = {};
    bool number[256] = {};
    bool stringStop[256] = {}; // the closing quote and the backslash
    // The digit's value from 0 to 15, or -1 for any other byte; readers test the sign.
    int8_t hex[256] = {};

    constexpr CharTables()
    {
        blank[int(' ')] = blank[int('\t')] = blank[int('\n')] = blank[int('\r')] = true;
        for (int c = 0; c < 256; ++c) {
            const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
            const bool digit = c >= '0' && c <= '9';
            wordStart[c] = letter || c == '_';
            word[c] = letter || digit || c == '_';
            // Signs are left out, so '-' can only be the first byte, taken in parseValue(): -1.5e3
            // is one run, while 1e+5 stops at '+', which nextItem() then rejects.
            number[c] = digit || c == '.' || c == 'e' || c == 'E';
            hex[c] = digit ? static_cast<int8_t>(c - '0')
                : (c >= 'a' && c <= 'f') ? static_cast<int8_t>(c - 'a' + 10)
                : (c >= 'A' && c <= 'F') ? static_cast<int8_t>(c - 'A' + 10)
                : int8_t(-1);
        }
        stringStop[int('"')] = stringStop[int('\\')] = true;
    }
};

constexpr CharTables kChars;

// Where plain char is signed, a byte such as 0xC3 would index the tables at -61 without this cast.
inline unsigned char byteOf(char c) noexcept { return static_cast<unsigned char>(c); }

// The first closing quote or backslash in [p, end), or end.
inline const char* findStringStop(const char* p, const char* end) noexcept
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    // Only whole blocks are loaded, so no read passes end; a tail shorter than 16 bytes goes
    // through the byte loop below.
    while (end - p >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int hits =
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)));
        // Bit i of the mask stands for byte i of the block, so the lowest set bit is the earliest
        // stop: a quote at 5 and a backslash at 9 give 0x220, and the count of trailing zeros is
        // 5.
        if (hits)
            return p + __builtin_ctz(static_cast<unsigned>(hits));
        p += 16;
    }
#endif
    while (p != end && !kChars.stringStop[byteOf(*p)])
        ++p;
    return p;
}

// The byte a short escape (\n...) stands for; any other escaped byte
// stands for itself.
inline char unescaped(char e) noexcept
{
    switch (e) {
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return e;
    }
}

inline bool isSurrogate(uint32_t cp) noexcept { return cp >= 0xD800 && cp <= 0xDFFF; }

inline uint32_t combineSurrogates(uint32_t first, uint32_t second) noexcept
{
    // Each half gives its low ten bits: D83D and DE00 make 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600. The masks keep the result within 0x10FFFF.
    return 0x10000 + ((first & 0x3FF) << 10) + (second & 0x3FF);
}

inline bool sameText(const Utils::EString& a, const Utils::EString& b) noexcept
{
    return a.length() == b.length() && std::memcmp(a.data(), b.data(), static_cast<size_t>(a.length())) == 0;
}

} // namespace

// ---- Listener --------------------------------------------------------------

void Parser::Listener::release()
{
    delete this;
}

void Parser::Listener::onValue(const Utils::EString&, int32_t, const Utils::EString*) {}

Parser::Listener* Parser::Listener::onObject(const Utils::EString*)
{
    // Returning null keeps this listener on top, so the nested container's end comes here too; the
    // count pairs with that onEnd().
    ++m_depth;
    return nullptr;
}

Parser::Listener* Parser::Listener::onArray(const Utils::EString*)
{
    ++m_depth;
    return nullptr;
}

bool Parser::Listener::onEnd()
{
    // The comparison uses the value before the decrement: at depth 2 the first end gives false and
    // leaves 1, and the second gives true.
    return m_depth-- == 1;
}

// ---- Parser ----------------------------------------------------------------

Parser::Parser(Listener* root, const Utils::EString* arrayKey, bool decodeStrings)
    : m_arrayKey(arrayKey), m_top(root), m_decodeStrings(decodeStrings)
{
}

Parser::~Parser()
{
    // The parent is read and m_top moved before release(), because the listener may be deleted by
    // that call.
    while (m_top) {
        Listener* l = m_top;
        m_top = l->m_parent;
        l->m_parent = nullptr;
        l->release();
    }
}

bool Parser::parse(const Utils::EString& text)
{
    m_begin = m_cursor = text.data();
    m_total = static_cast<uint32_t>(text.length());
    m_end = m_begin + m_total;
    skipBlanks();
    if (m_cursor == m_end)
        return false;
    const char c = *m_cursor++;
    if (c == '{') {
        // The root container is not announced through onObject() or onArray(): the listener's
        // initial depth of 1 already stands for it, and its end is delivered like any other.
        parseObject(1);
    } else if (c == '[') {
        parseArray(1);
    } else {
        badChar();
    }
    skipBlanks();
    if (m_cursor != m_end) {
        // badChar() quotes the byte before the cursor, so the trailing byte is stepped over first.
        ++m_cursor;
        badChar();
    }
    if (m_top)
        Exception::raise("Listeners remain after JSON was parsed");
    return true;
}

inline void Parser::skipBlanks() noexcept
{
    while (m_cursor != m_end && kChars.blank[byteOf(*m_cursor)])
        ++m_cursor;
}

inline char Parser::take()
{
    if (m_cursor == m_end)
        incomplete();
    return *m_cursor++;
}

inline char Parser::takeAfterBlanks()
{
    skipBlanks();
    return take();
}

inline bool Parser::closes(char close, char c)
{
    if (c != close)
        return false;
    deliverEnd();
    return true;
}

inline bool Parser::nextItem(char close, char& c)
{
    c = takeAfterBlanks();
    if (closes(close, c))
        return false;
    if (c != ',')
        badChar();
    // After a comma an item must follow. In [1,] the ']' goes to parseValue() as the start of a
    // value and raises; a '}' after a comma fails the key test in the same way.
    c = takeAfterBlanks();
    return true;
}

void Parser::parseObject(uint32_t level)
{
    // All levels share this token, and a nested object overwrites it. That does no harm because
    // each round reads its own key before parseValue() uses the pointer.
    const Utils::EString* key = &m_key.text;
    char c = takeAfterBlanks();
    if (closes('}', c))
        return;
    do {
        if (c == '"')
            readString(m_key);
        else if (kChars.wordStart[byteOf(c)])
            readRun(m_key, kChars.word);
        else
            badChar();
        if (takeAfterBlanks() != ':')
            badChar(':');
        parseValue(takeAfterBlanks(), key, level);
    } while (nextItem('}', c));
}

void Parser::parseArray(uint32_t level)
{
    // The member's key was already handed over by deliverArray(); the elements get m_arrayKey
    // instead.
    m_key.text = Utils::EString();
    char c = takeAfterBlanks();
    if (closes(']', c))
        return;
    do {
        parseValue(c, m_arrayKey, level);
    } while (nextItem(']', c));
}

void Parser::parseValue(char c, const Utils::EString* key, uint32_t level)
{
    if (c == '"') {
        readString(m_value);
        deliverValue(TypeString, key);
    } else if (c == '-' || (c >= '0' && c <= '9')) {
        readRun(m_value, kChars.number);
        deliverValue(TypeNumber, key);
    } else if (kChars.wordStart[byteOf(c)]) {
        readRun(m_value, kChars.word);
        const Utils::EString& w = m_value.text;
        const int32_t type = sameText(w, NullText) ? TypeNull
            : (sameText(w, TrueText) || sameText(w, FalseText)) ? TypeBool
            : TypeWord;
        deliverValue(type, key);
    } else if (c == '{') {
        // level belongs to the container that holds this value, the root being 1, so a container
        // inside level 512 is refused. The test comes before delivery, and listeners do not see
        // the refused container.
        if (level >= MaxDepth)
            tooDeep();
        deliverObject(key);
        parseObject(level + 1);
    } else if (c == '[') {
        if (level >= MaxDepth)
            tooDeep();
        deliverArray(key);
        parseArray(level + 1);
    } else {
        badChar();
    }
}

// A number or a word: the run of bytes of the given class that starts with
// the byte already taken. The document cannot end inside it.
void Parser::readRun(Token& token, const bool* table)
{
    const char* start = m_cursor - 1;
    while (m_cursor != m_end && table[byteOf(*m_cursor)])
        ++m_cursor;
    if (m_cursor == m_end)
        incomplete();
    // The byte that ended the run stays unread: for 12] the text is 12, and nextItem() takes the
    // ']'.
    token.text = Utils::EString(start, static_cast<int32_t>(m_cursor - start));
}

void Parser::readString(Token& token)
{
    const char* start = m_cursor;
    const char* p = m_cursor;
    for (;;) {
        p = findStringStop(p, m_end);
        if (p == m_end) {
            m_cursor = p;
            incomplete();
        }
        if (*p == '"')
            break;
        // A backslash.
        if (m_decodeStrings) {
            m_cursor = p;
            decodeString(token, start);
            return;
        }
        if (p + 1 == m_end) {
            m_cursor = m_end;
            incomplete();
        }
        p += 2;
    }
    token.text = Utils::EString(start, static_cast<int32_t>(p - start));
    m_cursor = p + 1;
}

// Continues a string from its first backslash (at the cursor) into the
// token's storage.
void Parser::decodeString(Token& token, const char* start)
{
    std::string& out = token.storage;
    out.assign(start, static_cast<size_t>(m_cursor - start));
    for (;;) {
        const char c = take();
        if (c == '"')
            break;
        if (c != '\\') {
            // An ordinary byte starts a run that is copied in one append. The cursor stops on the
            // quote or backslash itself, so the next take() sees it, or raises if the text has
            // ended.
            const char* run = m_cursor - 1;
            m_cursor = findStringStop(m_cursor, m_end);
            out.append(run, static_cast<size_t>(m_cursor - run));
            continue;
        }
        const char e = take();
        if (e == 'u')
            readUnicodeEscape(out);
        else
            out.push_back(unescaped(e));
    }
    // The slice is set last because appending may move the storage; it holds until this token
    // decodes another string.
    token.text = Utils::EString(out.data(), static_cast<int32_t>(out.size()));
}

uint32_t Parser::readHex4()
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const int8_t digit = kChars.hex[byteOf(take())];
        if (digit < 0)
            badChar();
        // The most significant digit comes first: 00e9 gives 0, 0, 14 and then 233.
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    return value;
}

void Parser::readUnicodeEscape(std::string& out)
{
    const uint32_t first = readHex4();
    if (!isSurrogate(first)) {
        Utils::appendUtf8(out, first);
        return;
    }
    if (take() != '\\')
        badChar('\\');
    if (take() != 'u')
        badChar('u');
    Utils::appendUtf8(out, combineSurrogates(first, readHex4()));
}

// ---- delivery ----------------------------------------------------------------

inline Parser::Listener* Parser::topOrRaise() const
{
    // The stack is empty once the last listener has finished, or from the start with a null root;
    // a further event raises instead of calling through null.
    if (!m_top)
        Exception::raise("Parser::onValue() - empty listener");
    return m_top;
}

void Parser::deliverValue(int32_t type, const Utils::EString* key)
{
    topOrRaise()->onValue(m_value.text, type, key);
}

void Parser::deliverObject(const Utils::EString* key)
{
    Listener* top = topOrRaise();
    if (Listener* child = top->onObject(key)) {
        child->m_parent = top;
        m_top = child;
    }
}

void Parser::deliverArray(const Utils::EString* key)
{
    Listener* top = topOrRaise();
    if (Listener* child = top->onArray(key)) {
        child->m_parent = top;
        m_top = child;
    }
}

void Parser::deliverEnd()
{
    Listener* top = topOrRaise();
    // Only the top listener hears of this end. A parent gets no onEnd() for a container its child
    // finished, so it must not have counted that container in its depth.
    if (top->onEnd()) {
        m_top = top->m_parent;
        top->m_parent = nullptr;
        top->release();
    }
}

// ---- errors ------------------------------------------------------------------

// The offending byte and the context quote outside input: unprintable
// bytes show as \xNN, so that a NUL or a control byte cannot cut the text
// short before the position or garble the log line.
void Parser::badChar(char expected) const
{
    // The cursor is already past the offending byte, so pos counts from 1. The context holds up to
    // 10 bytes ending with that byte and up to 6 after it, clamped to the text at both sides.
    const uint32_t pos = static_cast<uint32_t>(m_cursor - m_begin);
    const char bad = pos ? m_cursor[-1] : '\0';
    const char* from = m_cursor - std::min<ptrdiff_t>(10, m_cursor - m_begin);
    const char* to = m_cursor + std::min<ptrdiff_t>(6, m_end - m_cursor);
    std::string message = "JSON error: bad char '";
    Utils::appendPrintable(message, &bad, 1);
    Utils::appendFormat(message, "' at pos %u [", pos);
    Utils::appendPrintable(message, from, static_cast<size_t>(to - from));
    message += ']';
    if (expected) {
        message += ", expected '";
        Utils::appendPrintable(message, &expected, 1);
        message += '\'';
    }
    Exception::raise(message);
}

void Parser::incomplete() const
{
    // Shows the tail of the text, or all of it when shorter than 16 bytes, wherever the cursor
    // stands.
    const uint32_t shown = std::min<uint32_t>(16, m_total);
    std::string message;
    Utils::appendFormat(message, "JSON error: incomplete document, more chars required at position %u [", m_total);
    Utils::appendPrintable(message, m_end - shown, shown);
    message += ']';
    Exception::raise(message);
}

void Parser::tooDeep() const
{
    Exception::raise("JSON error: containers nested deeper than %u levels at pos %u", MaxDepth,
                     static_cast<uint32_t>(m_cursor - m_begin));
}

// ---- unescape ----------------------------------------------------------------

namespace {

// Up to four hexadecimal digits from p (fewer when the text ends or a
// non-digit comes); advances p past them.
uint32_t takeHexDigits(const char*& p, const char* end) noexcept
{
    uint32_t value = 0;
    // The first byte that is no digit stays unread: 41g gives 0x41 and leaves p at the g. Without
    // any digit the result is 0.
    for (int i = 0; i < 4 && p != end && kChars.hex[byteOf(*p)] >= 0; ++i, ++p)
        value = (value << 4) | static_cast<uint32_t>(kChars.hex[byteOf(*p)]);
    return value;
}

} // namespace

void unescape(std::string& out, const Utils::EString& text)
{
    if (text.length() <= 0)
        return;
    out.reserve(out.size() + static_cast<size_t>(text.length()) + 2);
    const char* p = text.data();
    const char* end = p + text.length();
    while (p != end) {
        const char c = *p++;
        if (c != '\\' || p == end) {
            out.push_back(c);
            continue;
        }
        const char e = *p++;
        if (e != 'u') {
            out.push_back(unescaped(e));
            continue;
        }
        uint32_t cp = takeHexDigits(p, end);
        if (isSurrogate(cp) && end - p >= 2 && p[0] == '\\' && p[1] == 'u') {
            p += 2;
            cp = combineSurrogates(cp, takeHexDigits(p, end));
        }
        Utils::appendUtf8(out, cp);
    }
}

} // namespace JSON
