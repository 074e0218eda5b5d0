// The send-message JSON as RoboClient::composeMessage reads it into the
// outgoing message's request: its keys, their value types, the texts of
// "attachments" and "mentions", and malformed text, which leaves the
// request as it was.
#include "Robot/RoboClient.h"

#include "DVL/UI/Chats/MessageComposer.h"
#include "Exception.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using testing::ElementsAreArray;

namespace {

// An attachment entry as "path|name|kind|width|height", a mention as
// "uid@offset+length".
std::vector<std::string> attachmentsOf(const DVL::UI::SendMessageRequest& r)
{
    std::vector<std::string> out;
    // Flattening an entry to one string lets a single ElementsAreArray check cover the count, the
    // order and the five fields at once, and a failure prints the whole entry.
    for (const auto& a : r.attachments)
        out.push_back(a.path + "|" + a.name + "|" + std::to_string(a.kind) + "|" + std::to_string(a.width) + "|" +
                      std::to_string(a.height));
    return out;
}

std::vector<std::string> mentionsOf(const DVL::UI::SendMessageRequest& r)
{
    std::vector<std::string> out;
    // The cast to uint16_t keeps the printed length in 0 to 65535 whatever the signedness of the
    // field, so a length of 65535 reads "+65535" and not "+-1".
    for (const auto& m : r.mentions())
        out.push_back(std::to_string(m.uid) + "@" + std::to_string(m.offset) + "+" +
                      std::to_string(static_cast<uint16_t>(m.length)));
    return out;
}

// One row: the JSON handed to composeMessage and the state expected afterwards. A key that the
// JSON leaves out is expected at its empty value: "" for the text, false, 0 or an empty list.
struct Case
{
    const char* name;
    const char* json;
    const char* text;
    bool wait;
    // 1 once a non-empty "attachments" text has been read, even "[]" which yields no entry; 0 when
    // the key is absent, is the empty text or holds a real JSON array.
    uint8_t transaction;
    // Expected entries in the notation of attachmentsOf, in the order of the JSON, as
    // ElementsAreArray compares position by position.
    std::vector<std::string> attachments;
    std::vector<std::string> mentions;
};

// The rows fix the defaults and what is silently skipped. Without "name" the part after the last
// slash is used, and without "type" the kind is 1. Dimensions count only as a pair without a zero:
// [640,480] is kept, while [1,2,3] and [5,0] both give 0|0. Entries that are no object, or have no
// usable path, are dropped without an error, as is a mention with uid 0. "wait" is true only for
// true and the exact text "true".
const Case kCases[] = {
    {"text only", R"({"text":"hi"})", "hi", false, 0, {}, {}},
    {"wait true", R"({"text":"x","wait":true})", "x", true, 0, {}, {}},
    {"wait as the text true", R"({"wait":"true"})", "", true, 0, {}, {}},
    {"wait in capitals", R"({"wait":"TRUE"})", "", false, 0, {}, {}},
    {"wait 1", R"({"wait":1})", "", false, 0, {}, {}},
    {"wait null, then nothing", R"({"wait":null})", "", false, 0, {}, {}},
    {"one file path", R"({"attachments":"/srv/in/report.pdf"})", "", false, 1,
     {"/srv/in/report.pdf|report.pdf|1|0|0"}, {}},
    {"a URL as the path", R"({"attachments":"https://files.example/a/b.png"})", "", false, 1,
     {"https://files.example/a/b.png|b.png|1|0|0"}, {}},
    {"an array of attachment objects",
     R"({"attachments":"[{\"path\":\"/x/a.png\",\"name\":\"A\",\"type\":2,\"dimensions\":[640,480]},)"
     R"({\"path\":\"/x/b\",\"type\":\"3\",\"dimensions\":[1,2,3]},{\"path\":\"/x/c\",\"dimensions\":[5,0]},)"
     R"({\"name\":\"no path\"},7,{\"path\":{\"o\":1}},{\"path\":\"/x/d\",\"dimensions\":[\"9\",\"12\"]}]"})",
     "", false, 1, {"/x/a.png|A|2|640|480", "/x/b|b|3|0|0", "/x/c|c|1|0|0", "/x/d|d|1|9|12"}, {}},
    {"attachments as an array value are skipped", R"({"attachments":["/x/a"],"text":"t"})", "t", false, 0, {}, {}},
    {"an empty attachments text", R"({"attachments":""})", "", false, 0, {}, {}},
    {"an empty attachments array still marks the transaction", R"({"attachments":"[]"})", "", false, 1, {}, {}},
    {"mentions", R"({"mentions":"[{\"uid\":\"1002\",\"offset\":3,\"length\":65535},{\"uid\":0,\"offset\":1},5]"})",
     "", false, 0, {}, {"1002@3+65535"}},
    {"mention numbers as texts of digits", R"({"mentions":"[{\"uid\":\"12\",\"offset\":\"2147483647\"}]"})", "",
     false, 0, {}, {"12@2147483647+0"}},
    {"the largest uid", R"({"mentions":"[{\"uid\":18446744073709551615},{\"uid\":\"0007\"}]"})", "", false, 0, {},
     {"18446744073709551615@0+0", "7@0+0"}},
};

TEST(SendMessageJson, KeysAttachmentsAndMentions)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh request for each row, because composeMessage fills the object it is given and
        // leftovers of one row would show up in the next.
        DVL::UI::SendMessageRequest request;
        // The results come back by two ways: wait is in the returned parameters, while text,
        // attachments, mentions and transaction are written into the request.
        const RoboClient::SendMessageParams params = RoboClient::composeMessage(request, c.json);
        EXPECT_EQ(request.text(), c.text);
        EXPECT_EQ(params.wait, c.wait);
        EXPECT_EQ(request.transaction, c.transaction);
        EXPECT_THAT(attachmentsOf(request), ElementsAreArray(c.attachments));
        EXPECT_THAT(mentionsOf(request), ElementsAreArray(c.mentions));
        // No row sets "format", so the text is taken as it is and no style span may appear.
        EXPECT_EQ(request.styles().size(), 0u);
    }
}

// The keys "format" and "alt_text_format" must not be mixed up, and the order must not matter. In
// the second and third JSON the text precedes its format, so conversion has to wait until the
// whole object is read. The format is accepted as 3, as the text "3" and as 3.7, which is cut to
// 3.
TEST(SendMessageJson, IntegerKeysKeepTheirOwnFieldsInAnyOrder)
{
    const char* orders[] = {
        R"({"format":3,"chan":1,"alt_text_format":2,"text":"**b**"})",
        R"({"chan":4294967297,"text":"**b**","alt_text_format":9,"format":"3"})",
        R"({"text":"**b**","alt_text_format":1,"format":3.7,"chan":0})",
    };
    for (const char* json : orders) {
        SCOPED_TRACE(json);
        DVL::UI::SendMessageRequest request;
        const RoboClient::SendMessageParams params = RoboClient::composeMessage(request, json);
        EXPECT_EQ(params.format, 3u);
        EXPECT_EQ(request.text(), "b") << "Markdown";
        // The style data is measured in bytes: one span over "b" takes 16.
        EXPECT_EQ(request.styles().size(), 16u) << "a bold span";
    }
    // 4294967297 is 2^32 + 1, so 1 is what remains in 32 bits.
    DVL::UI::SendMessageRequest big;
    EXPECT_EQ(RoboClient::composeMessage(big, R"({"chan":4294967297})").chan, 1u) << "the low 32 bits";
}

TEST(SendMessageJson, FormatsTwoAndThreeConvertOthersKeepTheText)
{
    // The same text carries both an HTML tag and Markdown stars, so each row shows which markup
    // was consumed and that the other kind stayed literal: 2 strips the tag, 3 strips the stars.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"text":"<b>x</b> **y**","format":2})", "x **y**"},
        {R"({"text":"<b>x</b> **y**","format":3})", "<b>x</b> y"},
        {R"({"text":"<b>x</b> **y**","format":1})", "<b>x</b> **y**"},
        {R"({"text":"<b>x</b> **y**"})", "<b>x</b> **y**"},
    };
    for (const auto& [json, text] : cases) {
        DVL::UI::SendMessageRequest request;
        RoboClient::composeMessage(request, json);
        EXPECT_EQ(request.text(), text) << json;
    }
}

TEST(SendMessageJson, AppMetaAndAlternativeTextOnlyWhenGiven)
{
    DVL::UI::SendMessageRequest request;
    RoboClient::composeMessage(request, R"({"app_meta":"{\"a\":1}","alt_text":"alt","text":7})");
    // The value is JSON inside a JSON string: one level of escaping is removed and the inner text
    // is stored as text.
    EXPECT_EQ(request.appMeta, R"({"a":1})");
    EXPECT_EQ(request.altText, "alt");
    EXPECT_EQ(request.text(), "7") << "a number's text";
    // A second request is needed, since the first already holds "alt" and app meta. An object
    // given as "alt_text" is ignored and does not raise.
    DVL::UI::SendMessageRequest empty;
    RoboClient::composeMessage(empty, R"({"app_meta":"","alt_text":{"x":1}})");
    EXPECT_EQ(empty.appMeta, "");
    EXPECT_EQ(empty.altText, "");
}

// Malformed JSON raises before anything reaches the request.
TEST(SendMessageJson, MalformedTextLeavesTheRequestUntouched)
{
    // Apart from the last, empty input, each row starts with a valid "text", so a parser that
    // stored keys as it went would leave "x" behind. The failures are broken outer JSON, broken or
    // non-array inner JSON, and numbers out of form or range. Several sit one past an accepted
    // limit: offset 2147483648, length 65536 and uid 18446744073709551616.
    const char* bad[] = {
        R"({"text":"x",)",
        R"({"text":"x"} tail)",
        R"({"text":"x","attachments":"[{\"path\":\"/a\"]"})",
        R"({"text":"x","attachments":"[1,]"})",
        R"({"text":"x","attachments":"[{\"path\":\"/a\",\"type\":\"image/png\"}]"})",
        R"({"text":"x","attachments":"[{\"path\":\"/a\",\"dimensions\":[\"640px\",480]}]"})",
        R"({"text":"x","attachments":"[{\"path\":\"/a\",\"dimensions\":[640,-480]}]"})",
        R"({"text":"x","mentions":"[{\"uid\":1}"})",
        R"({"text":"x","mentions":"{\"uid\":1}"})",
        R"({"text":"x","mentions":"[{\"uid\":12,\"offset\":\"1a\"}]"})",
        R"({"text":"x","mentions":"[{\"uid\":12,\"offset\":-1}]"})",
        R"({"text":"x","mentions":"[{\"uid\":12,\"offset\":1.5}]"})",
        R"({"text":"x","mentions":"[{\"uid\":12,\"offset\":2147483648}]"})",
        R"({"text":"x","mentions":"[{\"uid\":12,\"length\":65536}]"})",
        R"({"text":"x","mentions":"[{\"uid\":12,\"length\":true}]"})",
        R"({"text":"x","mentions":"[{\"uid\":-5}]"})",
        R"({"text":"x","mentions":"[{\"uid\":\"-5\"}]"})",
        R"({"text":"x","mentions":"[{\"uid\":12.5}]"})",
        R"({"text":"x","mentions":"[{\"uid\":1e3}]"})",
        R"({"text":"x","mentions":"[{\"uid\":\"12a\"}]"})",
        R"({"text":"x","mentions":"[{\"uid\":\"\"}]"})",
        R"({"text":"x","mentions":"[{\"uid\":true}]"})",
        R"({"text":"x","mentions":"[{\"uid\":18446744073709551616}]"})",
        R"({"text":"x","mentions":"[{\"uid\":99999999999999999999}]"})",
        "",
    };
    for (const char* json : bad) {
        SCOPED_TRACE(json);
        DVL::UI::SendMessageRequest request;
        EXPECT_THROW(RoboClient::composeMessage(request, json), Exception);
        EXPECT_EQ(request.text(), "");
        EXPECT_TRUE(request.attachments.empty());
        EXPECT_TRUE(request.mentions().empty());
        // Rows with a bad "attachments" text would show 1 here if the transaction were marked
        // before the inner array had been parsed in full.
        EXPECT_EQ(request.transaction, 0);
    }
}

// What the composed message must hold to be sent: text, alternative text, an
// attachment or app meta, and mentions within the text as converted (bytes).
TEST(SendMessageJson, EmptyMessagesAndMentionsOutsideTheTextAreRefused)
{
    const char* empty = "the message is empty: no text, no alt_text, no attachment and no app_meta";
    // The second member is the expected refusal, "" meaning that the message may be sent.
    // Blankness is judged after conversion, so "# " as Markdown is empty, while U+00A0 counts as
    // content. A mention fits when offset + length does not exceed the byte size: in "hi", 2 + 0
    // fits and 1 + 2 = 3 does not. "**Bob** hi" shrinks to 6 bytes, so 4 + 4 = 8 is refused.
    const std::pair<const char*, const char*> cases[] = {
        {R"({})", empty},
        {R"([])", empty},
        {R"({"text":null,"alt_text":{"x":1},"wait":true})", empty},
        {R"({"text":null,"alt_text":"a"})", ""},
        {R"({"text":"****","format":3})", empty},
        {R"({"text":"<b></b>","format":2})", empty},
        {R"({"attachments":"[]"})", empty},
        {R"({"text":" "})", empty},
        {R"({"text":" \t\r\n\u000b\f"})", empty},
        {R"({"text":"  ","alt_text":"\n"})", empty},
        {R"({"text":"# ","format":3})", empty},
        {R"({"text":"**  **\n# \n","format":3})", empty},
        {R"({"text":"<b> </b> <i>\n</i>","format":2})", empty},
        {R"({"text":" x "})", ""},
        {R"({"text":" ","alt_text":"a"})", ""},
        {R"({"text":" ","attachments":"/x/a"})", ""},
        {R"({"text":" ","app_meta":"{}"})", ""},
        {R"({"text":"\u00a0"})", ""},
        {R"({"app_meta":"{}"})", ""},
        {R"({"attachments":"/x/a"})", ""},
        {R"({"text":"hi","mentions":"[{\"uid\":7,\"offset\":100}]"})",
         "mention of 7 at offset 100, length 0 lies outside the text of 2 bytes"},
        {R"({"text":"hi","mentions":"[{\"uid\":7,\"offset\":1,\"length\":2}]"})",
         "mention of 7 at offset 1, length 2 lies outside the text of 2 bytes"},
        {R"({"text":"hi","mentions":"[{\"uid\":7,\"offset\":0,\"length\":2},{\"uid\":8,\"offset\":2}]"})", ""},
        {R"({"text":"h\u00e9","mentions":"[{\"uid\":7,\"offset\":1,\"length\":2}]"})", ""}, // é: 2 bytes
        {R"({"text":"h\u00e9","mentions":"[{\"uid\":7,\"offset\":2,\"length\":2}]"})",
         "mention of 7 at offset 2, length 2 lies outside the text of 3 bytes"},
        {R"({"text":"**Bob** hi","format":3,"mentions":"[{\"uid\":7,\"offset\":4,\"length\":4}]"})",
         "mention of 7 at offset 4, length 4 lies outside the text of 6 bytes"},
        {R"({"text":"a<mention uid='7'>Bob</mention>","format":2})", ""},
        {R"({"text":"","mentions":"[{\"uid\":0,\"offset\":100}]","app_meta":"{}"})", ""},
    };
    for (const auto& [json, why] : cases) {
        SCOPED_TRACE(json);
        DVL::UI::SendMessageRequest request;
        // Composing accepts these inputs without raising; whether the result can be sent is a
        // separate question, put to refusalOf on the finished request.
        RoboClient::composeMessage(request, json);
        EXPECT_EQ(RoboClient::refusalOf(request), why);
    }
}

// Each piece of a text that is not UTF-8 becomes U+FFFD before the text
// is converted, so that what is sent, and what its offsets count, is what
// the events show.
TEST(SendMessageJson, TextsThatAreNotUtf8GoWithReplacementCharacters)
{
// A macro and not a constant, so that the compiler can join it to the neighbouring string
// literals.
#define FFFD "\xEF\xBF\xBD"
    struct Case
    {
        std::string json;
        std::string text;
        size_t styleBytes;
    };
    // A cut-off sequence such as E2 82 becomes one replacement character, but the encoded
    // surrogate ED A0 80 becomes three. Valid sequences around them stay. A lone C3 before "</b>"
    // or "**" must not swallow the markup behind it, which the 16 style bytes prove.
    const Case cases[] = {
        {"{\"text\":\"a\xFF\xC3\xA9\xE2\x82!\"}", "a" FFFD "\xC3\xA9" FFFD "!", 0},
        {"{\"text\":\"\xF0\x9F\x98\x80\xED\xA0\x80\"}", "\xF0\x9F\x98\x80" FFFD FFFD FFFD, 0},
        {"{\"text\":\"\xC0<b>\xC3</b>\",\"format\":2}", FFFD FFFD, 16},
        {"{\"text\":\"**\xC3**\",\"format\":3}", FFFD, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        DVL::UI::SendMessageRequest request;
        RoboClient::composeMessage(request, c.json);
        EXPECT_EQ(request.text(), c.text);
        EXPECT_EQ(request.styles().size(), c.styleBytes);
    }
    DVL::UI::SendMessageRequest request;
    RoboClient::composeMessage(request, "{\"text\":\"t\",\"alt_text\":\"\xFE\",\"app_meta\":\"{\\\"k\\\":\\\"\x80\\\"}\"}");
    EXPECT_EQ(request.altText, FFFD);
    EXPECT_EQ(request.appMeta, "{\"k\":\"" FFFD "\"}");
    // The mention's offset counts the text as sent: "a", U+FFFD, then "Bob".
    DVL::UI::SendMessageRequest mentioned;
    // The literal is split after \xFF because B is a hexadecimal digit and would otherwise extend
    // the escape.
    RoboClient::composeMessage(mentioned, "{\"text\":\"a\xFF" "Bob\",\"mentions\":\"[{\\\"uid\\\":7,\\\"offset\\\":4,\\\"length\\\":3}]\"}");
    // With the replacement the text has 1 + 3 + 3 = 7 bytes, and 4 + 3 just fits. Measured against
    // the 5 raw bytes the mention would be refused.
    EXPECT_EQ(RoboClient::refusalOf(mentioned), "");
#undef FFFD
}

} // namespace
