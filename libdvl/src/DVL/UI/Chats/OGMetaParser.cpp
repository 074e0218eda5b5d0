/*
 * Scans the raw bytes of a page in one forward pass and appends the texts it finds to string
 * fields. parsePage walks from one "<" to the next, tells tags apart by name and leaves the
 * attributes of a meta tag to parseMeta; both hand a byte range to decodeText, which validates,
 * trims and decodes it. Ranges point into the caller's buffer, so it must outlive the call. skipTo
 * and skipBlanks return end when they run out, whereas find returns null, so callers test the two
 * differently.
 */
#include "DVL/UI/Chats/OGMetaParser.h"

#include "DVL/UI/Chats/MessageComposer.h"
#include "Log/Log.h"
#include "Utils/unicode.h"

#include <cstdint>
#include <cstring>

namespace DVL::UI {

namespace {

// Character classes of the scan, one table look-up per byte.
enum : uint8_t {
    kBlank = 1,       // tab, line feed, carriage return, space
    kTagNameEnd = 2,  // a blank or ">"
    kAttrNameEnd = 4, // a blank, "=", ">" or "/"
    kValueEnd = 8,    // a blank, "/" or ">" (an unquoted value)
};

// One bit per class lets a byte belong to several classes while one mask test answers for any mix
// of them. The table is built at compile time, so start-up order does not matter.
constexpr struct CharClasses
{
    uint8_t of[256] = {};
    constexpr CharClasses()
    {
        for (unsigned char c : {'\t', '\n', '\r', ' '})
            of[c] = kBlank | kTagNameEnd | kAttrNameEnd | kValueEnd;
        of[static_cast<unsigned char>('>')] = kTagNameEnd | kAttrNameEnd | kValueEnd;
        // "/" does not end a tag name, so "</title>" yields the name "/title", which is how
        // parsePage tells the closing tag from the opening one.
        of[static_cast<unsigned char>('/')] = kAttrNameEnd | kValueEnd;
        // "=" ends an attribute name but not an unquoted value: content=a?b=c keeps "a?b=c" whole.
        of[static_cast<unsigned char>('=')] = kAttrNameEnd;
    }
} kClasses;

bool is(char c, uint8_t cls) noexcept
{
    // Without the cast, bytes from 0x80 up would be negative indexes where char is signed.
    return (kClasses.of[static_cast<unsigned char>(c)] & cls) != 0;
}

bool isBlank(char c) noexcept
{
    return is(c, kBlank);
}

// The first byte at or after p of the class, or end.
const char* skipTo(const char* p, const char* end, uint8_t cls) noexcept
{
    while (p < end && !is(*p, cls))
        ++p;
    return p;
}

const char* skipBlanks(const char* p, const char* end) noexcept
{
    while (p < end && isBlank(*p))
        ++p;
    return p;
}

const char* find(const char* p, const char* end, char c) noexcept
{
    // An empty range gives null here, and a p beyond end cannot turn into a huge length.
    return p < end ? static_cast<const char*>(std::memchr(p, c, static_cast<size_t>(end - p))) : nullptr;
}

char lower(char c) noexcept
{
    // Changes ASCII letters only, whatever the locale, so bytes of multi-byte characters pass
    // through untouched.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the n bytes at p are word (lower case) without regard to case.
bool isWord(const char* p, size_t n, const char* word) noexcept
{
    // The length test comes first because p has no terminating NUL; it also keeps the loop inside
    // word.
    if (n != std::strlen(word))
        return false;
    for (size_t i = 0; i < n; ++i)
        if (lower(p[i]) != word[i])
            return false;
    return true;
}

// Well-formed UTF-8 as RFC 3629 has it (no overlong form, no surrogate,
// nothing beyond U+10FFFF), and no NUL: what a title sent on may hold.
bool isCleanUtf8(const char* text, size_t n) noexcept
{
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            if (c == 0)
                return false;
            ++i;
            continue;
        }
        size_t length = 0;
        // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only start overlong forms,
        // so they fall through to the final refusal.
        if (c >= 0xC2 && c <= 0xDF)
            length = 2;
        else if (c >= 0xE0 && c <= 0xEF)
            length = 3;
        else if (c >= 0xF0 && c <= 0xF4)
            length = 4;
        else
            return false;
        // A sequence cut off by the end of the text is refused before its missing bytes would be
        // read.
        if (n - i < length)
            return false;
        // The shift leaves the payload bits of the lead byte: masks 0x1F, 0x0F and 0x07 for
        // lengths 2, 3 and 4. For E2 82 AC cp goes 0x2, 0x82, 0x20AC.
        uint32_t cp = c & (0x7Fu >> length);
        for (size_t k = 1; k < length; ++k) {
            const unsigned char b = s[i + k];
            if ((b & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (b & 0x3Fu);
        }
        // Two-byte sequences need no such test: a lead byte from 0xC2 up already gives at least
        // 0x80.
        if (length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)))
            return false;
        if (length == 4 && (cp < 0x10000 || cp > 0x10FFFF))
            return false;
        i += length;
    }
    return true;
}

// The entity at p (just after "&"), or null.
const HtmlEntity* entityAt(const char* p, const char* end) noexcept
{
    const auto left = static_cast<size_t>(end - p);
    for (const HtmlEntity& entity : kHtmlEntities) {
        const size_t n = std::strlen(entity.name);
        // The name is matched as a prefix of what is left and the first hit in table order wins,
        // so the order of kHtmlEntities matters where one name begins another. The length test
        // keeps isWord within the range.
        if (n <= left && isWord(p, n, entity.name))
            return &entity;
    }
    return nullptr;
}

int digitValue(char c, bool hex) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (!hex)
        return -1;
    const char l = lower(c);
    return l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
}

// At most this many digits make a numeric reference: 7 reach past
// U+10FFFF in either base and never overflow.
constexpr int kMaxReferenceDigits = 7;

void appendCodePoint(std::string& out, uint32_t cp)
{
    // NUL, a lone surrogate or a value beyond Unicode would put invalid
    // UTF-8 (or a C string's end) into the text.
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        cp = 0xFFFD;
    Utils::appendUtf8(out, cp);
}

} // namespace

void OGMetaParser::decodeText(const char* data, size_t length, std::string& field, const char* fieldName) const
{
    // The whole text is checked before anything is appended, so a refused text leaves the field as
    // it was.
    if (!isCleanUtf8(data, length)) {
        LOG(Log::WRN, "OGMetaLoader not UTF8 %s in [%s]", url.c_str(), fieldName);
        return;
    }
    const char* p = data;
    const char* end = data + length;
    p = skipBlanks(p, end);
    // Trimming sees the raw bytes, before decoding, so a space written as "&#32;" at either edge
    // is kept.
    while (end > p && isBlank(end[-1]))
        --end;
    while (p < end) {
        const char* amp = find(p, end, '&');
        if (!amp) {
            field.append(p, static_cast<size_t>(end - p));
            return;
        }
        field.append(p, static_cast<size_t>(amp - p));
        p = amp + 1;
        if (const HtmlEntity* entity = entityAt(p, end)) {
            field.append(entity->replacement);
            // Scanning goes on behind the entity, so a replacement is never decoded a second time.
            // Numeric references behave alike: "&#38;lt;" ends up as the text "&lt;".
            p += std::strlen(entity->name);
            continue;
        }
        if (p >= end || *p != '#') {
            field.push_back('&');
            continue;
        }
        const char* q = p + 1;
        const bool hex = q < end && *q == 'x';
        if (hex)
            ++q;
        const char* digits = q;
        uint32_t value = 0;
        // "65" gives 6, then 6 * 10 + 5 = 65; "x41" gives 4, then 4 * 16 + 1 = 65. With an eighth
        // digit the loop stops before the ";", and the reference is kept as plain text.
        for (int d; q < end && q - digits < kMaxReferenceDigits && (d = digitValue(*q, hex)) >= 0; ++q)
            value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        if (q < end && *q == ';') {
            appendCodePoint(field, value);
            p = q + 1;
        } else {
            // An unfinished reference stays as written, from its "&" to the first byte not
            // consumed; the scan resumes there, so nothing is lost or doubled.
            field.append(amp, static_cast<size_t>(q - amp));
            p = q;
        }
    }
}

void OGMetaParser::parsePage(const char* data, size_t length)
{
    const char* p = data;
    const char* const end = data + length;
    // Set only between an opening title tag and its closing one; a closing tag without an opening
    // one is ignored.
    const char* titleStart = nullptr;
    while (p < end) {
        const char* lt = find(p, end, '<');
        if (!lt)
            return;
        p = skipBlanks(lt + 1, end);
        const char* name = p;
        p = skipTo(p, end, kTagNameEnd);
        const auto n = static_cast<size_t>(p - name);
        if (isWord(name, n, "title")) {
            const char* gt = find(p, end, '>');
            if (!gt)
                return;
            // A second opening tag before the closing one moves the start, dropping the text in
            // between.
            titleStart = p = gt + 1;
            continue;
        }
        if (isWord(name, n, "/title")) {
            if (titleStart) {
                // The text ends at the "<" of the closing tag. Other tags inside the title do not
                // end it and stay in the text as written.
                decodeText(titleStart, static_cast<size_t>(lt - titleStart), pageTitle, "title");
                titleStart = nullptr;
            }
        } else if (isWord(name, n, "meta")) {
            // parseMeta steps over quoted values, so a ">" inside one does not end a meta tag. The
            // shared search below then moves past the tag's real end.
            p = parseMeta(skipBlanks(p, end), end);
        } else if (isWord(name, n, "body")) {
            return;
        }
        // Most tags end right here: no search needed.
        const char* gt = p < end && *p == '>' ? p : find(p, end, '>');
        if (!gt)
            return;
        p = gt + 1;
    }
}

// Attributes may come in either order, so the loop only remembers the ranges of the name and the
// content; the field is chosen once the tag has been read.
const char* OGMetaParser::parseMeta(const char* p, const char* end)
{
    const char* content = nullptr;
    size_t contentLength = 0;
    const char* property = nullptr;
    size_t propertyLength = 0;
    // Each round starts at a non-blank byte and consumes at least one, an attribute name or a
    // stray "=", so the loop cannot stall.
    while (p < end && *p != '>' && *p != '/') {
        const char* name = p;
        p = skipTo(p, end, kAttrNameEnd);
        const auto nameLength = static_cast<size_t>(p - name);
        p = skipBlanks(p, end);
        if (p >= end || *p != '=')
            continue; // an attribute without a value says nothing here
        p = skipBlanks(p + 1, end);
        const char* value = p;
        size_t valueLength = 0;
        if (p < end && (*p == '"' || *p == '\'')) {
            value = p + 1;
            const char* close = find(value, end, *p);
            // A quote that is never closed takes the rest of the page as its value; p is then end,
            // which also ends parsePage.
            valueLength = static_cast<size_t>((close ? close : end) - value);
            p = close ? close + 1 : end;
        } else {
            p = skipTo(p, end, kValueEnd);
            valueLength = static_cast<size_t>(p - value);
        }
        p = skipBlanks(p, end);
        if (isWord(name, nameLength, "content")) {
            content = value;
            // "property" beats "name" in either order: a name counts only while nothing is set,
            // and a later property overwrites it.
            contentLength = valueLength;
        } else if (isWord(name, nameLength, "property") || (isWord(name, nameLength, "name") && !property)) {
            property = value;
            propertyLength = valueLength;
        }
    }
    if (!property)
        return p;
    std::string* field = nullptr;
    const char* fieldName = nullptr;
    if (isWord(property, propertyLength, "og:title")) {
        field = &title;
        fieldName = "og:title";
    } else if (isWord(property, propertyLength, "og:description")) {
        field = &description;
        fieldName = "og:description";
    } else if (isWord(property, propertyLength, "og:image")) {
        field = &image;
        fieldName = "og:image";
    }
    if (field && content)
        decodeText(content, contentLength, *field, fieldName);
    return p;
}

} // namespace DVL::UI
