// Link extraction for message link previews.
#include "DVL/Links.h"

#include <gtest/gtest.h>

using namespace DVL;
using Links = std::vector<std::string>;

namespace {

Links links(const std::string& text)
{
    // The list starts with an entry so that a text without links shows whether extractLinks clears
    // its output; leftovers would fail the cases that expect an empty list.
    Links out{"stale"};
    extractLinks(text, out);
    return out;
}

struct LinkCase
{
    const char* name;
    std::string text;
    Links expected;
};

// Test names and failure messages show the case's name only.
void PrintTo(const LinkCase& c, std::ostream* os)
{
    *os << c.name;
}

class LinkExtraction : public testing::TestWithParam<LinkCase>
{
};

TEST_P(LinkExtraction, FindsTheDistinctLinksInOrder)
{
    EXPECT_EQ(links(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Dvl, LinkExtraction,
    testing::Values(
        LinkCase{"ParenthesisCommaAndWww",
                 "see (http://example.com/a), and later www.Example.org/x.",
                 {"http://example.com/a", "https://www.Example.org/x"}},
        LinkCase{"QuotesCloseThemselves", "say \"https://q.example/p\" now", {"https://q.example/p"}},
        LinkCase{"BracketsAndBraces", "[http://b.example/1] {HTTP://c.example/2}",
                 {"http://b.example/1", "HTTP://c.example/2"}},
        LinkCase{"NoBreakSpaceEndsALink", "http://nb.example/a\xC2\xA0tail", {"http://nb.example/a"}},
        LinkCase{"EndsAtWhiteSpaceKeepsOtherPunctuation", "http://w.example/a?b=1!\tnext", {"http://w.example/a?b=1!"}},
        LinkCase{"ColonLeftOut", "go: http://c.example/x: there", {"http://c.example/x"}},
        LinkCase{"InsideAWordIsNoLink", "xhttp://inside.example/ text", {}},
        LinkCase{"AfterSeparatorRun", "a,.-!http://after.example/z", {"http://after.example/z"}},
        LinkCase{"EightBytesLeftIsNoLink", "x http://a", {}},
        LinkCase{"NineBytesLeftIsALink", "x http://ab", {"http://ab"}},
        LinkCase{"SameLinkFourTimes", "http://same.ex http://same.ex http://same.ex http://same.ex",
                 {"http://same.ex"}},
        LinkCase{"FourDistinctGiveNone", "http://a1.ex http://a2.ex http://a3.ex http://a4.ex", {}},
        LinkCase{"ThreeDistinct", "http://a1.ex http://a2.ex http://a3.ex",
                 {"http://a1.ex", "http://a2.ex", "http://a3.ex"}},
        LinkCase{"Empty", "", {}},
        LinkCase{"LoneC2IsOrdinary", "\xC2http://c2.example/", {}},
        LinkCase{"TooLong", std::string(4097 - 19, 'a') + " http://l.example/x", {}},
        LinkCase{"LongestAccepted", std::string(4096 - 19, 'a') + " http://l.example/x", {"http://l.example/x"}}),
    [](const testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

TEST(LinkTokens, TokensCoverTheTextAndAlwaysAdvance)
{
    const std::string text = "a (http://t.example/x), b \xC2\xA0 www.t.example!";
    LinkTokenizer t(text.data(), static_cast<uint32_t>(text.size()));
    std::string joined;
    int linksSeen = 0;
    int steps = 0;
    // The step limit ends the loop if a token fails to advance, so such an error fails the checks
    // instead of hanging the test.
    while (!t.atEnd() && ++steps < 100) {
        const auto token = t.next();
        EXPECT_GT(token.length, 0u);
        joined.append(token.start, token.length);
        linksSeen += token.isLink;
    }
    // Separators come back as tokens too, so joining the tokens must give the text byte for byte,
    // including the two-byte no-break space.
    EXPECT_EQ(joined, text);
    EXPECT_EQ(linksSeen, 2);
}

} // namespace
