/*
 * Scans forward for '<' and '&' and turns each tag or reference it can read into one item object
 * that every step refills. next() finds the opening byte and hands over to the reader for that
 * form. A reader that succeeds sets the kind and moves cursor past the item; one that fails leaves
 * m_stop at the byte where it gave up, and the loop resumes there. attribute() and specialChar()
 * look at the current item, so they must be called before the following next(). Problems go
 * through problem() to the caller's record or the log.
 */
#include "Utils/HtmlIterator.h"

#include "Log/Log.h"
#include "Utils/functions.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace Utils {

namespace {

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline const char* skipSpace(const char* p, const char* end)
{
    while (p != end && isSpace(*p))
        ++p;
    return p;
}

// Advances p to the first byte that ends a tag or attribute name.
inline const char* skipName(const char* p, const char* end, bool stopAtEquals)
{
    while (p != end && !isSpace(*p) && *p != '/' && *p != '>' && !(stopAtEquals && *p == '='))
        ++p;
    return p;
}

inline EString slice(const char* from, const char* to) { return EString(from, static_cast<int32_t>(to - from)); }

} // namespace

const HtmlIterator::Item& HtmlIterator::next()
{
    for (;;) {
        const char* p = cursor;
        while (p != end && *p != '<' && *p != '&')
            ++p;
        item.itemStart = p;
        // A failed reader may have left a name and some attributes behind, so each try starts
        // empty.
        item.name = EString();
        item.attributes.clear();
        if (p == end) {
            cursor = end;
            item.kind = EndOfText;
            return item;
        }
        if (*p == '&') {
            if (readReference(p + 1))
                return item;
            logBad("special char");
        } else {
            const char* q = skipSpace(p + 1, end);
            if (q == end) {
                problem(Log::FLT, __LINE__, "Bad HTML start tag sequence near [%.*s]",
                        static_cast<int>(std::min<ptrdiff_t>(end - p, 16)), p);
                m_stop = end;
            } else if (*q == '/' ? readEndTag(q + 1) : readStartTag(q)) {
                return item;
            } else {
                logBad(*q == '/' ? "end tag" : "start tag");
            }
        }
        // Scanning goes on where the failed item stopped.
        cursor = m_stop;
    }
}

bool HtmlIterator::readReference(const char* p)
{
    const char* semicolon = static_cast<const char*>(std::memchr(p, ';', static_cast<size_t>(end - p)));
    if (!semicolon) {
        // Without a ';' anywhere ahead the rest of the text is given up, so tags in it are not
        // reported.
        m_stop = end;
        return false;
    }
    item.name = slice(p, semicolon);
    item.kind = CharacterReference;
    cursor = semicolon + 1;
    return true;
}

// Spaces around the name are accepted, so "</ b >" gives b, but a second word as in "</b x>" fails
// at the x.
bool HtmlIterator::readEndTag(const char* p)
{
    p = skipSpace(p, end);
    const char* name = p;
    while (p != end && *p != '>' && !isSpace(*p))
        ++p;
    item.name = slice(name, p);
    p = skipSpace(p, end);
    if (p == end || *p != '>') {
        m_stop = p;
        return false;
    }
    item.kind = EndTag;
    cursor = p + 1;
    return true;
}

bool HtmlIterator::readStartTag(const char* p)
{
    const char* name = p;
    p = skipName(p, end, false);
    item.name = slice(name, p);
    for (;;) {
        p = skipSpace(p, end);
        if (p == end)
            break;
        if (*p == '>') {
            item.kind = StartTag;
            cursor = p + 1;
            return true;
        }
        if (*p == '/') {
            p = skipSpace(p + 1, end);
            // A '/' counts only before '>'. For "<a /<b>" m_stop lands on the second '<', so b is
            // still found as a tag.
            if (p == end || *p != '>')
                break;
            item.kind = EmptyElementTag;
            cursor = p + 1;
            return true;
        }
        // Spaces, '/' and '>' are handled above, so an attribute takes at least one byte and the
        // loop ends.
        if (!readAttribute(p))
            break;
    }
    m_stop = p;
    return false;
}

// Reads one attribute at p and leaves p on the byte after it; false when the
// text ends inside it.
bool HtmlIterator::readAttribute(const char*& p)
{
    Attribute attr;
    const char* name = p;
    p = skipName(p, end, true);
    attr.name = slice(name, p);
    p = skipSpace(p, end);
    if (p == end)
        return false;
    if (*p == '=') {
        p = skipSpace(p + 1, end);
        if (p == end)
            return false;
        if (*p == '"' || *p == '\'') {
            // Only the same quote closes the value, so the other quote and '>' may stand inside
            // it.
            const char* close = static_cast<const char*>(std::memchr(p + 1, *p, static_cast<size_t>(end - p - 1)));
            if (!close) {
                p = end;
                return false;
            }
            attr.value = slice(p + 1, close);
            p = close + 1;
        } else {
            const char* value = p;
            // An '=' is part of an unquoted value: a=b=c gives the name a and the value b=c.
            p = skipName(p, end, false);
            if (p == end)
                return false;
            attr.value = slice(value, p);
        }
    }
    item.attributes.push_back(attr);
    return true;
}

void HtmlIterator::Problems::note(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VaListEnd end(args);
    noteV(format, args);
}

void HtmlIterator::Problems::noteV(const char* format, va_list args)
{
    if (count++ == 0)
        appendFormatV(first, format, args);
}

void HtmlIterator::problem(uint32_t level, uint32_t line, const char* format, ...) const
{
    // With a record the log level plays no part; without one a disabled level returns before
    // anything is formatted.
    if (!problems && !Log::enabled(level))
        return;
    va_list args;
    va_start(args, format);
    VaListEnd end(args);
    if (problems) {
        problems->noteV(format, args);
        return;
    }
    std::string text;
    appendFormatV(text, format, args);
    Log::logText(level, __FILE__, line, EString(text));
}

void HtmlIterator::logBad(const char* what) const
{
    problem(Log::FLT, __LINE__, "Bad HTML %s near [%.*s]", what,
            static_cast<int>(std::min<ptrdiff_t>(end - item.itemStart, 16)), item.itemStart);
}

EString HtmlIterator::attribute(const EString& name) const
{
    for (const auto& a : item.attributes)
        if (a.name.view() == name.view())
            return a.value;
    problem(Log::PNC, __LINE__, "Attribute [%.*s] for HTML tag [%.*s] not found", name.length(), name.data(), item.name.length(),
        item.name.data());
    return EString();
}

char HtmlIterator::specialChar() const
{
    // The kind is not checked, so a tag written <lt> would also give '<'; call this for a
    // CharacterReference only.
    const std::string_view n = item.name.view();
    if (n == "amp")
        return '&';
    if (n == "lt")
        return '<';
    if (n == "gt")
        return '>';
    problem(Log::PNC, __LINE__, "Uunsuported HTML special char [%.*s]", item.name.length(), item.name.data());
    return '?';
}

} // namespace Utils
