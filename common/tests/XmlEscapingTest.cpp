/*
 * Checks that XML unescaping undoes escaping and that escaped output is accepted by an independent
 * XML tool. Tables of literal strings fix the result of the attribute and text variants, including
 * NUL bytes and half-finished entities, and a round trip over the nonzero byte values follows. The
 * last test builds a whole document and passes it to xmllint through a temporary file, so it needs
 * a shell with that program installed.
 */
#include "XML/AttributesStorage.h"
#include "XML/Escaping.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using namespace std::string_literals;

// The attribute form replaces both kinds of quote, while the text form leaves them, since a quote
// cannot end element text. An entity already in the input is escaped again: &amp; becomes
// &amp;amp;.
TEST(XmlEscaping, EscapeForAttributesAndText)
{
    struct Case
    {
        std::string in, attribute, text;
    } cases[] = {
        {"a<b & c", "a&lt;b &amp; c", "a&lt;b &amp; c"},
        {"say \"hi\" it's", "say &quot;hi&quot; it&apos;s", "say \"hi\" it's"},
        {"<>&\"'", "&lt;&gt;&amp;&quot;&apos;", "&lt;&gt;&amp;\"'"},
        {"&amp;", "&amp;amp;", "&amp;amp;"},
        {"plain \xC3\xA9", "plain \xC3\xA9", "plain \xC3\xA9"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        // The leading bracket proves that the call appends and keeps what was there.
        std::string out = "[";
        XML::appendEscaped(out, c.in);
        EXPECT_EQ(out, "[" + c.attribute);
        EXPECT_EQ(XML::escape(c.in), c.attribute);
        out = "[";
        XML::appendEscaped(out, c.in.c_str());
        EXPECT_EQ(out, "[" + c.attribute);
        out = "[";
        XML::appendEscaped(out, Utils::EString(c.in));
        EXPECT_EQ(out, "[" + c.attribute);

        out = "[";
        XML::appendEscapedText(out, c.in);
        EXPECT_EQ(out, "[" + c.text);
        out = "[";
        XML::appendEscapedText(out, Utils::EString(c.in));
        EXPECT_EQ(out, "[" + c.text);
    }
}

TEST(XmlEscaping, StringsStopAtNulSlicesDoNot)
{
    // The s suffix keeps the embedded NUL, giving five characters; a plain literal would end at
    // it.
    const std::string withNul = "a<\0>b"s;
    std::string out;
    XML::appendEscaped(out, withNul);
    EXPECT_EQ(out, "a&lt;");
    out.clear();
    XML::appendEscapedText(out, withNul);
    EXPECT_EQ(out, "a&lt;");
    out.clear();
    XML::appendEscaped(out, Utils::EString(withNul));
    EXPECT_EQ(out, "a&lt;\0&gt;b"s);
    out.clear();
    XML::appendEscapedText(out, Utils::EString(withNul));
    EXPECT_EQ(out, "a&lt;\0&gt;b"s);
    out = "x";
    // A null pointer counts as empty input and appends nothing.
    XML::appendEscaped(out, static_cast<const char*>(nullptr));
    EXPECT_EQ(out, "x");
}

// Unescaping is a single pass: &amp;lt; gives &lt; and not a bare less-than sign. Numeric
// references, unknown names, other letter case and entities without their semicolon stay as they
// are.
TEST(XmlEscaping, Unescape)
{
    struct Case
    {
        std::string in, out;
    } cases[] = {
        {"&lt;&gt;&amp;", "<>&"},
        {"&quot;&apos;", "\"'"},
        {"a &lt; b", "a < b"},
        {"&LT;", "&LT;"},
        {"&#60;", "&#60;"},
        {"&lt", "&lt"},
        {"&quot", "&quot"},
        {"&", "&"},
        {"x&", "x&"},
        {"&&lt;", "&<"},
        {"&amp;lt;", "&lt;"},
        {"&unknown;", "&unknown;"},
        {"a\0&lt;"s, "a\0<"s},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(XML::unescape(c.in), c.out) << c.in;
        std::string out = "[";
        XML::appendUnescaped(out, c.in);
        EXPECT_EQ(out, "[" + c.out);
    }
}

TEST(XmlEscaping, UnescapeUndoesEscapeForEveryByte)
{
    std::string all;
    // Starts at 1 because escape() stops a std::string at the first NUL, which would cut off the
    // rest.
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    EXPECT_EQ(XML::unescape(XML::escape(all)), all);
    std::string text;
    XML::appendEscapedText(text, all);
    EXPECT_EQ(XML::unescape(text), all);
}

// Runs xmllint --noout on the document (from a temp file); its exit code.
int xmllint(const std::string& document)
{
    // mkstemp writes the chosen name over the X characters, so this must be a writable array.
    char path[] = "/tmp/xmltestXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return -1;
    close(fd);
    // The temporary stream is destroyed at the end of this statement, which flushes the file
    // before xmllint reads it.
    std::ofstream(path, std::ios::binary) << document;
    const std::string command =
        "timeout 20 xmllint --noout '"s + path + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    std::remove(path);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(XmlEscaping, GeneratedDocumentsAreWellFormed)
{
    // Includes "]]>", which XML forbids in element text unless its last character is escaped.
    const std::string nasty = "a<b & c > \"d\" 'e' &amp; &#60; \xC3\xA9 ]]> --";

    // The way frame writers build a document: escaped attributes in either
    // quote and escaped element text.
    XML::AttributesStorage attrs(1, "gen");
    attrs.set("a", nasty);
    attrs.set("b", "'");
    std::string doc = "<frame";
    attrs.write(doc);
    doc += " c=\"";
    XML::appendEscaped(doc, nasty);
    doc += "\"><text>";
    XML::appendEscapedText(doc, nasty);
    doc += "</text></frame>\n";
    EXPECT_EQ(xmllint(doc), 0) << doc;

    // The check itself catches what escaping prevents.
    EXPECT_NE(xmllint("<frame a='" + nasty + "'/>\n"), 0);
    EXPECT_NE(xmllint("<frame>" + nasty + "</frame>\n"), 0);
}

} // namespace
