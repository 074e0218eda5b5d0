#include "JSON/Writer.h"

#include "Utils/unicode.h"

namespace JSON {

namespace {

// For every byte: 0 when it passes unchanged, 'x' for the first byte of a
// multi-byte sequence (or of a piece that is none), otherwise the letter of
// its short escape, or 'u' for the \u00xx form.
struct EscapeTable
{
    char code[256] = {};

    constexpr EscapeTable()
    {
        for (int c = 0; c < 0x20; ++c)
            code[c] = 'u';
        for (int c = 0x80; c < 0x100; ++c)
            code[c] = 'x';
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

constexpr char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD in UTF-8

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
    const char* p = data;
    const char* const end = p + size;
    const char* run = p; // the bytes from here on go out as they are
    while (p != end) {
        const auto c = static_cast<unsigned char>(*p);
        const char code = kEscape.code[c];
        if (code == 0) {
            ++p;
            continue;
        }
        int32_t length = 1;
        if (code == 'x') {
            length = Utils::wellFormedUtf8Length(p, static_cast<size_t>(end - p));
            if (length > 0) {
                p += length;
                continue;
            }
            length = -length;
        }
        out.append(run, static_cast<size_t>(p - run));
        p += length;
        run = p;
        if (code == 'x') {
            out.append(kReplacement, sizeof kReplacement - 1);
        } else if (code == 'u') {
            static constexpr char hex[] = "0123456789abcdef";
            const char seq[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.append(seq, sizeof seq);
        } else {
            const char seq[2] = {'\\', code};
            out.append(seq, sizeof seq);
        }
    }
    out.append(run, static_cast<size_t>(end - run));
}

Writer Writer::beginObject(Writer& parent)
{
    parent.separate();
    parent.m_output->push_back('{');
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
    return PrettyWriter(out, parent.m_indentation + kIndentStep);
}

void PrettyWriter::key(const Utils::EString& name)
{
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
    if (m_closed)
        return;
    m_closed = true;
    m_output->append("\r\n").append(m_indentation).push_back('}');
}

} // namespace JSON
