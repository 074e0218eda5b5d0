#include "MarkdownUtils/MarkdownUtils.h"

#include "DVL/UI/Chats/Markup.h"
#include "Log/Log.h"
#include "Utils/EString.h"

#include <cstring>

namespace MarkdownUtils {

namespace {

using DVL::UI::StyledText;

bool isLineBreak(char c) noexcept { return c == '\n' || c == '\r'; }
bool isBlank(char c) noexcept { return c == ' ' || c == '\t'; }
bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// The bytes the scans of this thread's conversions have passed over (see
// scannedBytes). Every loop that walks the input adds its distance once, when
// it stops.
thread_local size_t t_scanned = 0;

void scanned(const char* from, const char* to) noexcept { t_scanned += static_cast<size_t>(to - from); }

// Whether [p, end) begins with the text.
bool startsWith(const char* p, const char* end, std::string_view text) noexcept
{
    return static_cast<size_t>(end - p) >= text.size() && std::memcmp(p, text.data(), text.size()) == 0;
}

const char* skipBlanks(const char* p, const char* end) noexcept
{
    const char* start = p;
    while (p < end && isBlank(*p))
        ++p;
    scanned(start, p);
    return p;
}

// Past one line break at p (a CR LF or LF CR pair counts as one).
const char* skipLineBreak(const char* p, const char* end) noexcept
{
    if (p >= end || !isLineBreak(*p))
        return p;
    if (p + 1 < end && isLineBreak(p[1]) && p[1] != p[0])
        return p + 2;
    return p + 1;
}

// The first line break at or after p, or end.
const char* lineEnd(const char* p, const char* end) noexcept
{
    const char* start = p;
    while (p < end && !isLineBreak(*p))
        ++p;
    scanned(start, p);
    return p;
}

// Past the indent at p when the text there begins with exactly its
// characters; p otherwise. The comparison stops at the first difference, so
// it reads no further than the line (an indent holds only blanks).
const char* skipIndent(const char* p, const char* end, std::string_view indent) noexcept
{
    const char* q = p;
    for (const char c : indent) {
        if (q == end || *q != c)
            break;
        ++q;
    }
    scanned(p, q);
    return static_cast<size_t>(q - p) == indent.size() ? q : p;
}

int32_t offsetOf(const StyledText& out) noexcept { return static_cast<int32_t>(out.text().size()); }

// The end of a label that starts at p: the position of its last character,
// and how many marker characters follow it (4: "**: " or ":** ", 3: "**:"
// or ":**" right before a line break); null when the line has none.
const char* labelEnd(const char* p, const char* end, int& markers) noexcept
{
    const char* start = p;
    const char* last = nullptr;
    for (; p < end && !isLineBreak(*p); ++p) {
        const char* next = p + 1;
        if (startsWith(next, end, "**: ") || startsWith(next, end, ":** ")) {
            markers = 4;
            last = p;
            break;
        }
        if (startsWith(next, end, "**:") || startsWith(next, end, ":**")) {
            if (next + 3 < end && isLineBreak(next[3])) {
                markers = 3;
                last = p;
            }
            break;
        }
    }
    scanned(start, p);
    return last;
}

// The conversion of one text: a cursor and the pending start, the first
// input byte not yet copied to the output.
class Converter
{
public:
    Converter(StyledText& out, std::string_view text)
        : m_out(out), m_cursor{text.data(), text.data() + text.size(), 0}, m_pending(text.data())
    {
    }

    void run()
    {
        while (m_cursor.pos < m_cursor.end) {
            lineStart();
            inlineMarks();
            lineBreaks();
        }
        copyPending(m_cursor.end);
    }

private:
    // Copies the input from the pending start up to p.
    void copyPending(const char* p)
    {
        if (p > m_pending)
            m_out.text().append(m_pending, static_cast<size_t>(p - m_pending));
        m_pending = p;
    }
    // Drops the input up to p (a mark that is not copied).
    void dropTo(const char* p) noexcept { m_pending = m_cursor.pos = p; }

    // A style record at the end of the output (with a value for links and
    // code).
    void mark(uint16_t tag)
    {
        m_out.addStyle(tag, offsetOf(m_out));
        m_marked = m_out.text().size();
    }
    void mark(uint16_t tag, std::string_view value)
    {
        // A refusal stays in the request's error(): it is not sent then.
        (void)m_out.addStyleValue(tag, offsetOf(m_out),
                                  Utils::EString(value.data(), static_cast<int32_t>(value.size())));
        m_marked = m_out.text().size();
    }
    // A span of the tag around text appended at the end of the output.
    void appendSpan(uint16_t tag, const char* text, size_t length)
    {
        mark(tag);
        m_out.text().append(text, length);
        mark(DVL::UI::StyleClose);
    }

    // Steps 1 to 4: labels, headings and code fences at the start of a line.
    // The cursor is left where the line's inline marks are to be read.
    void lineStart()
    {
        const char* start = m_cursor.pos;
        const char* end = m_cursor.end;
        if (startsWith(start, end, "- **") || isDigit(*start)) {
            copyPending(start);
            m_cursor.labelMode = scanLabel(m_cursor, m_out) ? 1 : 2;
            if (m_cursor.labelMode == 1)
                labelWritten();
            return;
        }
        m_cursor.labelMode = 0;
        const char* first = skipBlanks(start, end);
        if (first < end && *first == '#')
            heading(start, first);
        else if (startsWith(first, end, "```"))
            codeBlock(start, first);
    }

    // Step 3, at the first '#' of a line that begins at start.
    void heading(const char* start, const char* hashes)
    {
        const char* end = m_cursor.end;
        const char* title = hashes;
        while (title < end && *title == '#')
            ++title;
        scanned(hashes, title);
        const char* digit = skipBlanks(title, end);
        copyPending(start);
        if (digit < end && isDigit(*digit)) {
            Cursor label{digit, end, 0};
            if (scanLabel(label, m_out)) {
                m_cursor.pos = label.pos;
                labelWritten();
                return;
            }
        }
        mark(DVL::UI::StyleBold);
        const char* p = title;
        bool marked = false;
        while (p < end && !isLineBreak(*p)) {
            if (startsWith(p, end, "**")) {
                const bool endsAtColon = marked && p > title && p[-1] == ':';
                marked = !marked;
                p += 2;
                if (endsAtColon)
                    break;
                // The character after a marker is taken untested.
                if (p < end && !isLineBreak(*p))
                    m_out.text().push_back(*p++);
                continue;
            }
            if (*p == ':' && !marked)
                break;
            m_out.text().push_back(*p++);
        }
        scanned(title, p);
        mark(DVL::UI::StyleClose);
        dropTo(p);
    }

    // A label heading was written (its span, then a line feed); the input
    // goes on at the cursor.
    void labelWritten() noexcept
    {
        m_marked = m_out.text().size() - 1;
        m_pending = m_cursor.pos;
    }

    // Step 4, at the first backquote of a line that begins at start. Without
    // a closing fence nothing is converted.
    void codeBlock(const char* start, const char* fence)
    {
        const char* end = m_cursor.end;
        const std::string_view indent(start, static_cast<size_t>(fence - start));
        LOG(Log::DBG, "PREFIX: %u", static_cast<unsigned>(indent.size()));
        const char* language = fence + 3;
        const char* p = language;
        while (p < end && !isBlank(*p) && !isLineBreak(*p))
            ++p;
        scanned(language, p);
        const std::string_view word(language, static_cast<size_t>(p - language));
        p = skipLineBreak(skipBlanks(p, end), end);
        std::string code;
        const char* closing = nullptr;
        for (bool first = true;; first = false) {
            p = skipIndent(p, end, indent);
            if (!first) {
                const char* mark = skipBlanks(p, end);
                if (startsWith(mark, end, "```")) {
                    closing = mark;
                    break;
                }
            }
            const char* eol = lineEnd(p, end);
            const char* next = skipLineBreak(eol, end);
            code.append(p, static_cast<size_t>(next - p));
            if (eol == end)
                return; // no closing fence: a plain line
            p = next;
        }
        trimLineBreak(code, false);
        copyPending(start);
        // The text of earlier spans stays whole.
        trimLineBreak(m_out.text(), true, m_marked);
        mark(DVL::UI::StyleCode, word);
        m_out.text().append(code);
        mark(DVL::UI::StyleClose);
        const char* after = closing + 3;
        const char* rest = skipBlanks(after, end);
        const char* next = skipLineBreak(rest, end);
        if (rest < end && isLineBreak(*rest) && next < end && isLineBreak(*next))
            dropTo(next);
        else
            dropTo(after);
    }

    // Step 5: bold and links up to the end of the line.
    void inlineMarks()
    {
        const char* end = m_cursor.end;
        const char* eol = lineEnd(m_cursor.pos, end);
        const char* p = m_cursor.pos;
        scanned(p, eol);
        m_paren = p;
        while (p < eol) {
            if (startsWith(p, eol, "**")) {
                const char* inner = p + 2;
                const char* close = inner;
                while (close < eol && !startsWith(close, eol, "**"))
                    ++close;
                scanned(inner, close);
                if (close < eol) {
                    copyPending(p);
                    appendSpan(DVL::UI::StyleBold, inner, static_cast<size_t>(close - inner));
                    p = m_pending = close + 2;
                    continue;
                }
            } else if (*p == '[') {
                if (const char* after = link(p, eol)) {
                    p = after;
                    continue;
                }
            }
            ++p;
        }
        m_cursor.pos = eol;
    }

    // A link at the opening bracket: converted, and the position after its
    // closing parenthesis; null when it is no link.
    const char* link(const char* open, const char* eol)
    {
        const char* text = open + 1;
        const char* close = text;
        while (close < eol && *close != ']' && *close != '[')
            ++close;
        scanned(text, close);
        if (close == text || close + 1 >= eol || *close != ']' || close[1] != '(')
            return nullptr;
        const char* url = close + 2;
        // The url runs to the first closing parenthesis. The urls tried on a
        // line only move forward: while the last search stopped at or after
        // this url, its result holds, else the search starts at the url. So
        // each byte of the line is searched once, however many links begin
        // on it.
        if (m_paren < url) {
            m_paren = url;
            while (m_paren < eol && *m_paren != ')')
                ++m_paren;
            scanned(url, m_paren);
        }
        const char* urlEnd = m_paren;
        const Utils::EString target(url, static_cast<int32_t>(urlEnd - url));
        if (urlEnd == eol || target.empty() || !target.startsWithNoCase("http"))
            return nullptr;
        copyPending(open);
        mark(DVL::UI::StyleLink, target.view());
        m_out.text().append(text, static_cast<size_t>(close - text));
        mark(DVL::UI::StyleClose);
        return m_pending = urlEnd + 1;
    }

    // Step 6: the line break and the blank lines after it are copied; the
    // next line starts after the last of them.
    void lineBreaks()
    {
        const char* end = m_cursor.end;
        const char* p = m_cursor.pos;
        if (p >= end)
            return;
        p = skipLineBreak(p, end);
        for (;;) {
            const char* q = skipBlanks(p, end);
            if (q == end) {
                p = q;
                break;
            }
            if (!isLineBreak(*q))
                break;
            p = skipLineBreak(q, end);
        }
        copyPending(p);
        m_cursor.pos = p;
    }

    StyledText& m_out;
    Cursor m_cursor;
    const char* m_pending;
    // On the line of inlineMarks: the first closing parenthesis (or the
    // line's end) at or after the url of the last link tried.
    const char* m_paren = nullptr;
    // The output's length at its last style record: what lies before belongs
    // to spans and is never trimmed.
    size_t m_marked = 0;
};

} // namespace

bool scanLabel(Cursor& cursor, StyledText& request)
{
    if (cursor.labelMode == 2)
        return false;
    const char* start = cursor.pos;
    const char* end = cursor.end;
    const char* label;
    const char* prefixEnd = start;
    if (start < end && isDigit(*start)) {
        const char* p = start;
        while (p < end && isDigit(*p))
            ++p;
        scanned(start, p);
        if (p < end && *p == '.')
            ++p;
        p = skipBlanks(p, end);
        if (!startsWith(p, end, "**"))
            return false;
        prefixEnd = p;
        label = p + 2;
    } else if (startsWith(start, end, "- **")) {
        label = start + 4;
    } else {
        return false;
    }
    int markers = 0;
    const char* last = labelEnd(label, end, markers);
    if (!last)
        return false;
    const char* next = last + 1 + markers;
    if (markers == 4) {
        if (cursor.labelMode == 0) {
            // The label's line ends, and a blank line follows it.
            const char* eol = lineEnd(next, end);
            if (eol == end)
                return false;
            const char* blank = skipBlanks(skipLineBreak(eol, end), end);
            if (blank == end || !isLineBreak(*blank))
                return false;
        }
    } else {
        const char* breaks = next;
        while (next < end && isLineBreak(*next))
            ++next;
        const char* ahead = next;
        while (ahead < end && (isBlank(*ahead) || isLineBreak(*ahead)))
            ++ahead;
        scanned(breaks, ahead);
        if (ahead < end && (*ahead == '`' || *ahead == '#'))
            return false;
    }
    request.addStyle(DVL::UI::StyleH3, offsetOf(request));
    request.text().append(start, static_cast<size_t>(prefixEnd - start));
    request.text().append(label, static_cast<size_t>(last + 1 - label));
    request.addStyle(DVL::UI::StyleClose, offsetOf(request));
    request.text().push_back('\n');
    cursor.pos = next;
    return true;
}

void trimLineBreak(std::string& text, bool keepOne, size_t floor)
{
    const size_t n = text.size();
    if (n <= floor || !isLineBreak(text[n - 1]))
        return;
    const bool pair = n >= 2 && n - 2 >= floor && isLineBreak(text[n - 2]) && text[n - 2] != text[n - 1];
    const size_t before = n - (pair ? 2 : 1);
    if (keepOne && before != 0 && !isLineBreak(text[before - 1]))
        return;
    // Cut, never grow: resize would bring in its growing path, on which GCC 12
    // sees a copy that may overlap (-Wrestrict) in optimised builds.
    text.erase(before);
}

size_t scannedBytes() noexcept { return t_scanned; }

void convert(StyledText& request, std::string_view text)
{
    request.text().reserve(request.text().size() + text.size());
    Converter(request, text).run();
}

} // namespace MarkdownUtils
