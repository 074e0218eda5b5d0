// Composition of outgoing messages: tag markup to text, style records and
// mentions (bytes against hand-written fixtures), the size limits of the
// records, and the send and edit requests.

#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Chats/Markup.h"
#include "DVL/UI/Chats/MessageComposer.h"
#include "Log/Log.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using DVL::UI::Mention;
using DVL::UI::SendMessageRequest;
using DVL::UI::StyledText;

// "0800 0100 03000000" to bytes; blanks only separate.
std::string hex(const std::string& text)
{
    // Reads two digits at a time, so blanks may stand between bytes but not inside one. Text that
    // is not hex makes std::stoi throw, which fails the test.
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

std::string bytes(const Utils::Buffer& buffer)
{
    // Passes the size explicitly because the records are full of zero bytes, at which a plain C
    // string would end.
    return std::string(buffer.data(), buffer.size());
}

TEST(Markup, ConversionTable)
{
    struct Case
    {
        const char* markup;
        std::string text;
        // Each record is little-endian: 16-bit size, 16-bit tag, 32-bit text position, and for
        // tags with a value a further 32-bit field and the value bytes from offset 12. The link
        // "0d00 0400 07000000 0c000000 78" thus has size 13 (12 plus one byte), tag 4, position 7
        // and value "x". A closing record has tag 0 and the end position.
        std::string styles; // hex
        // User id, start, length and a last field that is 0 in these rows. Start and length count
        // bytes of the text after the tags are removed: Bob at the start is {42, 0, 3, 0}.
        std::vector<Mention> mentions;
        // The complete lines expected; an empty list means the markup must be converted without a
        // warning.
        std::vector<std::string> logs;
    };
    // A text's problems, the scanner's included, are one warning: the first
    // and, when there are more, their count.
    const Case cases[] = {
        {"", "", "", {}, {}},
        {"plain & simple", "plain & simple", "", {}, {"WRN DVL::UI markup: Bad HTML special char near [& simple]"}},
        {"a<x>b</x>c", "abc", "", {}, {"WRN DVL::UI markup: unknown tag name [x] (4 problems in all)"}},
        {"<b>x", "x", "0800 0100 00000000  0800 0000 01000000", {}, {"WRN DVL::UI markup: remain unclosed tag 1"}},
        {"<b><i>x</b></i>", "x", "0800 0100 00000000  0800 0200 00000000  0800 0000 01000000  0800 0000 01000000", {},
         {"WRN DVL::UI markup: found close tag 1, but current opened tag is 2 (2 problems in all)"}},
        {"Hi <b>all</b> <a href='x'>y</a>", "Hi all y",
         "0800 0100 03000000  0800 0000 06000000  0d00 0400 07000000 0c000000 78  0800 0000 08000000", {}, {}},
        {"<code lang=\"cpp\">x</code><h1>t</h1><h2>u</h2><h3>v</h3><u>w</u>", "xtuvw",
         "0f00 0800 00000000 0c000000 637070  0800 0000 01000000  0800 0500 01000000  0800 0000 02000000"
         "  0800 0600 02000000  0800 0000 03000000  0800 0700 03000000  0800 0000 04000000"
         "  0800 0300 04000000  0800 0000 05000000",
         {}, {}},
        {"<a>x</a>", "x", "0c00 0400 00000000 0c000000  0800 0000 01000000", {},
         {"WRN DVL::UI markup: Attribute [href] for HTML tag [a] not found"}},
        {"\xC3\xA9<b>x</b>", "\xC3\xA9x", "0800 0100 02000000  0800 0000 03000000", {}, {}},
        {"<B>x</B>", "x", "", {}, {"WRN DVL::UI markup: unknown tag name [B] (4 problems in all)"}},
        {"<mention uid='42'>Bob</mention>", "Bob", "", {{42, 0, 3, 0}}, {}},
        {"Hi <mention uid='42'>Bob", "Hi Bob", "", {}, {"WRN DVL::UI markup: remain unclosed tag 32769"}},
        {"<mention uid='1'>a<mention uid='2'>b</mention></mention>", "ab", "", {{2, 1, 1, 0}, {2, 1, 1, 0}}, {}},
        {"<b>x<mention uid='5'>y</mention></b>", "xy", "0800 0100 00000000  0800 0000 02000000", {{5, 1, 1, 0}}, {}},
        {"<mention uid='18446744073709551615'>B</mention>", "B", "", {{UINT64_MAX, 0, 1, 0}}, {}},
        {"<mention uid='-5'>B</mention>", "B", "", {}, {"WRN DVL::UI markup: mention uid [-5] is no user id"}},
        {"<mention uid='18446744073709551616'>B</mention>", "B", "", {},
         {"WRN DVL::UI markup: mention uid [18446744073709551616] is no user id"}},
        {"<mention>B</mention>", "B", "", {},
         {"WRN DVL::UI markup: Attribute [uid] for HTML tag [mention] not found (2 problems in all)"}},
        {"<mention uid='1'>a<mention uid='x'>b</mention></mention>", "ab", "", {{1, 0, 2, 0}},
         {"WRN DVL::UI markup: mention uid [x] is no user id"}},
        {"&amp;&lt;&gt;&quot;", "&<>?", "", {}, {"WRN DVL::UI markup: Uunsuported HTML special char [quot]"}},
        {"a<br/>b", "ab", "", {}, {}},
        {"a &b<i>c</i>; d", "a ? d", "", {}, {"WRN DVL::UI markup: Uunsuported HTML special char [b<i>c</i>]"}},
        {"a &b<i>c</i> d", "a &b<i>c</i> d", "", {},
         {"WRN DVL::UI markup: Bad HTML special char near [&b<i>c</i> d]"}},
        {"</a b><p>", "</a b>", "", {},
         {"WRN DVL::UI markup: Bad HTML end tag near [</a b><p>] (3 problems in all)"}},
    };
    for (const Case& c : cases) {
        // A new capture for each case, set up before parsing, keeps the lines of one case out of
        // the next.
        support::LogCapture log(Log::PNC | Log::FLT | Log::WRN);
        StyledText out;
        // Markup mistakes are warned about and still give true. A false result comes from the size
        // limits tested further down.
        EXPECT_TRUE(out.parseMarkup(c.markup)) << c.markup;
        EXPECT_EQ(out.text(), c.text) << c.markup;
        // Positions are in bytes, not characters: the two-byte letter before the bold x puts its
        // opening record at 2 and the closing one at 3.
        EXPECT_EQ(bytes(out.styles()), hex(c.styles)) << c.markup;
        EXPECT_EQ(out.mentions(), c.mentions) << c.markup;
        EXPECT_EQ(log.lines(), c.logs) << c.markup;
    }
}

// However many mistakes a text holds, it gives one line.
TEST(Markup, ManyMistakesAreOneWarning)
{
    std::string markup;
    // Each copy of the fragment adds five problems, so 20000 copies make the 100000 in the
    // expected line. The first problem is the unknown tag q, which fixes the rest of the wording.
    for (int i = 0; i < 20000; ++i)
        markup += "<q></a b>&x;</i>";
    support::LogCapture log(Log::PNC | Log::FLT | Log::WRN);
    StyledText out;
    EXPECT_TRUE(out.parseMarkup(markup));
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"WRN DVL::UI markup: unknown tag name [q] (100000 problems in all)"});
}

TEST(Markup, RecordWritersAndCode)
{
    SendMessageRequest request;
    request.appendText("ab");
    // Empty code must leave no records behind. The first pair in the expected bytes belongs to the
    // "c" that follows, running from 2 to 3.
    request.appendCode("");
    request.appendCode("c");
    // Shows that the fields are written as given: 0x8001 becomes 0180, and -1 becomes ffffffff. In
    // decimal this tag is 32769, the number in the warning about an unclosed mention.
    request.addStyle(0x8001, -1);
    // The position 0x01020304 comes out as 04030201, and the size 0e is 14: 12 bytes of fields
    // plus the two of "hi".
    EXPECT_TRUE(request.addStyleValue(4, 0x01020304, "hi"));
    EXPECT_EQ(request.text(), "abc");
    EXPECT_EQ(bytes(request.styles()),
              hex("0800 0800 02000000  0800 0000 03000000  0800 0180 ffffffff  0e00 0400 04030201 0c000000 6869"));
}

// The record size and the mention length are 16-bit fields: what does not
// fit is refused instead of being written wrapped.
TEST(Markup, ValuesAndMentionsPastTheFieldLimitsAreRefused)
{
    {
        StyledText text;
        // The largest value that fits: 65523 bytes plus 12 bytes of fields make 65535, or 0xFFFF,
        // the top of the 16-bit size field.
        const std::string largest(DVL::UI::kMaxStyleValue, 'v');
        EXPECT_TRUE(text.addStyleValue(4, 0, largest));
        ASSERT_EQ(text.styles().size(), 0xFFFFu);
        EXPECT_EQ(bytes(text.styles()).substr(0, 4), hex("ffff 0400"));
        EXPECT_FALSE(text.hasError());
    }
    {
        support::LogCapture log(Log::WRN);
        StyledText text;
        // The link value is one byte over the limit, with valid text and styles before it and more
        // text after it, to show what survives a refusal.
        const std::string markup = "<b>x</b><a href='" + std::string(DVL::UI::kMaxStyleValue + 1, 'v') + "'>y</a>z";
        // The call fails, but the text is still converted to its end, so "z" is present. The bold
        // records written earlier stay, while the link leaves neither an opening nor a closing
        // record.
        EXPECT_FALSE(text.parseMarkup(markup));
        EXPECT_EQ(text.text(), "xyz");
        EXPECT_EQ(bytes(text.styles()), hex("0800 0100 00000000  0800 0000 01000000")) << "no record for the link";
        // The reason remains readable on the object, and the same wording is logged once with
        // "message refused" added.
        EXPECT_EQ(text.error(), "style value of 65524 bytes (tag 4) exceeds 65523 bytes");
        EXPECT_EQ(log.count("WRN", "DVL::UI style value of 65524 bytes (tag 4) exceeds 65523 bytes: message refused"),
                  1u);
    }
    // One length at the limit and one past it: 32767 is the largest signed 16-bit number.
    for (const size_t span : {size_t{32767}, size_t{32768}}) {
        StyledText text;
        const bool fits = span <= DVL::UI::kMaxMentionLength;
        EXPECT_EQ(text.parseMarkup("<mention uid='9'>" + std::string(span, 'm') + "</mention>"), fits) << span;
        // The text is kept in full in both runs; a mention that is too long loses its record, not
        // its text.
        EXPECT_EQ(text.text().size(), span);
        const std::vector<Mention> expected =
            fits ? std::vector<Mention>{{9, 0, 32767, 0}} : std::vector<Mention>{};
        // The limit is written out as 32767 in the expectation, so changing the constant alone
        // makes this test fail.
        EXPECT_EQ(text.mentions(), expected);
        EXPECT_EQ(text.error(), fits ? "" : "mention of user 9 spans 32768 bytes, over 32767");
    }
}

// ---- send and edit requests

using DVL::UI::AMessage;
using DVL::UI::MessageInfo;

// A message composed here from a request (null: plain text).
RefObj::Ptr<AMessage> composed(const std::string& text, uint64_t sender, const SendMessageRequest* request = nullptr)
{
    MessageInfo info;
    info.kind = MessageInfo::MESSAGE;
    info.chatId.owner = 1;
    // Tests pass 1, the same number as the owner above, or another user's number, which later
    // turns up in the quote and forward payloads.
    info.sender = sender;
    info.text = text;
    // Stored as a raw pointer, so the request has to live at least until the message has been
    // constructed.
    info.request = request;
    if (request)
        info.mentions = request->mentions();
    return RefObj::Ptr<AMessage>(new AMessage(info));
}

TEST(Composer, RequestCopyKeepsTheSendingParts)
{
    const RefObj::Ptr<AMessage> reply = composed("quoted", 4);
    SendMessageRequest request;
    ASSERT_TRUE(request.parseMarkup("<b>hi</b> <mention uid='3'>x</mention>"));
    // The fields from here on get values unlike an empty request's, so the checks can tell a
    // copied field from one left at its default.
    request.scheduledTime = 5;
    request.transaction = 1;
    request.uploaderKind = 2;
    request.addresseeUID = 11;
    request.addresseeKey = "g";
    request.appMeta = "{}";
    request.altText = "alt";
    request.meta = "{}";
    request.setReplyTo(reply.get());
    // No name is given, so it is taken from the path: the part after the last slash, a.png. The
    // next call passes its own name, "B", which is kept.
    request.addFile("/tmp/dir\\x/a.png", 2);
    request.addAttachment("/b", "B", 1);

    // The copy is partial on purpose. Text, mentions, schedule, transaction, addressee and reply
    // come along; styles, metas, alt text and attachments do not. Code that needs those must not
    // rely on copying.
    const SendMessageRequest copy(request);
    EXPECT_EQ(copy.text(), "hi x");
    EXPECT_EQ(copy.mentions(), request.mentions());
    // The source holds the records of its bold tag, so a size of 0 proves they were dropped.
    EXPECT_EQ(copy.styles().size(), 0u);
    EXPECT_EQ(copy.scheduledTime, 5u);
    EXPECT_EQ(copy.transaction, 1);
    EXPECT_EQ(copy.uploaderKind, 2u);
    EXPECT_EQ(copy.addresseeUID, 11u);
    EXPECT_EQ(copy.addresseeKey, "g");
    // The copy shares the replied message instead of cloning it.
    EXPECT_EQ(copy.replyTo.get(), reply.get());
    EXPECT_EQ(copy.quotedText, "quoted");
    EXPECT_TRUE(copy.appMeta.empty() && copy.altText.empty() && copy.meta.empty() && copy.attachments.empty());

    ASSERT_EQ(request.attachments.size(), 2u);
    EXPECT_EQ(request.attachments[0].name, "a.png");
    EXPECT_EQ(request.attachments[0].kind, 2);
    EXPECT_EQ(request.attachments[1].name, "B");
    // Passing null undoes the reply, and the quoted text goes with it.
    request.setReplyTo(nullptr);
    EXPECT_EQ(request.replyTo.get(), nullptr);
    EXPECT_TRUE(request.quotedText.empty());
}

TEST(Composer, FillFromMessageRebuildsPendingAttachments)
{
    const std::vector<Mention> mentions{{4, 0, 1, 0}};
    DVL::UI::MessageFields pending;
    // The upper half 0x7FFFFFFF marks the message as pending in this test; further down the same
    // fields with 5 in that half are treated as sent.
    pending.id = (uint64_t{0x7FFFFFFF} << 32) | 3;
    pending.metaType = 2;
    pending.addresseeUID = 8;
    pending.text = "t";
    // The length is given because the record contains zero bytes. It is a single opening record:
    // size 8, tag 1, position 0.
    pending.styles = Utils::EString("\x08\x00\x01\x00\x00\x00\x00\x00", 8);
    // The fields hold a pointer, so the vector must outlive them.
    pending.mentions = &mentions;
    pending.appMeta = "{\"a\":1}";
    pending.meta = R"({"type":"attachment","items":[{"sid":"A","width":3,"height":4},{"status":"pending"}]})";
    // Paired with the items of the meta by index: the first item, 3 by 4, goes with a.png and its
    // preview, the second with b.txt, which has none.
    const DVL::UI::UploadFiles files = {{"/x/a.png", "/x/a.prev.png"}, {"/x/b.txt", ""}};

    SendMessageRequest request;
    request.fillFromMessage(pending, &files);
    EXPECT_EQ(request.text(), "t");
    EXPECT_EQ(request.addresseeUID, 8u);
    EXPECT_EQ(request.styles().size(), 8u);
    EXPECT_EQ(request.mentions(), mentions);
    EXPECT_EQ(request.appMeta, "{\"a\":1}");
    // The items have been turned back into attachments, so the old meta must not be carried as
    // well.
    EXPECT_TRUE(request.meta.empty());
    ASSERT_EQ(request.attachments.size(), 2u);
    EXPECT_EQ(request.attachments[0].path, "/x/a.png");
    EXPECT_EQ(request.attachments[0].name, "a.png");
    EXPECT_EQ(request.attachments[0].kind, 2);
    EXPECT_EQ(request.attachments[0].width, 3u);
    EXPECT_EQ(request.attachments[0].previewPath, "/x/a.prev.png");
    EXPECT_EQ(request.attachments[1].kind, 1);

    // Now the message counts as sent: its meta is kept as it is, and no attachments are rebuilt
    // even though files are passed.
    pending.id = uint64_t{5} << 32;
    SendMessageRequest sent;
    sent.fillFromMessage(pending, &files);
    EXPECT_EQ(sent.meta, pending.meta.toString());
    EXPECT_TRUE(sent.attachments.empty());
}

TEST(Composer, EditRequest)
{
    SendMessageRequest request;
    ASSERT_TRUE(request.parseMarkup("<mention uid='4'>o</mention>ld"));
    request.scheduledTime = 9;
    const RefObj::Ptr<AMessage> message = composed(request.text(), 1, &request);
    DVL::UI::EditMessageRequest edit(message.get());
    EXPECT_EQ(edit.text, "old");
    EXPECT_EQ(edit.mentions, (std::vector<Mention>{{4, 0, 1, 0}}));
    EXPECT_EQ(edit.scheduledTime, 9u);
    std::string text = "new";
    // Exchanges the strings, so the caller gets the old text back. The mentions are cleared
    // because their positions describe the text that was replaced.
    edit.swapText(text);
    EXPECT_EQ(edit.text, "new");
    EXPECT_EQ(text, "old");
    EXPECT_TRUE(edit.mentions.empty());
    edit.setAltText("a2", request.mentions());
    EXPECT_EQ(edit.altMentions, request.mentions());
    std::string alt = "a3";
    // The alternative text follows the same rule: a swap clears the mentions that were set with
    // the previous one.
    edit.swapAltText(alt);
    EXPECT_TRUE(edit.altMentions.empty());
    // Pins entry 9 to the three UTF-8 bytes of the euro sign, so an entry inserted before it would
    // fail here.
    EXPECT_EQ(DVL::UI::kHtmlEntities[9].replacement, std::string("\xE2\x82\xAC"));
}

// A message composed from a request takes its styles and meta, and the
// quote or forward payload of the message it replies to or forwards.
TEST(Composer, ComposedMessagesCarryTheRequestsPayloads)
{
    support::LogCapture log(Log::PNC);
    const RefObj::Ptr<AMessage> source = composed("orig", 7);
    // Ids are not fixed in this test, so the expected JSON is put together from the real ones.
    const std::string sourceId = std::to_string(source->id());

    SendMessageRequest reply;
    ASSERT_TRUE(reply.parseMarkup("<b>re</b>"));
    reply.setReplyTo(source.get());
    reply.addFile("/tmp/a.txt", 1);
    reply.transaction = 1;
    const RefObj::Ptr<AMessage> answer = composed(reply.text(), 1, &reply);
    // The quote payload comes from the source message: its id as sentTS and its sender 7 as
    // fromUID. Its text becomes the alt text.
    EXPECT_EQ(answer->meta().str().toString(), R"({"type":"quote","sentTS":)" + sourceId + R"(,"fromUID":7})");
    EXPECT_EQ(answer->metaType(), 3u);
    EXPECT_EQ(answer->altText().str().toString(), "orig");
    ASSERT_NE(answer->styleBlob(), nullptr);
    // Two records of 8 bytes, opening and closing the bold "re".
    EXPECT_EQ(answer->styleBlob()->length, 16u);
    EXPECT_EQ(answer->index() & AMessage::TRANSACTION_BIT, AMessage::TRANSACTION_BIT);
    EXPECT_EQ(log.count("PNC", "DVL::UI:: self user not found"), 1u);

    SendMessageRequest forward;
    forward.setForwarded(answer.get(), ZWT::ChatID(1, 2));
    // The text passed is empty; the copy must take text, alt text and styles from the forwarded
    // message.
    const RefObj::Ptr<AMessage> copy = composed("", 1, &forward);
    EXPECT_EQ(copy->text().str().toString(), "re");
    EXPECT_EQ(copy->altText().str().toString(), "orig");
    EXPECT_EQ(copy->styleBlob()->length, 16u);
    // Forwarding a quote keeps the quote and adds a "forward" object with the sender and id of the
    // answer. The keys now come in sorted order, unlike in the answer's own meta.
    EXPECT_EQ(copy->meta().str().toString(), R"({"forward":{"from_uid":1,"msg_ts":)" + std::to_string(answer->id()) +
                                                 R"(},"fromUID":7,"sentTS":)" + sourceId + R"(,"type":"quote"})");
    EXPECT_EQ(copy->metaType(), 3u);
    EXPECT_TRUE(copy->flags() & DVL::UI::kMessageForwarded);
    // The forward request did not set transaction, so the bit that the answer carries must not
    // pass to the copy.
    EXPECT_EQ(copy->index() & AMessage::TRANSACTION_BIT, 0u);

    // Both metas give meta type 1, but just the one with "status":"live" may set the LIVE flag.
    for (const auto& [meta, live] : {std::pair{R"({"type":"NBQ","version":2})", false},
                                     std::pair{R"({"type":"NBQ","status":"live"})", true}}) {
        SendMessageRequest call;
        call.meta = meta;
        const RefObj::Ptr<AMessage> message = composed("", 1, &call);
        EXPECT_EQ(message->metaType(), 1u);
        EXPECT_EQ((message->flags() & AMessage::LIVE) != 0, live) << meta;
    }
}

} // namespace
