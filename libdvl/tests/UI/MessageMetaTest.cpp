// The payloads of a message's meta: the meta type, quote and forward meta
// writers, the conference-call payload and the attachment meta. Every text
// written is compared with a golden text and checked as JSON by jq.

#include "DVL/UI/Attachments/AttachmentMeta.h"
#include "DVL/UI/Chats/MessageMeta.h"
#include "DVL/UI/Chats/MessageMetaCall.h"
#include "JSON/Writer.h"
#include "Log/Log.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using DVL::UI::AMetaMessage;
using DVL::UI::AttachmentMessage;
using DVL::UI::MessageFields;
using DVL::UI::NBQCallMessage;
using DVL::UI::QuoteMessage;

// The high 32 bits hold seconds and the low 32 bits hold 5. The golden texts carry the whole value
// in decimal, so changing it means changing them too.
constexpr uint64_t kId = (uint64_t{1700000000} << 32) | 5; // 7301444403200000005

// Stands in for the program's user lists, so that the writers' choice of sender name depends on
// this table alone. User 7 is known as Ann; user 8, used below, is the unknown one.
class Names : public DVL::UI::SenderNames
{
public:
    // With hasOwnUser cleared this returns false and leaves name as it was, which drives the quote
    // case where an own message gets no fromName.
    bool ownName(std::string& name) const override
    {
        if (!hasOwnUser)
            return false;
        name = own;
        return true;
    }
    // A miss returns false without touching name. The quote and forward writers then turn to the
    // message's addressee name, as the user 8 cases show.
    bool syncedUserName(uint64_t uid, std::string& name) const override
    {
        auto found = synced.find(uid);
        if (found == synced.end())
            return false;
        name = found->second;
        return true;
    }

    bool hasOwnUser = true;
    std::string own = "Me";
    std::map<uint64_t, std::string> synced{{7, "Ann"}};
};

// jq reads each text (compact, one line) as exactly one JSON value; one
// run for a table of texts.
void expectJq(const std::vector<std::string>& texts)
{
    std::string lines;
    for (const std::string& text : texts)
        lines += text + "\n";
    std::string out;
    // With -R jq takes each input line as a plain string and fromjson parses that string. A text
    // must therefore hold no raw line break, or it would be read as two values. shellQuote keeps
    // the quotes and backslashes of the texts intact on their way through the shell.
    const int status =
        support::runShell("printf '%s' " + support::shellQuote(lines) + " | jq -R -c 'fromjson' ", &out, 30);
    EXPECT_EQ(status, 0) << lines << out;
}

// Builds a message whose update id equals its id, so no time lies between the two; the accessor
// test moves updateId itself. In the cases below flag 0x1 goes with own messages and 0x4 with
// guests, who have sender 0.
MessageFields fields(uint32_t flags, uint64_t sender, const char* meta = "", int32_t metaType = 0)
{
    MessageFields m;
    m.id = kId;
    m.updateId = kId;
    m.flags = flags;
    m.senderUID = sender;
    m.meta = meta;
    m.metaType = metaType;
    return m;
}

// ---- meta type

TEST(MessageMeta, ParseTypeTable)
{
    struct Case
    {
        const char* meta;
        int32_t type;
        bool forwarded;
        const char* unknownLog; // the type text logged, or null for no log
    };
    // Type names are case sensitive: "Quote" gives 0 and a log line, "quote" gives 3. A number is
    // not taken as a type either, so 3 is logged as unknown. Empty meta gives 0 without a log. A
    // message counts as forwarded when forward holds a msg_ts that is not empty, as text or
    // number, and whether forward comes before or after type.
    const Case cases[] = {
        {"", 0, false, nullptr},
        {R"({"a":1})", 0, false, "DVL::UI unknown meta type []"},
        {R"({"type":"Quote"})", 0, false, "DVL::UI unknown meta type [Quote]"},
        {R"({"type":3})", 0, false, "DVL::UI unknown meta type [3]"},
        {R"({"type":"NBQ"})", 1, false, nullptr},
        {R"({"type":"attachment","forward":{"msg_ts":"12"}})", 2, true, nullptr},
        {R"({"forward":{"msg_ts":12},"type":"attachment"})", 2, true, nullptr},
        {R"({"type":"attachment","forward":{}})", 2, false, nullptr},
        {R"({"type":"quote","forward":{"msg_ts":""}})", 3, false, nullptr},
        {R"({"type":"MXWRecording"})", 4, false, nullptr},
        {R"({"type":"ConfRecording"})", 5, false, nullptr},
    };
    for (const Case& c : cases) {
        support::LogCapture log(Log::PNC);
        // Starts with an unrelated bit set, to show that parseType adds its own bit and keeps the
        // rest: 0x100 becomes 0x140 for a forwarded message and stays 0x100 otherwise.
        uint32_t flags = 0x100;
        EXPECT_EQ(AMetaMessage::parseType(c.meta, &flags), c.type) << c.meta;
        EXPECT_EQ(flags, c.forwarded ? 0x140u : 0x100u) << c.meta;
        // The whole list is compared, so a case without an expected text also fails if something
        // is logged at this level.
        const auto logged = log.messagesAt("PNC");
        const std::vector<std::string> expected = c.unknownLog ? std::vector<std::string>{c.unknownLog}
                                                               : std::vector<std::string>{};
        EXPECT_EQ(logged, expected) << c.meta;
    }
    // The closing brace is missing here, yet the type read before the error is returned. The flags
    // pointer may be null when the caller does not need the forwarded bit.
    EXPECT_EQ(AMetaMessage::parseType(R"({"type":"quote")", nullptr), 3) << "what was read before the error counts";
}

// Writing does not mirror parsing for the higher types: parseType gives 4 for "MXWRecording", but
// writeType puts out the number 4. A numeric type is not understood on reading, as {"type":3}
// shows in the table above.
TEST(MessageMeta, WriteTypeGivesTextsForOneToThreeElseNumbers)
{
    const std::pair<int32_t, const char*> cases[] = {
        {1, R"({"type":"NBQ"})"}, {2, R"({"type":"attachment"})"}, {3, R"({"type":"quote"})"},
        {4, R"({"type":4})"},     {7, R"({"type":7})"},           {-1, R"({"type":-1})"},
    };
    for (const auto& [type, expected] : cases) {
        // The expected texts have a single opening brace, which is this one; the caller supplies
        // it. The writer lives in an inner block so that it is finished before the text is
        // compared.
        std::string out = "{";
        {
            JSON::Writer writer(out);
            AMetaMessage::writeType(type, writer);
        }
        EXPECT_EQ(out, expected);
    }
}

// ---- quote

TEST(MessageMeta, QuoteMetaGoldenTexts)
{
    struct Case
    {
        const char* name;
        MessageFields quoted;
        bool hasOwnUser;
        std::string expected;
        // Number of PNC lines the case must log; the texts of those lines are not compared.
        size_t pncLines;
    };
    // Takes the message by value, so each case can amend a fresh result of fields() inside the
    // table. The key ends up as a guest's fromGID, the name as fromName when no synced user is
    // found.
    auto with = [](MessageFields m, const char* key, const char* name, const char* appMeta = "") {
        m.addresseeKey = key;
        m.addresseeName = name;
        m.appMeta = appMeta;
        return m;
    };
    // Common start of the quote texts. sentTS is the quoted message's id, written as a number, and
    // the sender members follow it.
    const std::string head = R"({"type":"quote","sentTS":7301444403200000005,)";
    // When the quoted message is itself a quote, its type, sentTS, sender members and nested
    // quoted are dropped, so quotes do not pile up. If nothing is left, quoted is an empty object;
    // if files are left, they go under quoted.meta. Such a meta is parsed and written again, which
    // puts sid before status, while a meta of another type is copied as it stands, with type
    // before sid. A broken reply meta costs one log line and leaves quoted empty, but the quote
    // itself is still written.
    const Case cases[] = {
        {"synced user", fields(0, 7), true, head + R"("fromUID":7,"fromName":"Ann"})", 0},
        {"unknown user takes the addressee name", with(fields(0, 8), "", "Bob \"B\""), true,
         head + R"("fromUID":8,"fromName":"Bob \"B\""})", 0},
        {"own message", fields(0x1, 1), true, head + R"("fromUID":1,"fromName":"Me"})", 0},
        {"own message without own user", fields(0x1, 1), false, head + R"("fromUID":1})", 1},
        {"guest", with(fields(0x4, 0), "g-1", "Guest"), true, head + R"("fromGID":"g-1","fromName":"Guest"})", 0},
        {"quote of a quote stripped",
         fields(0, 7, R"({"type":"quote","sentTS":1,"fromUID":2,"fromName":"x","quoted":{"meta":{"a":1}}})", 3), true,
         head + R"("fromUID":7,"fromName":"Ann","quoted":{}})", 0},
        {"quote of a reply with files",
         fields(0, 7, R"({"type":"quote","sentTS":1,"fromGID":"g","files":[{"status":"ready","sid":"S"}]})", 3),
         true, head + R"("fromUID":7,"fromName":"Ann","quoted":{"meta":{"files":[{"sid":"S","status":"ready"}]}}})",
         0},
        {"app meta and another payload verbatim",
         with(fields(0, 7, R"({"type":"attachment","sid":"S"})", 2), "", "", R"({"url":"u"})"), true,
         head + R"("fromUID":7,"fromName":"Ann","quoted":{"appMeta":{"url":"u"},"meta":{"type":"attachment","sid":"S"}}})",
         0},
        {"broken reply meta left out", fields(0, 7, R"({"type":"quote",)", 3), true,
         head + R"("fromUID":7,"fromName":"Ann","quoted":{}})", 1},
    };
    std::vector<std::string> written;
    for (const Case& c : cases) {
        // Made anew for each case, so that the count covers this case's lines alone.
        support::LogCapture log(Log::PNC);
        Names names;
        names.hasOwnUser = c.hasOwnUser;
        std::string out;
        QuoteMessage::makeMeta(out, c.quoted, names);
        EXPECT_EQ(out, c.expected) << c.name;
        EXPECT_EQ(log.messagesAt("PNC").size(), c.pncLines) << c.name;
        written.push_back(out);
    }
    expectJq(written);
}

// sentTS is accepted as text, here "42", as well as a number. The quoted text does not come from
// the meta but from the message's altText.
TEST(MessageMeta, QuoteReaderTakesMembersAndTheAlternativeText)
{
    MessageFields m = fields(0, 7, R"({"type":"quote","sentTS":"42","fromUID":9,"fromGID":"g","fromName":"N"})", 3);
    m.altText = "the quoted text";
    const QuoteMessage quote(m);
    EXPECT_EQ(quote.metaType(), 3);
    EXPECT_EQ(quote.sentTS, 42u);
    EXPECT_EQ(quote.fromUID, 9u);
    EXPECT_EQ(quote.fromGID, "g");
    EXPECT_EQ(quote.fromName, "N");
    EXPECT_EQ(quote.text, "the quoted text");

    support::LogCapture log(Log::PNC);
    // Here sentTS stands before the error and still stays 0, and altText is not taken over either:
    // a broken quote meta is given up as a whole, unlike in parseType. The log is compared by its
    // beginning because the parser's own error text follows.
    m.meta = R"({"sentTS":42,)";
    const QuoteMessage broken(m);
    EXPECT_EQ(broken.sentTS, 0u);
    EXPECT_TRUE(broken.text.empty());
    ASSERT_EQ(log.messagesAt("PNC").size(), 1u);
    EXPECT_EQ(log.messagesAt("PNC")[0].rfind("Fail parse message meta [{\"sentTS\":42,]: ", 0), 0u);
}

// ---- forward

TEST(MessageMeta, ForwardMetaGoldenTexts)
{
    struct Case
    {
        const char* name;
        MessageFields source;
        std::string expected;
        // The exact PNC line expected, or null when the log is not compared; a null therefore does
        // not demand silence.
        const char* log;
    };
    auto named = [](MessageFields m, const char* name) {
        m.addresseeName = name;
        return m;
    };
    // The source meta is kept and its members come out in alphabetical order, with forward among
    // them. An earlier forward object is replaced, not merged: its "x" is gone and the sender is
    // the one of the message being forwarded. A guest has no from_uid. For an own message of an
    // unknown user the addressee name is not used, so from_name is missing and a line is logged. A
    // broken meta keeps what was read before the error, here "a":1.
    const Case cases[] = {
        {"plain text from a synced user", fields(0, 7), R"({"forward":{"from_name":"Ann","from_uid":7,"msg_ts":7301444403200000005}})",
         nullptr},
        {"attachment meta travels along", fields(0, 7, R"({"type":"attachment","atype":"file","sid":"S"})", 2),
         R"({"atype":"file","forward":{"from_name":"Ann","from_uid":7,"msg_ts":7301444403200000005},"sid":"S","type":"attachment"})",
         nullptr},
        {"forward of a forward gets a fresh object",
         fields(0, 7, R"({"type":"attachment","forward":{"msg_ts":1,"from_uid":2,"from_name":"Old","x":1}})", 2),
         R"({"forward":{"from_name":"Ann","from_uid":7,"msg_ts":7301444403200000005},"type":"attachment"})", nullptr},
        {"guest sender", named(fields(0x4, 0), "Guest"), R"({"forward":{"from_name":"Guest","msg_ts":7301444403200000005}})",
         nullptr},
        {"unknown user, received", named(fields(0, 8), "Bob"),
         R"({"forward":{"from_name":"Bob","from_uid":8,"msg_ts":7301444403200000005}})", nullptr},
        {"unknown own sender", named(fields(0x1, 8), "Bob"), R"({"forward":{"from_uid":8,"msg_ts":7301444403200000005}})",
         "DVL::UI sender 8 not found or not ready (nil) for"},
        {"broken meta keeps what was read", fields(0, 7, R"({"a":1,"b":)", 0),
         R"({"a":1,"forward":{"from_name":"Ann","from_uid":7,"msg_ts":7301444403200000005}})", nullptr},
    };
    std::vector<std::string> written;
    for (const Case& c : cases) {
        support::LogCapture log(Log::PNC);
        std::string out;
        // The chat id does not show up in any expected text.
        DVL::UI::makeForwardedMeta(out, c.source, ZWT::ChatID(1, 2), Names());
        EXPECT_EQ(out, c.expected) << c.name;
        if (c.log) {
            EXPECT_EQ(log.messagesAt("PNC"), std::vector<std::string>{c.log}) << c.name;
        }
        written.push_back(out);
    }
    expectJq(written);
}

// ---- conference call

TEST(MessageMeta, Base62AlphabetAndVectors)
{
    // Sorting the alphabet shows that it holds each digit and letter exactly once, whatever its
    // order; a doubled character would make two values share a text.
    std::string sorted = DVL::UI::kBase62Alphabet;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The highest digit comes first. Digit 0 is written "3" and digit 1 "7", so 62 = 1*62 + 0
    // gives "73" and 3844 = 62*62 gives "733". Zero is the exception: it gives no character at
    // all, not "3".
    const std::pair<uint64_t, const char*> vectors[] = {
        {0, ""},        {1, "7"},         {61, "G"}, {62, "73"}, {3843, "GG"}, {3844, "733"}, {123456789, "Mj3zv"},
        {UINT64_MAX, "kZXoD7LtogF"},
    };
    for (const auto& [value, text] : vectors) {
        // The leading character shows that appendBase62 adds to the text and does not replace it.
        std::string out = "<";
        DVL::UI::appendBase62(out, value);
        EXPECT_EQ(out, std::string("<") + text) << value;
    }
}

TEST(MessageMeta, CallPartsPathsAndLinks)
{
    struct Case
    {
        const char* name;
        const char* meta;
        const char* base;
        const char* player;
        std::vector<std::pair<std::string, std::string>> parts; // path, link
    };
    // A path is the base, conf_number and part id, the last two in base 62: 1 and 62 give "7/73".
    // A slash is put after the base unless it is empty or already ends in one. In the link the
    // slashes within the base stay as they are, while those added after it become %2F. A text in
    // rec is taken as the link unchanged, and a missing or zero id leaves the path ending in a
    // slash. Parts whose rec is false, null, absent or an object are dropped, as are entries that
    // are not objects.
    const Case cases[] = {
        {"rec true, empty base", R"({"conf_number":1,"conf_parts":[{"id":62,"rec":true}]})", "", "",
         {{"7/73", "?audioRecordingUrl=7%2F73"}}},
        {"base and player", R"({"conf_number":1,"conf_parts":[{"id":62,"rec":true}]})", "http://b/x", "P",
         {{"http://b/x/7/73", "P?audioRecordingUrl=http%3A//b/x%2F7%2F73"}}},
        {"base ending in a slash", R"({"conf_number":1,"conf_parts":[{"id":1,"rec":true}]})", "r/", "",
         {{"r/7/7", "?audioRecordingUrl=r/7%2F7"}}},
        {"string rec verbatim, id 0", R"({"conf_number":62,"conf_parts":[{"rec":"L"},{"id":0,"rec":true}]})", "", "",
         {{"73/", "L"}, {"73/", "?audioRecordingUrl=73%2F"}}},
        {"dropped parts", R"({"conf_number":1,"conf_parts":[{"id":1,"rec":false},{"id":2},{"id":3,"rec":{}},4,{"id":5,"rec":null}]})",
         "", "", {}},
    };
    for (const Case& c : cases) {
        const NBQCallMessage call(fields(0, 7, c.meta, 1), c.base, c.player);
        std::vector<std::pair<std::string, std::string>> parts;
        for (const auto& part : call.parts)
            parts.emplace_back(part.recordingPath, part.recordingLink);
        EXPECT_EQ(parts, c.parts) << c.name;
    }
}

TEST(MessageMeta, CallStatusVersionAndState)
{
    struct Case
    {
        const char* meta;
        const char* userData;
        uint8_t status;
        int32_t endReason;
        uint32_t version;
        int32_t callState;
    };
    // Status texts are lower case and anything else gives 1, so "LIVE" is not live; call states
    // are the reverse, "JOINED" giving 2 and "joined" 0. The call state is read from userData for
    // version 2, where empty or broken data gives 4. Version 1 leaves it at 0. A broken meta gives
    // status 0, which sets it apart from a readable meta without status, and its version stays 1
    // although a 2 was read before the error.
    const Case cases[] = {
        {R"({"status":"finished","end_reason":"REJECTED"})", "", 2, 1, 1, 0},
        {R"({"status":"live","end_reason":"UNANSWERED"})", "", 4, 2, 1, 0},
        {R"({"status":"moved"})", "", 3, 0, 1, 0},
        {R"({"status":"LIVE"})", "", 1, 0, 1, 0},
        {R"({})", "", 1, 0, 1, 0},
        {R"({"version":2})", "", 1, 0, 2, 4},
        {R"({"version":2})", R"({"type":"call_state","state":"JOINED"})", 1, 0, 2, 2},
        {R"({"version":2})", R"({"state":"joined"})", 1, 0, 2, 0},
        {R"({"version":2})", R"({"state":)", 1, 0, 2, 4},
        {R"({"version":2,"status":"live",)", "", 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        MessageFields m = fields(0, 7, c.meta, 1);
        m.userData = c.userData;
        const NBQCallMessage call(m, "", "");
        EXPECT_EQ(call.status, c.status) << c.meta;
        EXPECT_EQ(call.endReason, c.endReason) << c.meta;
        EXPECT_EQ(call.version, c.version) << c.meta;
        EXPECT_EQ(call.callState, c.callState) << c.meta << " " << c.userData;
    }
    EXPECT_STREQ(NBQCallMessage::stateName(4), "live");
    EXPECT_STREQ(NBQCallMessage::stateName(1), "failed");
    // Numbers on either side of the known states get a name too, so a caller can print the result
    // without checking the range.
    EXPECT_STREQ(NBQCallMessage::stateName(0), "UNKNOWN");
    EXPECT_STREQ(NBQCallMessage::stateName(5), "UNKNOWN");
}

TEST(MessageMeta, CallLogsAndMessageAccessors)
{
    support::LogCapture log(Log::PNC | Log::DBG);
    MessageFields m = fields(0x11, 7, R"({"conf_parts":[1,{"id":1,"rec":"x"}]})", 1);
    // Moves the update 30 seconds past the message by adding to the high half of the id;
    // updateDelta gives the difference in seconds.
    m.updateId = kId + (uint64_t{30} << 32);
    const NBQCallMessage call(m, "", "");
    EXPECT_EQ(log.count("PNC", "DVL::UI skip not object entry in conf_parts"), 1u);
    EXPECT_EQ(call.parts.size(), 1u);
    EXPECT_EQ(call.messageSeconds(), 1700000000u);
    EXPECT_EQ(call.messageFlags(), 0x11u);
    EXPECT_EQ(call.updateDelta(), 30u);

    // An empty object in place of the array is logged once. The same capture stays in use for all
    // three calls, so each check looks for a text of its own.
    const NBQCallMessage none(fields(0, 7, R"({"conf_parts":{}})", 1), "", "");
    EXPECT_EQ(log.matching("Conf parts not found or not a array").size(), 1u);
    const NBQCallMessage broken(fields(0, 7, R"({"x")", 1), "", "");
    EXPECT_EQ(log.matching("DVL::UI:: fail parse message meta [{\"x\"]: ").size(), 1u);
}

// ---- attachment meta

AttachmentMessage::Item item(uint32_t status, const char* name, uint64_t size, const char* sid)
{
    AttachmentMessage::Item i;
    i.status = status;
    i.name = name;
    i.size = size;
    i.sid = sid;
    return i;
}

TEST(AttachmentMeta, WriterGoldenTexts)
{
    AttachmentMessage image;
    image.kind = 2;
    AttachmentMessage::Item ready = item(4, "N", 2048, "S");
    ready.width = 640;
    ready.height = 480;
    ready.publishURI = "U";
    // In order: sid, publishURI, local path, size, width, height. The local path does not appear
    // in the written text, and the empty publishURI is left out.
    ready.preview = {"P", "", "/tmp/p.png", 512, 64, 48};
    image.items.push_back(ready);

    AttachmentMessage files;
    files.kind = 1;
    files.device = "dev";
    // Status 3 has a text, "pending", while 9 has none and is written as a number. The zero size,
    // empty name and empty sid are left out of the result.
    files.items = {item(3, "a.txt", 0, ""), item(9, "", 5, "S2")};
    files.items[1].preview.size = 100; // a preview without sid is not written
    files.items[1].duration = 7;

    AttachmentMessage empty;
    empty.kind = 1;
    AttachmentMessage odd;
    odd.kind = 9;

    const struct
    {
        // A reference, so the payloads above must outlive the table.
        const AttachmentMessage& payload;
        // True puts all items into the items array. False writes the first item's members into the
        // root object and leaves just the others for the array, so "a.txt" moves to the root and
        // "S2" stays in items.
        bool listForm;
        std::string expected;
    } cases[] = {
        {image, true,
         R"({"type":"attachment","atype":"image","items":[{"status":"ready","name":"N","size":2048,"width":640,"height":480,"sid":"S","publishURI":"U","preview":{"sid":"P","size":512,"width":64,"height":48}}]})"},
        {files, false,
         R"({"type":"attachment","atype":"file","device":"dev","status":"pending","name":"a.txt","items":[{"status":9,"size":5,"duration":7,"sid":"S2"}]})"},
        {files, true,
         R"({"type":"attachment","atype":"file","device":"dev","items":[{"status":"pending","name":"a.txt"},{"status":9,"size":5,"duration":7,"sid":"S2"}]})"},
        {empty, true, R"({"type":"attachment","atype":"file"})"},
        {odd, false, R"({"type":"attachment","atype":9})"},
    };
    std::vector<std::string> written;
    for (const auto& c : cases) {
        std::string out;
        // Default fields carry no meta, so a complete attachment object is written; the next test
        // passes a quote meta, which is extended instead.
        c.payload.toJSON(out, MessageFields(), c.listForm);
        EXPECT_EQ(out, c.expected);
        written.push_back(out);
    }
    expectJq(written);
}

TEST(AttachmentMeta, MergesTheFilesIntoAQuoteMeta)
{
    AttachmentMessage upload;
    upload.items = {item(4, "a", 1, "S1"), item(3, "b", 2, "S2")};
    // The old files value [1] is there to be replaced by the new list. The other quote members
    // survive, in alphabetical order, and the result keeps the type quote.
    const MessageFields reply = fields(0, 7, R"({"type":"quote","sentTS":5,"fromUID":2,"fromName":"B","files":[1]})", 3);
    std::string out = "<";
    upload.toJSON(out, reply, true);
    EXPECT_EQ(out, R"(<{"files":[{"status":"ready","name":"a","size":1,"sid":"S1"},{"status":"pending","name":"b","size":2,"sid":"S2"}],"fromName":"B","fromUID":2,"sentTS":5,"type":"quote"})");
    expectJq({out.substr(1)});

    // Reads the merged text back, skipping the leading character, to show that files written this
    // way are found again and that "pending" returns as 3.
    const AttachmentMessage back(fields(0, 7, out.c_str() + 1, 3));
    ASSERT_EQ(back.items.size(), 2u);
    EXPECT_EQ(back.items[1].sid, "S2");
    EXPECT_EQ(back.items[1].status, 3u);

    support::LogCapture log(Log::PNC);
    out = "<";
    upload.toJSON(out, fields(0, 7, R"({"type":"quote",)", 3), true);
    // When the reply's meta cannot be parsed nothing is appended, not even part of an object, and
    // the caller learns of it through the log alone.
    EXPECT_EQ(out, "<");
    EXPECT_EQ(log.matching("DVL::UI fail add attachments to meta [{\"type\":\"quote\",]: ").size(), 1u);
}

TEST(AttachmentMeta, ReaderTable)
{
    struct Case
    {
        const char* name;
        const char* meta;
        int32_t kind;
        std::vector<std::string> items; // name/sid/status per item
        std::vector<std::string> quoted;
    };
    // A missing status reads as 1. Members in the root form one item, which takes the message text
    // as its name when it has none; entries in items or files keep an empty name. Entries with no
    // known member, such as {"x":1}, and entries that are not objects are skipped. files is looked
    // at when items is absent; an items value that is not an array ends the reading. A numeric
    // atype text gives that number. Broken meta leaves even the kind at 0, although atype came
    // before the error.
    const Case cases[] = {
        {"root entry takes the message text as name", R"({"atype":"image","sid":"S","device":"d"})", 2, {"text/S/1"}, {}},
        {"root status alone is an entry", R"({"status":"ready","atype":"sound"})", 3, {"text//4"}, {}},
        {"items keep empty names", R"({"atype":"file","items":[{"sid":"A"},{"name":"n","status":6},{"x":1},5]})", 1,
         {"/A/1", "n//6"}, {}},
        {"items before files", R"({"items":[{"sid":"A"}],"files":[{"sid":"B"}]})", 0, {"/A/1"}, {}},
        {"items not an array stops", R"({"items":{"sid":"A"},"files":[{"sid":"B"}]})", 0, {}, {}},
        {"files when no items", R"({"atype":"7","files":[{"sid":"B","status":9}]})", 7, {"/B/9"}, {}},
        {"upper-case status is a number", R"({"files":[{"status":"READY"}]})", 0,
         {"//" + std::to_string(Utils::EString("READY").toUInt())}, {}},
        {"quoted files", R"({"type":"quote","quoted":{"meta":{"files":[{"sid":"Q","status":"ready"}]}}})", 0, {},
         {"/Q/4"}},
        {"broken meta gives nothing", R"({"atype":"image","sid":"S",)", 0, {}, {}},
    };
    for (const Case& c : cases) {
        MessageFields m = fields(0, 7, c.meta, 2);
        m.text = "text";
        const AttachmentMessage payload(m);
        // Folds an item into one text, so that a failed comparison prints the lists in readable
        // form.
        auto describe = [](const std::vector<AttachmentMessage::Item>& items) {
            std::vector<std::string> out;
            for (const auto& i : items)
                out.push_back(i.name + "/" + i.sid + "/" + std::to_string(i.status));
            return out;
        };
        EXPECT_EQ(payload.kind, c.kind) << c.name;
        EXPECT_EQ(describe(payload.items), c.items) << c.name;
        EXPECT_EQ(describe(payload.quotedItems), c.quoted) << c.name;
    }
}

TEST(AttachmentMeta, PreviewLocalPathsAndStatus)
{
    // Each pair is a file and its preview, matched to the items by position. There is one pair for
    // two items, so the second item keeps an empty local path.
    const DVL::UI::UploadFiles files = {{"/a.png", "/a.small.png"}};
    const MessageFields m = fields(
        0, 7,
        R"({"items":[{"sid":"A","width":3,"height":4,"preview":{"sid":"P","publishURI":"u","size":9,"width":1,"height":2}},{"sid":"B"}]})", 2);
    const AttachmentMessage payload(m, &files);
    ASSERT_EQ(payload.items.size(), 2u);
    const auto& first = payload.items[0];
    EXPECT_EQ(first.localPath, "/a.png");
    EXPECT_EQ(first.preview.localPath, "/a.small.png");
    EXPECT_EQ(first.preview.sid, "P");
    EXPECT_EQ(first.preview.publishURI, "u");
    EXPECT_EQ(first.preview.size, 9u);
    EXPECT_EQ(first.preview.height, 2u);
    EXPECT_EQ(first.width, 3u);
    EXPECT_TRUE(payload.items[1].localPath.empty());

    AttachmentMessage status;
    // Without items the status is 1. With 4, 3 and 6 the result is 3, so one pending item keeps
    // the whole message from counting as ready; it is 4 when both items are 4.
    EXPECT_EQ(status.overallStatus(), 1u);
    status.items = {item(4, "", 0, ""), item(3, "", 0, ""), item(6, "", 0, "")};
    EXPECT_EQ(status.overallStatus(), 3u);
    status.items = {item(4, "", 0, ""), item(4, "", 0, "")};
    EXPECT_EQ(status.overallStatus(), 4u);
}

} // namespace
