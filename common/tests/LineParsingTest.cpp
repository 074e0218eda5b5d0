/*
 * Checks how raw text is cut into lines and words and how UTF-8 text is shortened to a byte limit.
 * Apart from the cursor test, each test loops over a table of inputs and expected pieces and
 * prints the input when a row fails. One word table serves both the splitter that works on a
 * string and the one that writes into a command line buffer, so the two must agree on each row.
 */
#include "Utils/CommandLine.h"
#include "Utils/LbLParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Collector : Utils::LbLParser
{
    void onLine(const Utils::EString& line) override { lines.push_back(line.toString()); }
    std::vector<std::string> lines;
};

TEST(LbLParser, Lines)
{
    struct Case
    {
        std::string text;
        std::vector<std::string> lines;
    };
    // CR LF and LF CR count as one line end, paired from the left, while two equal characters are
    // two: "\n\r\n" is a pair plus a lone LF, so two empty lines. A final line end opens no
    // further line.
    const Case cases[] = {
        {"", {}},
        {"abc", {"abc"}},
        {"a\r\nb", {"a", "b"}},
        {"a\n\rb", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\rb", {"a", "", "b"}},
        {"a\r\n", {"a"}},
        {"a\r\n\r\nb\n", {"a", "", "b"}},
        {"\r\n", {""}},
        {"\n\r\n", {"", ""}},
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", {"GET / HTTP/1.1", "Host: x", ""}},
    };
    for (const auto& c : cases) {
        Collector p;
        p.parse(c.text.data(), static_cast<int32_t>(c.text.size()));
        EXPECT_EQ(p.lines, c.lines) << testing::PrintToString(c.text);
    }
}

TEST(LbLParser, EndsWithBlankLine)
{
    struct Case
    {
        std::string text;
        bool blank;
    };
    // Two line ends in a row are needed. "a\r\n\n" is a pair and an LF, so true; "\n\r" is a
    // single pair, so false.
    const Case cases[] = {
        {"a\n\n", true},       {"a\r\r", true},   {"a\r\n\r\n", true}, {"a\n\r\n", true},
        {"\n\n", true},        {"a\r\n\n", true}, {"a\r\n", false},    {"a\n", false},
        {"a", false},          {"\n", false},     {"", false},         {"\r\n", false},
        {"\n\r", false},       {"a\n\nb", false}, {"a\nb\n", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utils::LbLParser::endsWithBlankLine(c.text.data(), static_cast<int32_t>(c.text.size())), c.blank)
            << testing::PrintToString(c.text);
}

TEST(EStringText, TakeLineSkipsBlankLines)
{
    Utils::EString cursor("first\r\n\r\nthird\nfourth");
    EXPECT_EQ(cursor.takeLine().view(), "first");
    EXPECT_EQ(cursor.view(), "third\nfourth");
    EXPECT_EQ(cursor.takeLine().view(), "third");
    EXPECT_EQ(cursor.takeLine().view(), "fourth");
    EXPECT_TRUE(cursor.empty());
    // An empty result alone does not mean the end, as the leading line end below gives one too;
    // check the cursor itself.
    EXPECT_TRUE(cursor.takeLine().empty());

    Utils::EString leading("\n\rx");
    EXPECT_TRUE(leading.takeLine().empty());
    EXPECT_EQ(leading.view(), "x");
}

struct SplitCase
{
    std::string line;
    std::vector<std::string> words;
};

// Blanks alone give no word, but empty quotes give an empty one. A backslash inside quotes keeps
// the next quote from closing the word.
const SplitCase kSplitCases[] = {
    {"play \"my file.mp3\" 'a b' z", {"play", "my file.mp3", "a b", "z"}},
    {"say \"he said \\\"hi\\\"\"", {"say", "he said \\\"hi\\\""}}, // escapes kept as written
    {"'it\\'s'", {"it\\'s"}},
    {"  a\t\tb  ", {"a", "b"}},
    {"", {}},
    {" \t ", {}},
    {"x \"\" y", {"x", "", "y"}},
    {"\"a\"b 'c'\"d\"", {"a", "b", "c", "d"}}, // a word starts right after a closing quote
    {"\"open ended", {"open ended"}},
    {"\"tail\\", {"tail\\"}},
    {"a\"b c'd", {"a\"b", "c'd"}}, // quotes inside a plain word are ordinary
    {"back\\ slash", {"back\\", "slash"}},
};

std::vector<std::string> strings(const Utils::EVector<Utils::EString>& words)
{
    std::vector<std::string> out;
    for (const auto& w : words)
        out.push_back(w.toString());
    return out;
}

TEST(EStringText, SplitWords)
{
    // The old entry shows that splitWords() replaces the content of the vector instead of
    // appending.
    Utils::EVector<Utils::EString> words{Utils::EString("stale")};
    for (const auto& c : kSplitCases) {
        Utils::EString(c.line).splitWords(words);
        EXPECT_EQ(strings(words), c.words) << c.line;
    }
}

TEST(EStringText, SplitCommandLineEndsEachWordWithNul)
{
    for (const auto& c : kSplitCases) {
        // The split writes into its input, so it gets a terminated copy and the shared table stays
        // intact.
        std::vector<char> buffer(c.line.begin(), c.line.end());
        buffer.push_back('\0');
        Utils::EVector<Utils::EString> words;
        Utils::splitCommandLine(buffer.data(), words);
        EXPECT_EQ(strings(words), c.words) << c.line;
        for (const auto& w : words) {
            EXPECT_EQ(std::strlen(w.data()), static_cast<size_t>(w.length())) << c.line;
            EXPECT_GE(w.data(), buffer.data());
            EXPECT_LT(w.data(), buffer.data() + buffer.size());
        }
    }
}

TEST(EStringText, TruncateUtf8)
{
    struct Case
    {
        std::string text;
        int32_t max;
        std::string kept;
    };
    // The limit counts bytes. Two bytes of "a\xC3\xA9" would end inside the second character, so
    // only "a" is kept.
    const Case cases[] = {
        {"a\xC3\xA9", 2, "a"},
        {"a\xC3\xA9", 3, "a\xC3\xA9"},
        {"a\xC3\xA9", 1, "a"},
        {"a\xC3\xA9", 0, ""},
        {"\xE2\x82\xAC!", 2, ""},
        {"\xE2\x82\xAC!", 3, "\xE2\x82\xAC"},
        {"\xF0\x9F\x98\x80x", 4, "\xF0\x9F\x98\x80"},
        {"abc", 5, "abc"},
        {"abc", -1, ""},
        {"\x80\x80\x80", 2, ""}, // nothing but continuation bytes
    };
    for (const auto& c : cases) {
        Utils::EString s(c.text);
        EXPECT_EQ(s.truncateUtf8(c.max).toString(), c.kept) << c.text << " " << c.max;
        // Equal pointers: the view refers to the bytes of c.text, which must outlive it.
        EXPECT_EQ(s.data(), c.text.data());
    }
}

} // namespace
