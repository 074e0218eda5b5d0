// The Markdown conversion of send-message texts of format 3, shown as the
// text with its spans in place: <b>..</> bold, <h3>..</> a label heading,
// <a URL>..</> a link, <code LANG>..</> a code span.
#include "MarkdownUtils/MarkdownUtils.h"

#include "DVL/UI/Chats/Markup.h"
#include "Utils/LittleEndian.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The text with a marker where each style record stands.
std::string render(const DVL::UI::StyledText& out)
{
    std::string shown;
    size_t copied = 0;
    const char* p = out.styles().data();
    const uint32_t size = out.styles().size();
    for (uint32_t at = 0; at < size;) {
        const auto recordSize = Utils::loadLE<uint16_t>(p + at);
        const auto tag = Utils::loadLE<uint16_t>(p + at + 2);
        const auto offset = static_cast<size_t>(Utils::loadLE<int32_t>(p + at + 4));
        shown.append(out.text(), copied, offset - copied);
        copied = offset;
        const std::string value(p + at + DVL::UI::kValueStyleHeader,
                                recordSize > DVL::UI::kValueStyleHeader ? recordSize - DVL::UI::kValueStyleHeader : 0);
        switch (tag) {
        case DVL::UI::StyleClose: shown += "</>"; break;
        case DVL::UI::StyleBold: shown += "<b>"; break;
        case DVL::UI::StyleH3: shown += "<h3>"; break;
        case DVL::UI::StyleLink: shown += "<a " + value + ">"; break;
        case DVL::UI::StyleCode: shown += value.empty() ? "<code>" : "<code " + value + ">"; break;
        default: shown += "<?" + std::to_string(tag) + ">"; break;
        }
        at += recordSize;
    }
    return shown + out.text().substr(copied);
}

std::string converted(const std::string& markdown)
{
    DVL::UI::StyledText out;
    MarkdownUtils::convert(out, markdown);
    EXPECT_FALSE(out.hasError()) << markdown;
    return render(out);
}

struct Case
{
    const char* name;
    const char* markdown;
    const char* shown;
};

const Case kCases[] = {
    // # headings
    {"a heading: bold with the blank after #", "# Title", "<b> Title</>"},
    {"a colon ends the heading", "# Title: more words", "<b> Title</>: more words"},
    {"a colon inside ** stays in it", "### **Note:** rest", "<b> Note:</> rest"},
    {"the character after ** is taken untested", "# **:x** y: z", "<b> :x y</>: z"},
    {"a single * stays", "# a*b: c", "<b> a*b</>: c"},
    {"only #", "#", "<b></>"},
    {"blanks before # are dropped", "  ## T\nx", "<b> T</>\nx"},
    {"a line break ends it (CR LF kept)", "# T\r\nx", "<b> T</>\r\nx"},
    {"a numbered label after #", "# 2. **Step:** go\n\nx", "<h3>2. Step</>\ngo\n\nx"},
    // label lines
    {"a numbered label with a blank line after it", "1. **Name:** value\n\nnext", "<h3>1. Name</>\nvalue\n\nnext"},
    {"without the blank line: only its bold", "1. **Name:** value\nnext", "1. <b>Name:</> value\nnext"},
    {"a list label", "- **Owner:** Ada\n \nx", "<h3>Owner</>\nAda\n \nx"},
    {"labels in a row need no blank line after the first",
     "1. **A:** x\n\n2. **B:** y\n3. **C:** z", "<h3>1. A</>\nx\n\n<h3>2. B</>\ny\n<h3>3. C</>\nz"},
    {"after a failed label, the next one fails at once", "1. **A:** x\n2. **B:** y\n\nz",
     "1. <b>A:</> x\n2. <b>B:</> y\n\nz"},
    {"a label that ends its line takes the next line", "- **Owner:**\n\nAlice\nrest", "<h3>Owner</>\nAlice\nrest"},
    {"not before a fence", "- **Code:**\n```\nx\n```", "- <b>Code:</>\n<code>x</>"},
    {"not before a heading", "1 **T:**\n  # H", "1 <b>T:</>\n<b> H</>"},
    {"the end of the input ends the look-ahead", "- **End:**\n", "<h3>End</>\n"},
    {"markers at the end of the input", "- **End:**", "- <b>End:</>"},
    {"no stars after the number", "12. Note: x\n\ny", "12. Note: x\n\ny"},
    {"a label holds stars and colons", "1. **a:*b**: c\n\nd", "<h3>1. a:*b</>\nc\n\nd"},
    // code fences
    {"a fence with its language", "Say:\n```js\nlet a;\nlet b;\n```\nend", "Say:\n<code js>let a;\nlet b;</>\nend"},
    {"no closing fence: nothing converted", "```js\ncode **b**\nmore", "```js\ncode <b>b</>\nmore"},
    {"another indent still closes, blank lines stay", "  ```py\n  a\n\n  b\n    ```\n",
     "<code py>a\n\nb</>\n"},
    {"a fence right after a fence is code", "```\n```\nx\n```", "<code>```\nx</>"},
    {"a blank line before the fence is one line break", "intro\n\n```\nc\n```\n\nafter", "intro\n<code>c</>\nafter"},
    {"text after the closing fence", "```\nc\n``` tail", "<code>c</> tail"},
    {"text on the fence line is code", "```sh  ls -l\n```", "<code sh>ls -l</>"},
    {"the line break before a fence never cuts into a span", "```\n\n\r\r```\n```\ny\n```",
     "<code>\n\r</><code>y</>"},
    // inline
    {"bold", "a **b** c **** d", "a <b>b</> c <b></> d"},
    {"bold needs its end on the line", "**a\nb**", "**a\nb**"},
    {"links to web addresses in any case", "[web](HTTP://x.y/z) [s](https://a)", "<a HTTP://x.y/z>web</> <a https://a>s</>"},
    {"other links stay", "[ftp](ftp://x) [](http://x) [a]() [a] (http://x)",
     "[ftp](ftp://x) [](http://x) [a]() [a] (http://x)"},
    {"a bracket in the link text", "[a [b](http://x)", "[a <a http://x>b</>"},
    {"the url ends at the first parenthesis", "[a](http://x(1)) z", "<a http://x(1>a</>) z"},
    {"plain text byte for byte", "Hello,\r\nworld *not* bold \t\n\n  end\n\r", "Hello,\r\nworld *not* bold \t\n\n  end\n\r"},
    {"blank lines between", "a\n  \n\t\nb", "a\n  \n\t\nb"},
    {"empty", "", ""},
};

TEST(Markdown, Conversions)
{
    for (const Case& c : kCases)
        EXPECT_EQ(converted(c.markdown), c.shown) << c.name << "\n" << c.markdown;
}

// What CommonMark makes of these (its own documented examples for strong emphasis,
// links, fenced code with an info string and paragraphs) is what the
// converter makes of them: the same text and the same spans.
TEST(Markdown, AgreesWithCommonMarkOnItsSubset)
{
    const std::pair<const char*, const char*> cases[] = {
        {"**foo bar**", "<b>foo bar</>"},
        {"foo**bar**", "foo<b>bar</>"},
        {"[link](https://commonmark.org)", "<a https://commonmark.org>link</>"},
        {"```ruby\ndef foo(x)\n  return 3\nend\n```", "<code ruby>def foo(x)\n  return 3\nend</>"},
        {"aaa\nbbb\n\nccc", "aaa\nbbb\n\nccc"},
        {"```\n<\n >\n```", "<code><\n ></>"},
    };
    for (const auto& [markdown, shown] : cases)
        EXPECT_EQ(converted(markdown), shown) << markdown;
}

TEST(Markdown, TextWithoutMarksGetsNoStyleRecords)
{
    const std::string text = "Dear team,\n\nthe build is green; see the report (attached).\r\n-- robot";
    DVL::UI::StyledText out;
    MarkdownUtils::convert(out, text);
    EXPECT_EQ(out.text(), text);
    EXPECT_EQ(out.styles().size(), 0u);
}

TEST(Markdown, TrimLineBreak)
{
    struct Trim
    {
        const char* text;
        const char* plain;
        const char* keepOne;
    };
    const Trim cases[] = {
        {"a\n", "a", "a\n"},     {"a\n\n", "a\n", "a\n"},   {"a\r\n", "a", "a\r\n"}, {"a\r\n\r\n", "a\r\n", "a\r\n"},
        {"\n", "", ""},          {"\r\n", "", ""},          {"\n\r", "", ""},        {"a", "a", "a"},
        {"", "", ""},            {"a\n\r\n", "a\n", "a\n"},
    };
    for (const Trim& t : cases) {
        std::string plain = t.text, keep = t.text;
        MarkdownUtils::trimLineBreak(plain, false);
        MarkdownUtils::trimLineBreak(keep, true);
        EXPECT_EQ(plain, t.plain) << testing::PrintToString(std::string(t.text));
        EXPECT_EQ(keep, t.keepOne) << testing::PrintToString(std::string(t.text));
    }
    // Nothing before the floor goes: a pair across it is one line break.
    std::string straddling = "a\r\n";
    MarkdownUtils::trimLineBreak(straddling, false, 2);
    EXPECT_EQ(straddling, "a\r");
    std::string below = "a\n";
    MarkdownUtils::trimLineBreak(below, false, 2);
    EXPECT_EQ(below, "a\n");
}

TEST(Markdown, LabelScanLeavesTheCursorOnFailure)
{
    const std::string text = "1. **x** y\n";
    DVL::UI::StyledText out;
    MarkdownUtils::Cursor cursor{text.data(), text.data() + text.size(), 0};
    EXPECT_FALSE(MarkdownUtils::scanLabel(cursor, out));
    EXPECT_EQ(cursor.pos, text.data());
    EXPECT_EQ(out.text(), "");
    cursor.labelMode = 2;
    const std::string label = "1. **x:** y\n";
    MarkdownUtils::Cursor failed{label.data(), label.data() + label.size(), 2};
    EXPECT_FALSE(MarkdownUtils::scanLabel(failed, out)) << "after a failed label";
    MarkdownUtils::Cursor chained{label.data(), label.data() + label.size(), 1};
    EXPECT_TRUE(MarkdownUtils::scanLabel(chained, out)) << "after a converted label no blank line is needed";
    EXPECT_EQ(std::string(chained.pos), "y\n");
    EXPECT_EQ(out.text(), "1. x\n");
}

// A link url longer than a style record can hold is refused, and the text
// must not be sent (the request's error says why).
TEST(Markdown, AnOverlongLinkIsRefused)
{
    const std::string url = "https://x/" + std::string(70000, 'a');
    DVL::UI::StyledText out;
    MarkdownUtils::convert(out, "[a](" + url + ")");
    EXPECT_TRUE(out.hasError());
}

// Markup that never completes, repeated over a long line or many lines: the
// conversion reads each byte a bounded number of times, however many marks
// begin before the line ends (a scan per mark to the line's end would make
// the work grow with the square of the text, and a long message would stall
// the UI thread).
TEST(Markdown, HostileTextIsReadInLinearSteps)
{
    const char* const pieces[] = {
        "[a](",        // links without their closing parenthesis
        "[a](x",       // the same with a url that is no web address
        "[a](x)[",     // whole links that are not converted
        "[",           // brackets alone
        "a]((",        // closing brackets without an opening one
        "**a",         // bold spans one after another
        "**a\n",       // bold that does not close on its line
        "#",           // one heading of # characters
        "# a**b:",     // headings with markers and colons
        "```\n",       // fences
        "  ```\n  x\n", // indented fences and code
        "```x\n\n",    // fences with a language word and a blank line
        "1. **a:**\n", // labels that end their line
        "- **a:** b\n \n",
        "1. **a",      // a label that never ends
        "1. **a:** b\n", // failed labels
        " \n\t\r\n",    // blank lines
    };
    constexpr size_t kSize = 16 * 1024;
    // A linear reading of these passes each byte at most about 4 times;
    // a quadratic one, thousands of times here.
    constexpr size_t kPerByte = 16;
    for (const char* piece : pieces) {
        std::string text;
        while (text.size() < kSize)
            text += piece;
        DVL::UI::StyledText out;
        const size_t before = MarkdownUtils::scannedBytes();
        MarkdownUtils::convert(out, text);
        const size_t steps = MarkdownUtils::scannedBytes() - before;
        EXPECT_LE(steps, kPerByte * text.size()) << testing::PrintToString(std::string(piece));
        EXPECT_GT(steps, 0u) << "the count must see the scans";
    }
}

} // namespace
