/*
 * Appends JSON text directly to a shared output string, in a compact and an indented form. Both
 * pass member names through appendEscaped, which copies unescaped runs whole and looks up each
 * byte in a table built at compile time. A writer's m_first decides whether a comma is due, so
 * members and elements must be started through the writer before their values are appended.
 */
#include "JSON/Writer.h"

#include "Utils/unicode.h"

namespace JSON {

namespace {

// For every byte: 0 when it passes unchanged (UTF-8 checks aside), otherwise
// the letter of its short escape, or 'u' for the \u00xx form.
struct EscapeTable
{
    char code[256] = {};

    constexpr EscapeTable()
    {
        // All control bytes get the long form first; the assignments below then override those
        // with a short escape.
        for (int c = 0; c < 0x20; ++c)
            code[c] = 'u';
        code[int('\b')] = 'b';
        code[int('\t')] = 't';
        code[int('\n')] = 'n';
        code[int('\f')] = 'f';
        code[int('\r')] = 'r';
        code[int('"')] = '"';
        code[int('\\')] = '\\';
    }
};

constexpr EscapeTable kEscape;

const std::string kIndentStep = "    ";

} // namespace

void appendEscaped(std::string& out, const Utils::EString& text)
{
    if (text.length() > 0)
        appendEscaped(out, text.data(), static_cast<size_t>(text.length()));
}

void appendEscaped(std::string& out, const char* data, size_t size)
{
    if (size == 0)
        return;
    out.reserve(out.size() + size + 2);
    const char* const end = data + size;
    const char* run = data; // the bytes from here on need no escape
    for (const char* p = data; p != end; ++p) {
        // Unsigned, so that bytes from 0x80 up index the table's upper half instead of going
        // negative.
        const auto c = static_cast<unsigned char>(*p);
        const char code = kEscape.code[c];
        if (code == 0)
            continue;
        // Escaped bytes are ASCII: the runs between them are whole pieces.
        Utils::appendWellFormedUtf8(out, run, static_cast<size_t>(p - run));
        run = p + 1;
        if (code == 'u') {
            static constexpr char hex[] = "0123456789abcdef";
            const char seq[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.append(seq, sizeof seq);
        } else {
            const char seq[2] = {'\\', code};
            out.append(seq, sizeof seq);
        }
    }
    // The tail after the last escape; for a"b the loop wrote a and \" and this adds b.
    Utils::appendWellFormedUtf8(out, run, static_cast<size_t>(end - run));
}

Writer Writer::beginObject(Writer& parent)
{
    parent.separate();
    parent.m_output->push_back('{');
    // Constructed directly in the caller's object, so the closing bracket is written once, by that
    // object.
    return Writer(*parent.m_output, ObjectKind);
}

void Writer::key(const Utils::EString& name)
{
    if (m_first) {
        m_first = false;
        m_output->push_back('"');
    } else {
        m_output->append(",\"", 2);
    }
    appendEscaped(*m_output, name);
    m_output->append("\":", 2);
}

PrettyWriter Writer::beginPretty(PrettyWriter& parent, bool newLine)
{
    std::string& out = *parent.m_output;
    if (parent.m_first) {
        parent.m_first = false;
        if (newLine)
            out.append("\r\n").append(parent.m_indentation).append(kIndentStep);
    } else {
        out.push_back(',');
        if (newLine)
            out.append("\r\n").append(parent.m_indentation).append(kIndentStep);
        else
            out.push_back(' ');
    }
    out.append("{\r\n");
    // The child's brackets stand one step deeper than the parent's, whether or not newLine was
    // set.
    return PrettyWriter(out, parent.m_indentation + kIndentStep);
}

void PrettyWriter::key(const Utils::EString& name)
{
    // The first member needs no line break, since the opening brace was already followed by one.
    if (m_first)
        m_first = false;
    else
        m_output->append(",\r\n");
    m_output->append(m_indentation).append(kIndentStep).push_back('"');
    appendEscaped(*m_output, name);
    m_output->append("\": ");
}

void PrettyWriter::close()
{
    // The destructor calls this too, so an explicit close must not lead to a second brace.
    if (m_closed)
        return;
    m_closed = true;
    m_output->append("\r\n").append(m_indentation).push_back('}');
}

} // namespace JSON
