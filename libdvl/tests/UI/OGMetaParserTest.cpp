// The link-preview page parser on its own: which tags of a page head give
// the preview's fields (og tags, the title element, property against name,
// quoting, the body tag as the end, tags in comments), and how texts are
// decoded (named and numeric references, the numeric ones that would make
// invalid UTF-8 or NUL, texts that are not UTF-8), as tables.

#include "DVL/UI/Chats/OGMetaParser.h"
#include "Log/Log.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using DVL::UI::OGMetaParser;

struct PageCase
{
    const char* name;
    std::string page;
    std::string pageTitle;
    std::string title;
    std::string description;
    std::string image;
};

// The case's name stands for it in test names and failures.
void PrintTo(const PageCase& c, std::ostream* os)
{
    *os << c.name;
}

class OGMetaParserPage : public ::testing::TestWithParam<PageCase>
{
};

TEST_P(OGMetaParserPage, Fields)
{
    const PageCase& c = GetParam();
    OGMetaParser page("https://a.example/");
    page.parsePage(c.page.data(), c.page.size());
    EXPECT_EQ(page.pageTitle, c.pageTitle);
    EXPECT_EQ(page.title, c.title);
    EXPECT_EQ(page.description, c.description);
    EXPECT_EQ(page.image, c.image);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OGMetaParserPage,
    ::testing::Values(
        PageCase{"OgTagsAndTitle",
                 R"(<html><head><title> The page </title><meta property="og:title" content="OG">)"
                 R"(<meta property="og:description" content="Text"><meta property="og:image" content="https://i/x.png">)",
                 "The page", "OG", "Text", "https://i/x.png"},
        PageCase{"NameAttributeWithReference", R"(<meta name="og:title" content="A &amp; B">)", "", "A & B", "", ""},
        PageCase{"PropertyWinsOverNameAfterIt", R"(<meta name="og:title" property="og:image" content="x">)", "", "",
                 "", "x"},
        PageCase{"PropertyWinsOverNameBeforeIt", R"(<meta property="og:image" name="og:title" content="x">)", "", "",
                 "", "x"},
        PageCase{"UnquotedValueEndsAtSlash", R"(<meta property=og:image content=https://img.example/a.png>)", "", "",
                 "", "https:"},
        PageCase{"SingleQuotesAndBlanks", "<meta\tproperty = 'og:description'\ncontent = 'say \"so\"' >", "", "",
                 "say \"so\"", ""},
        PageCase{"CaseDoesNotMatter", R"(<TITLE>T</TITLE><META PROPERTY="OG:TITLE" CONTENT="O">)", "T", "O", "", ""},
        PageCase{"RepeatedFieldsAppend", R"(<meta property="og:title" content="one"><meta property="og:title" content="two">)",
                 "", "onetwo", "", ""},
        PageCase{"BodyEndsTheScan", R"(<title>T</title><body><meta property="og:title" content="late">)", "T", "", "",
                 ""},
        PageCase{"ScriptsAreScannedToo",
                 R"(<script>var s = '<meta property="og:title" content="in script">';</script>)", "", "in script", "",
                 ""},
        PageCase{"CommentsAreScannedToo", R"(<!-- a > b <meta property="og:title" content="commented"> -->)", "",
                 "commented", "", ""},
        PageCase{"UnclosedTitleGivesNone", "<title>never closed", "", "", "", ""},
        PageCase{"BlanksAroundTagNames", "<  title >spaced< /title >", "spaced", "", "", ""},
        PageCase{"MetaWithoutContent", R"(<meta property="og:title"><meta content="x">)", "", "", "", ""},
        PageCase{"AttributeWithoutValue", R"(<meta async property="og:title" content="v">)", "", "v", "", ""},
        PageCase{"UnclosedQuote", R"(<meta property="og:title" content="open)", "", "open", "", ""},
        PageCase{"OtherPropertiesIgnored", R"(<meta property="og:type" content="website">)", "", "", "", ""},
        PageCase{"NoTags", "just text & more", "", "", "", ""}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

struct DecodeCase
{
    const char* name;
    std::string text;
    std::string decoded;
};

// The case's name stands for it in test names and failures.
void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.name;
}

class OGMetaParserDecode : public ::testing::TestWithParam<DecodeCase>
{
};

TEST_P(OGMetaParserDecode, Text)
{
    const DecodeCase& c = GetParam();
    OGMetaParser page;
    std::string field = "[";
    page.decodeText(c.text.data(), c.text.size(), field, "title");
    EXPECT_EQ(field, "[" + c.decoded);
}

const std::string kReplacement = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Cases, OGMetaParserDecode,
    ::testing::Values(
        DecodeCase{"Trimmed", " \t\r\n text \n", "text"},
        DecodeCase{"NamedReferences", "&nbsp;&lt;&gt;&amp;&quot;&apos;&cent;&pound;&yen;&euro;&copy;&reg;",
                   " <>&\"'\xC2\xA2\xC2\xA3\xC2\xA5\xE2\x82\xAC\xC2\xA9\xC2\xAE"},
        DecodeCase{"NamedReferencesIgnoreCase", "&AMP;&Lt;", "&<"},
        DecodeCase{"UnknownAndBareAmpersands", "a & b &bogus; &amp c &", "a & b &bogus; &amp c &"},
        DecodeCase{"Decimal", "&#65;&#233;", "A\xC3\xA9"},
        DecodeCase{"Hexadecimal", "&#x42;&#x1F600;&#xAbC;", "B\xF0\x9F\x98\x80\xE0\xAA\xBC"},
        DecodeCase{"UpperCaseXStaysAsWritten", "&#X41;", "&#X41;"},
        DecodeCase{"WithoutSemicolonStaysAsWritten", "&#65 and &#x42", "&#65 and &#x42"},
        DecodeCase{"LargestCodePoint", "&#x10FFFF;&#1114111;", "\xF4\x8F\xBF\xBF\xF4\x8F\xBF\xBF"},
        DecodeCase{"NulIsReplaced", "a&#0;b&#x0;c&#;d", "a" + kReplacement + "b" + kReplacement + "c" + kReplacement + "d"},
        DecodeCase{"SurrogatesAreReplaced", "&#xD800;&#57343;", kReplacement + kReplacement},
        DecodeCase{"BeyondUnicodeIsReplaced", "&#x110000;&#1114112;&#9999999;&#xFFFFFFF;",
                   kReplacement + kReplacement + kReplacement + kReplacement},
        DecodeCase{"EightDigitsAreNoReference", "&#12345678;&#x123456789;", "&#12345678;&#x123456789;"},
        DecodeCase{"ManyDigitsDoNotOverflow", "&#99999999999999999999999999;", "&#99999999999999999999999999;"},
        DecodeCase{"LeadingZerosCount", "&#0000065;&#00000065;", "A&#00000065;"}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// Text that is not well-formed UTF-8 is dropped with a warning naming the
// link and the field; the other fields of the page stay.
TEST(OGMetaParser, TextsThatAreNotUtf8AreDropped)
{
    struct Bad
    {
        const char* name;
        std::string bytes;
    };
    const Bad bad[] = {
        {"cut short", "abc \xE2\x82"},       {"stray continuation", "\x80"},
        {"overlong slash", "\xC0\xAF"},      {"overlong three bytes", "\xE0\x80\xAF"},
        {"encoded surrogate", "\xED\xA0\x80"}, {"beyond Unicode", "\xF4\x90\x80\x80"},
        {"five bytes", "\xF8\x88\x80\x80\x80"}, {"NUL byte", std::string("a\0b", 3)},
    };
    for (const Bad& b : bad) {
        support::LogCapture log(Log::WRN);
        OGMetaParser page("https://a.example/x");
        const std::string html = "<title>" + b.bytes + "</title><meta property=\"og:description\" content=\"ok\">";
        page.parsePage(html.data(), html.size());
        EXPECT_EQ(page.pageTitle, "") << b.name;
        EXPECT_EQ(page.description, "ok") << b.name;
        EXPECT_EQ(log.matching("OGMetaLoader not UTF8 https://a.example/x in [title]").size(), 1u) << b.name;
    }
}

} // namespace
