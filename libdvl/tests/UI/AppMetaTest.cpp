// The application meta of messages: reading the "urls" previews and the
// voicemail description (kinds of members, elements that are no objects,
// malformed texts), writing the previews (escapes, the empty case), and
// dropping or replacing the "urls" member of an existing text, as tables;
// every text written here is fed to jq, which must take it.

#include "DVL/UI/Chats/AppMetaMgr.h"
#include "Log/Log.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace DVL {

// Readable records in failures.
void PrintTo(const AppMetaMgr::UrlInfo& u, std::ostream* os);
// GoogleTest finds this by argument-dependent lookup, so it has to stay in DVL, the namespace that
// encloses AppMetaMgr; moved into the unnamed namespace below, it would no longer be picked up for
// the elements of a compared vector.
void PrintTo(const AppMetaMgr::UrlInfo& u, std::ostream* os)
{
    *os << "{" << u.url << "|" << u.title << "|" << u.description << "|" << u.img << "}";
}

} // namespace DVL

namespace {

using DVL::AppMetaMgr;
using Url = AppMetaMgr::UrlInfo;

// A written text as jq reads it (compact), or the error; jq must take
// every text the manager writes.
std::string throughJq(const std::string& text)
{
    std::string out;
    // The text reaches jq through a file, so its quotes, backslashes and control bytes never meet
    // the shell and only the path needs quoting.
    const support::TempFile file(text);
    // With -c jq prints on one line and keeps the members in their order, which lets the caller
    // compare the output with the input.
    const int status = support::runShell("jq -c . " + support::shellQuote(file.path()), &out, 30);
    return status == 0 ? out : "jq failed (" + std::to_string(status) + "): " + out;
}

// Checks a written text with jq (when there is one) and passes it on.
std::string written(const std::string& text)
{
    // An empty text is a valid result of write and keepLinkPreviews but holds no JSON value to
    // check. Without jq the text still passes through, so the caller's own comparison runs either
    // way.
    if (!text.empty() && support::haveCommand("jq")) {
        std::string compact = throughJq(text);
        // jq ends its output with a newline that the written text does not have.
        if (!compact.empty() && compact.back() == '\n')
            compact.pop_back();
        // This asks for more than valid JSON: the text must already be compact and spell its
        // escapes as jq does. A failed run gives a "jq failed" text, which is unequal too.
        EXPECT_EQ(compact, text) << "jq reads the text otherwise";
    }
    return text;
}

// One text and the complete state expected of a manager that parsed it.
struct ParseCase
{
    const char* name;
    std::string text;
    AppMetaMgr::Type type;
    std::vector<Url> urls;
    // Rows that leave this out expect an empty voicemail record, so they also show that parsing
    // put nothing there.
    AppMetaMgr::VoicemailInfo voicemail{};
    bool logsFailure = false;
};

// The case's name stands for it in test names and failures.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.name;
}

class AppMetaParse : public ::testing::TestWithParam<ParseCase>
{
};

// All fields are compared for every row, so a text with previews alone also proves that no
// voicemail was read, and the reverse.
TEST_P(AppMetaParse, Reads)
{
    const ParseCase& c = GetParam();
    // The capture has to exist before parse runs. Rows without logsFailure require that no failure
    // line was logged at all.
    support::LogCapture log(Log::PNC);
    AppMetaMgr meta;
    meta.parse(Utils::EString(c.text));
    EXPECT_EQ(meta.type(), c.type);
    EXPECT_EQ(meta.urls, c.urls);
    const AppMetaMgr::VoicemailInfo& v = meta.getVoicemail();
    EXPECT_EQ(v.id, c.voicemail.id);
    EXPECT_EQ(v.url, c.voicemail.url);
    EXPECT_EQ(v.duration, c.voicemail.duration);
    EXPECT_EQ(v.transcriptStatus, c.voicemail.transcriptStatus);
    EXPECT_EQ(v.transcriptUrl, c.voicemail.transcriptUrl);
    EXPECT_EQ(log.matching("fail parse APP META").size(), c.logsFailure ? 1u : 0u);
}

// The %s is a plain marker that voicemailWith replaces, not a format for printf.
const std::string kVoicemail = R"({"type":"voicemail","voicemail":{"id":"v1","url":"https://v/1","duration":42,)"
                               R"("transcript_status":"%s","transcript_url":"https://v/1.txt"}})";

std::string voicemailWith(const std::string& status)
{
    // Works on a copy, so the marker is still there for the next row. The 2 is the length of the
    // marker; if the marker were gone, find would give npos and replace would throw.
    std::string text = kVoicemail;
    text.replace(text.find("%s"), 2, status);
    return text;
}

// The braces follow the member order of VoicemailInfo, where the transcript's URL comes before the
// duration, unlike in the JSON text. Both URLs are strings, so swapping them would still compile.
AppMetaMgr::VoicemailInfo voicemailRecord(AppMetaMgr::TranscriptStatus status)
{
    return {"v1", "https://v/1", "https://v/1.txt", 42, status};
}

// The rows fix the precedence: an exact "voicemail" type wins even with previews or without its
// object; otherwise at least one preview read gives TypeUrls, and an empty or non-array "urls"
// gives TypeNone. In a preview 17 and true become "17" and "true", while an object or null becomes
// "". A text cut off after a whole preview keeps none of it.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppMetaParse,
    ::testing::Values(
        ParseCase{"Empty", "", AppMetaMgr::TypeNone, {}},
        ParseCase{"OnePreview", R"({"urls":[{"url":"https://a/","title":"T","description":"D","img":"I"}]})",
                  AppMetaMgr::TypeUrls, {{"https://a/", "T", "D", "I"}}},
        ParseCase{"ElementsThatAreNoObjectsAreSkipped", R"({"urls":["https://a/",{"url":"u2"},5,null,[{"url":"x"}]]})",
                  AppMetaMgr::TypeUrls, {{"u2", "", "", ""}}},
        ParseCase{"NumbersAndBooleansGiveTheirText",
                  R"({"urls":[{"url":17,"title":true,"description":{"a":1},"img":null}]})", AppMetaMgr::TypeUrls,
                  {{"17", "true", "", ""}}},
        ParseCase{"UrlsThatAreNoArray", R"({"urls":{"url":"u"},"x":1})", AppMetaMgr::TypeNone, {}},
        ParseCase{"EmptyUrls", R"({"urls":[]})", AppMetaMgr::TypeNone, {}},
        ParseCase{"OrderKept", R"({"urls":[{"url":"b"},{"url":"a"}]})", AppMetaMgr::TypeUrls,
                  {{"b", "", "", ""}, {"a", "", "", ""}}},
        ParseCase{"Voicemail", voicemailWith("ready"), AppMetaMgr::TypeVoicemail, {},
                  voicemailRecord(AppMetaMgr::TranscriptReady)},
        ParseCase{"VoicemailPending", voicemailWith("pending"), AppMetaMgr::TypeVoicemail, {},
                  voicemailRecord(AppMetaMgr::TranscriptPending)},
        ParseCase{"VoicemailFailed", voicemailWith("failed"), AppMetaMgr::TypeVoicemail, {},
                  voicemailRecord(AppMetaMgr::TranscriptFailed)},
        ParseCase{"TranscriptStatusIsExact", voicemailWith("Ready"), AppMetaMgr::TypeVoicemail, {},
                  voicemailRecord(AppMetaMgr::TranscriptNone)},
        ParseCase{"VoicemailKeepsItsPreviews", R"({"type":"voicemail","voicemail":{"id":"v"},"urls":[{"url":"u"}]})",
                  AppMetaMgr::TypeVoicemail, {{"u", "", "", ""}}, {"v", "", "", 0, AppMetaMgr::TranscriptNone}},
        ParseCase{"VoicemailWithoutItsObject", R"({"type":"voicemail"})", AppMetaMgr::TypeVoicemail, {}},
        ParseCase{"TypeIsCaseSensitive", R"({"type":"Voicemail","urls":[{"url":"u"}]})", AppMetaMgr::TypeUrls,
                  {{"u", "", "", ""}}},
        ParseCase{"MalformedLeavesNothing", R"({"urls":[{"url":"u"})", AppMetaMgr::TypeNone, {}, {}, true},
        ParseCase{"ArrayIsNoApplicationMeta", R"([{"url":"u"}])", AppMetaMgr::TypeNone, {}, {}, true}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// Each row is used in both directions: urls must write as text, and text must read back as urls.
struct WriteCase
{
    const char* name;
    std::vector<Url> urls;
    std::string text;
};

// The case's name stands for it in test names and failures.
void PrintTo(const WriteCase& c, std::ostream* os)
{
    *os << c.name;
}

class AppMetaWrite : public ::testing::TestWithParam<WriteCase>
{
};

TEST_P(AppMetaWrite, WritesAndReadsBack)
{
    const WriteCase& c = GetParam();
    AppMetaMgr meta;
    meta.urls = c.urls;
    // Starts non-empty to show that write replaces the string instead of appending, also when
    // there are no records and the result is "".
    std::string out = "left over";
    meta.write(out);
    EXPECT_EQ(written(out), c.text);
    // A fresh manager, so the records compared can only come from the written text.
    AppMetaMgr back;
    back.parse(Utils::EString(out));
    EXPECT_EQ(back.urls, c.urls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppMetaWrite,
    ::testing::Values(
        WriteCase{"NoRecordsWriteNothing", {}, ""},
        WriteCase{"OneRecordMembersInOrder",
                  {{"https://a.example/p?q=1&r=2", "Title", "Desc", "https://img/x.png"}},
                  R"({"urls":[{"url":"https://a.example/p?q=1&r=2","title":"Title","description":"Desc",)"
                  R"("img":"https://img/x.png"}]})"},
        WriteCase{"Escapes",
                  {{"u", "say \"hi\" \\ back", "line\nbreak\ttab\x01", "caf\xC3\xA9 \xE2\x82\xAC \xEF\xBF\xBD"}},
                  "{\"urls\":[{\"url\":\"u\",\"title\":\"say \\\"hi\\\" \\\\ back\",\"description\":\"line\\nbreak"
                  "\\ttab\\u0001\",\"img\":\"caf\xC3\xA9 \xE2\x82\xAC \xEF\xBF\xBD\"}]}"},
        WriteCase{"TwoRecords", {{"a", "A", "", ""}, {"b", "", "", "i"}},
                  R"({"urls":[{"url":"a","title":"A","description":"","img":""},)"
                  R"({"url":"b","title":"","description":"","img":"i"}]})"}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// Shared by the drop and keep tables; the drop rows leave other empty, as that test does not read
// it.
struct EditCase
{
    const char* name;
    std::string text;
    std::string other; // keep: the text whose previews are taken
    std::string result;
};

// The case's name stands for it in test names and failures.
void PrintTo(const EditCase& c, std::ostream* os)
{
    *os << c.name;
}

class AppMetaDrop : public ::testing::TestWithParam<EditCase>
{
};

TEST_P(AppMetaDrop, RemovesThePreviews)
{
    const EditCase& c = GetParam();
    std::string text = c.text;
    AppMetaMgr::dropLinkPreviews(text);
    EXPECT_EQ(text, c.result);
    // An unchanged text may be the malformed one, which jq would refuse, so only rewritten texts
    // go to it.
    if (text != c.text) // rewritten by the manager
        written(text);
}

// Cut off inside the array, so neither the drop nor the keep operation can parse it.
const char* const kMalformed = R"({"urls":[)";

// Rewriting sorts the keys and removes spaces even when there was no "urls" to drop. A text of
// previews alone ends as "{}" here, whereas keepLinkPreviews turns it into "".
INSTANTIATE_TEST_SUITE_P(
    Cases, AppMetaDrop,
    ::testing::Values(EditCase{"EmptyStaysEmpty", "", "", ""},
                      EditCase{"OnlyPreviewsLeaveAnEmptyObject", R"({"urls":[{"url":"u"}]})", "", "{}"},
                      EditCase{"OtherMembersStayInKeyOrder", R"({"z":{"k":[1,2]},"urls":[],"a":"x"})", "",
                               R"({"a":"x","z":{"k":[1,2]}})"},
                      EditCase{"WithoutPreviewsRewritten", R"({ "b" : true , "a" : null })", "",
                               R"({"a":null,"b":true})"},
                      EditCase{"MalformedUnchanged", kMalformed, "", kMalformed}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

class AppMetaKeep : public ::testing::TestWithParam<EditCase>
{
};

// The text's own previews go in any case, even when the other text has none to give; only a
// malformed text on either side leaves everything as it was.
TEST_P(AppMetaKeep, TakesTheOtherPreviews)
{
    const EditCase& c = GetParam();
    std::string text = c.text;
    AppMetaMgr::keepLinkPreviews(text, Utils::EString(c.other));
    EXPECT_EQ(text, c.result);
    if (text != c.text) // rewritten by the manager
        written(text);
}

// In ReplacedAmongOtherMembers "old" is removed, "new" comes in and the other text's "other":3 is
// ignored. The taken records are sorted by key as well, so title stands before url, unlike in the
// output of write.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppMetaKeep,
    ::testing::Values(
        EditCase{"BothEmpty", "", "", ""},
        EditCase{"OnlyPreviewsAndNoneToTake", R"({"urls":[{"url":"old"}]})", "", ""},
        EditCase{"OnlyPreviewsAndOtherWithout", R"({"urls":[{"url":"old"}]})", R"({"x":1})", ""},
        EditCase{"ReplacedAmongOtherMembers", R"({"z":1,"a":2,"urls":[{"url":"old"}]})",
                 R"({"urls":[{"url":"new","title":"N"}],"other":3})", R"({"a":2,"urls":[{"title":"N","url":"new"}],"z":1})"},
        EditCase{"IntoAnEmptyText", "", R"({"urls":[{"url":"new"}]})", R"({"urls":[{"url":"new"}]})"},
        EditCase{"EmptyListTakesNothing", R"({"a":1,"urls":[{"url":"old"}]})", R"({"urls":[]})", R"({"a":1})"},
        EditCase{"ListThatIsNoArrayTakesNothing", R"({"a":1})", R"({"urls":{"url":"x"}})", R"({"a":1})"},
        EditCase{"MalformedTextUnchanged", kMalformed, R"({"urls":[{"url":"new"}]})", kMalformed},
        EditCase{"MalformedOtherUnchanged", R"({"a":1})", kMalformed, R"({"a":1})"}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

// Texts jq must take although their bytes are unusual: controls, DEL, a
// backslash, four-byte UTF-8, empty members; and previews taken into a text
// with nested members.
TEST(AppMetaJq, TakesUnusualTexts)
{
    // Every check below needs jq's answer, so the whole test is skipped, while written() merely
    // leaves out its jq part.
    if (!support::haveCommand("jq"))
        GTEST_SKIP() << "jq is not installed";
    AppMetaMgr meta;
    meta.urls = {{"https://a/?x=\"1\"", "\x7f", "\\", "\xF0\x9F\x98\x80"}, {"", "", "", ""}};
    std::string text;
    meta.write(text);
    // Only the start is compared, so jq may spell the unusual bytes differently; a "jq failed"
    // text cannot match the prefix.
    EXPECT_EQ(throughJq(text).rfind("{\"urls\":[{", 0), 0u) << text;
    // The empty list is replaced by the two records above, and "keep" sorts before "urls", hence
    // the prefix expected below.
    std::string kept = R"({"urls":[],"keep":{"n":[1,{"m":null}]}})";
    AppMetaMgr::keepLinkPreviews(kept, Utils::EString(text));
    EXPECT_EQ(throughJq(kept).rfind("{\"keep\":{", 0), 0u) << kept;
}

} // namespace
