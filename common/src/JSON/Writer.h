#pragma once
// JSON::Writer: compact JSON written straight into a std::string, one writer
// per open container, kept on the caller's stack. Nothing is built in
// between and no white space is written.
//
//   std::string out = "{";
//   JSON::Writer w(out);
//   w.key("type"); out += "\"audio\"";
//   {
//       JSON::Writer inner = JSON::Writer::beginObject(w); // appends "{"
//       ...
//   } // inner appends "}"
//   w.close();
//
// Thread: the caller's. Ownership: the output string belongs to the caller;
// all writers of one document share it.

#include "Utils/EString.h"

#include <cstddef>
#include <string>

namespace JSON {

// Appends the escaped form of text, without quotes: the quote and the
// backslash get a backslash, \b \t \n \f \r stand for their controls, other
// bytes below 0x20 become \u00xx (lower case); well-formed UTF-8 passes
// unchanged, and each ill-formed piece becomes one U+FFFD
// (Utils::appendWellFormedUtf8), so that the JSON text is UTF-8 (RFC 8259,
// section 8.1) whatever bytes the text holds: strict readers would refuse
// the whole document.
void appendEscaped(std::string& out, const Utils::EString& text);
// The same for size bytes at data.
void appendEscaped(std::string& out, const char* data, size_t size);

class PrettyWriter;

class Writer
{
public:
    enum Kind : char { ObjectKind = '}', ArrayKind = ']' };

    // A writer for a container whose opening bracket the caller appended.
    explicit Writer(std::string& output, Kind kind = ObjectKind) noexcept
        : m_output(&output), m_kind(kind)
    {
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    // Closes a writer that is still open, also when an exception passes.
    ~Writer() { close(); }

    // Opens an object element of parent: a comma unless parent is at its
    // first entry, then "{". The returned writer closes it.
    static Writer beginObject(Writer& parent);
    // Opens a pretty-printed object element of a pretty parent.
    static PrettyWriter beginPretty(PrettyWriter& parent, bool newLine);

    // Starts a member: a comma unless first, then the quoted, escaped name
    // and a colon. The caller appends the value.
    void key(const Utils::EString& name);
    // Starts an element: a comma unless first.
    void separate()
    {
        if (m_first)
            m_first = false;
        else
            m_output->push_back(',');
    }
    // Appends the closing bracket once.
    void close()
    {
        if (!m_closed) {
            m_closed = true;
            m_output->push_back(static_cast<char>(m_kind));
        }
    }

    std::string& output() const noexcept { return *m_output; }
    bool first() const noexcept { return m_first; }
    bool closed() const noexcept { return m_closed; }

private:
    std::string* m_output;
    bool m_closed = false;
    bool m_first = true;
    Kind m_kind;
};

// The pretty form of an object writer: members on lines of their own,
// indented by four spaces a level, lines ending in CR LF.
class PrettyWriter
{
public:
    // A writer for a top-level object; the caller appended "{" and CR LF.
    explicit PrettyWriter(std::string& output) noexcept : m_output(&output) {}
    PrettyWriter(const PrettyWriter&) = delete;
    PrettyWriter& operator=(const PrettyWriter&) = delete;
    ~PrettyWriter() { close(); }

    // Starts a member on a line of its own; the caller appends the value.
    void key(const Utils::EString& name);
    // Ends the object on a line of its own.
    void close();

    std::string& output() const noexcept { return *m_output; }

private:
    friend class Writer;
    PrettyWriter(std::string& output, std::string indentation) noexcept
        : m_output(&output), m_indentation(std::move(indentation))
    {
    }

    std::string* m_output;
    std::string m_indentation; // where this object's brackets stand
    bool m_closed = false;
    bool m_first = true;
};

} // namespace JSON
