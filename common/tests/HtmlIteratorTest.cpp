/*
 * Checks how HtmlIterator cuts a text into tags, character references and the plain runs between
 * them. walk() calls next() until the end of the text and rebuilds a normalised string, which the
 * first test compares with a table of inputs. The second test reads attributes and decoded
 * references directly from the iterator. The HtmlLog fixture captures log lines to see what is
 * reported for malformed items, missing attributes and unknown references.
 */
#include "Utils/HtmlIterator.h"
#include "Log/Log.h"
#include "support/LogCapture.h"
#include "support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Utils::HtmlIterator;

// Renders the walk: text between items in single quotes, then the items
// with their attributes in a normalised form.
std::string walk(const std::string& text)
{
    HtmlIterator it{Utils::EString(text)};
    std::string out;
    // Holds the end of the previous item, so a gap up to the next itemStart is plain text.
    const char* from = it.cursor;
    // Bounded, so an iterator that stops advancing ends in the failure below the loop instead of
    // hanging the test run.
    for (int guard = 0; guard < 100; ++guard) {
        const auto& item = it.next();
        if (item.itemStart != from)
            out += "'" + std::string(from, item.itemStart) + "'";
        if (item.kind == HtmlIterator::EndOfText) {
            // The end is compared by address: the iterator has to work on the caller's bytes, not
            // on a copy of them.
            EXPECT_EQ(item.itemStart, text.data() + text.size());
            EXPECT_TRUE(item.name.empty());
            return out;
        }
        if (item.kind == HtmlIterator::CharacterReference) {
            out += "&" + item.name.toString() + ";";
        } else {
            out += item.kind == HtmlIterator::EndTag ? "</" : "<";
            out += item.name.toString();
            for (const auto& a : item.attributes) {
                out += " " + a.name.toString();
                // A null data pointer marks an attribute without "=", while x="" gives an empty
                // value that is not null. The first prints as a bare name, the second as x="".
                if (a.value.data())
                    out += "=\"" + a.value.toString() + "\"";
            }
            out += item.kind == HtmlIterator::EmptyElementTag ? "/>" : ">";
        }
        from = it.cursor;
    }
    ADD_FAILURE() << "no end";
    return out;
}

struct Case
{
    const char* text;
    const char* walked;
};

TEST(HtmlIterator, Walk)
{
    const Case cases[] = {
        {"", ""},
        {"plain text", "'plain text'"},
        {"<a href=\"x\">&gt;</a>", "<a href=\"x\">&gt;</a>"},
        {"<b>bold</b> and <i>it</i>", "<b>'bold'</b>' and '<i>'it'</i>"},
        {"<a href=\"x y\" title='1\"2' data=v>", "<a href=\"x y\" title=\"1\"2\" data=\"v\">"},
        {"<input disabled checked = yes >", "<input disabled checked=\"yes\">"},
        {"<a x= \"\">", "<a x=\"\">"},
        {"< br / >x", "<br/>'x'"},
        {"<a href=x/>", "<a href=\"x\"/>"},
        {"</ b >", "</b>"},
        {"\t<p\r\nclass=c\n>", "'\t'<p class=\"c\">"},
        {"a &amp; b&lt;&gt;", "'a '&amp;' b'&lt;&gt;"},
        // Malformed items stay in the text; scanning goes on where they stopped.
        {"x &amp y", "'x &amp y'"},       // no ";": the rest of the text
        {"a < b", "'a < b'"},              // start tag cut by the end of the text
        {"a <", "'a <'"},                  // nothing after "<"
        {"a < \r\n", "'a < \r\n'"},
        {"</a b>c", "'</a b>c'"},          // name, space and no ">"
        {"</a", "'</a'"},
        {"<a / b><i>", "'<a / b>'<i>"},    // "/" without ">"
        {"<a href=\"open>text", "'<a href=\"open>text'"},
        {"<a href=", "'<a href='"},
        {"<a href", "'<a href'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(walk(c.text), c.walked) << c.text;
}

TEST(HtmlIterator, AttributeLookupAndSpecialChars)
{
    const std::string text = "<a x=1 X=2 x=3 flag>&amp;&lt;&gt;&nbsp;";
    HtmlIterator it{Utils::EString(text)};
    ASSERT_EQ(it.next().kind, HtmlIterator::StartTag);
    EXPECT_EQ(it.attribute("x").view(), "1"); // first of that exact name
    EXPECT_EQ(it.attribute("X").view(), "2");
    // A flag without a value and an unknown name both read as empty, so this lookup alone does not
    // tell them apart.
    EXPECT_TRUE(it.attribute("flag").empty());
    EXPECT_TRUE(it.attribute("missing").empty());
    EXPECT_TRUE(it.attribute("fla").empty());

    std::string chars;
    // The call that ends the loop has already read EndOfText, which is why the item can be checked
    // after it without another next().
    while (it.next().kind == HtmlIterator::CharacterReference)
        chars += it.specialChar();
    EXPECT_EQ(chars, "&<>?");
    EXPECT_EQ(it.item.kind, HtmlIterator::EndOfText);
    EXPECT_EQ(it.next().kind, HtmlIterator::EndOfText); // and stays there
}

class HtmlLog : public support::LoggerFixture
{
};

TEST_F(HtmlLog, BadItemsMissingAttributesAndUnknownReferences)
{
    support::StringHandler handler(Log::PNC | Log::FLT | Log::WRN);
    add(handler);
    // Only the log matters here, so the rendered strings are dropped. The order of the texts gives
    // the first five expected lines.
    for (const char* text : {"x &amp y", "a < b", "a <", "</a b>c", "<a href=\"0123456789abcdef"})
        walk(text);
    const std::string tag = "<a x=1>&nbsp;";
    // The text is a named string because the iterator points into it until the last call.
    HtmlIterator it{Utils::EString(tag)};
    // Reads the start tag, so that attribute() has a tag to search. The next() further down moves
    // on to the reference.
    it.next();
    (void)it.attribute("y");
    it.next();
    EXPECT_EQ(it.specialChar(), '?');

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"FLT", "Bad HTML special char near [&amp y]"},
        {"FLT", "Bad HTML start tag near [< b]"},
        {"FLT", "Bad HTML start tag sequence near [<]"},
        {"FLT", "Bad HTML end tag near [</a b>c]"},
        {"FLT", "Bad HTML start tag near [<a href=\"0123456]"}, // at most 16 bytes
        {"PNC", "Attribute [y] for HTML tag [a] not found"},
        {"PNC", "Uunsuported HTML special char [nbsp]"},
    };
    const auto lines = handler.lines();
    ASSERT_EQ(lines.size(), expected.size()) << handler.text();
    for (size_t i = 0; i < lines.size(); ++i) {
        // Level and source are matched inside the line and the message at its end, so whatever
        // stands before the level is not compared.
        EXPECT_NE(lines[i].find("] [" + expected[i].first + "] [HtmlIterat"), std::string::npos) << lines[i];
        EXPECT_TRUE(lines[i].ends_with("] " + expected[i].second)) << lines[i];
    }
}

} // namespace
