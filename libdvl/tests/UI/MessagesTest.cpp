// Messages: ids as ts.index, pending outgoing messages, the fields taken
// from a core message (flags, texts, the UUID), delivery status, emojis,
// partial syncs and detached copies.

#include "DVL/Messages.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Chats/ChatActions.h"
#include "Log/Log.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using DVL::UI::AMessage;
using DVL::UI::MessageInfo;

// Besides being the account of kChat, this is the sender that coreMessage marks as own, and the
// 1001 that the refused edit expects in its log line.
constexpr uint64_t kOwner = 1001;
const DVL::UserChatID kChat{ZWT::ChatID(0x1000000000000001ull, 0x22), kOwner};

Utils::SharedString text(const char* value) { return Utils::SharedString(value); }

// Builds a record with a different value in each text field, so an assertion on one of them fails
// if the message reads from another. The peer fields are left alone, and a test that needs an
// addressee sets them itself.
RefObj::Ptr<DVL::ChatMessage> coreMessage(uint64_t sender, bool guest)
{
    RefObj::Ptr<DVL::ChatMessage> message(new DVL::ChatMessage);
    message->chat = kChat;
    message->senderUid = sender;
    message->senderFlag = guest;
    // The guest flag is tested as well as the number, so a guest whose uid happened to be 1001
    // would not count as own.
    message->ownFlag = !guest && sender == kOwner;
    message->text = text("hello");
    // This is the field that uuid() is expected to return.
    message->text40 = text("6f1c2b9e-0d4a-4c1e-9b7f-3a2d1e0f9a88");
    message->text57 = text("{\"app\":1}");
    message->text17 = text("{\"state\":2}");
    // An update id is packed like a message id, with seconds in the high 32 bits and an index in
    // the low ones. 1700000001 and 9 differ from the 1700000000 and small indexes of the ids
    // below, so updateId() cannot pass by returning id().
    message->valueB = (uint64_t{1700000001} << 32) | 9;
    return message;
}

// Leaves the sender, text and uuid of info unset, so whatever a test reads for them must have come
// out of the core record.
MessageInfo received(const RefObj::Ptr<DVL::ChatMessage>& message, uint64_t id)
{
    MessageInfo info;
    info.chatId = kChat;
    info.kind = MessageInfo::MESSAGE;
    info.id = id;
    info.message = message;
    return info;
}

// The counterpart of received(): there is no core record and no id, and the texts sit in info
// itself. With no id to take over, createMessage has to give the message a pending one.
MessageInfo composed(const std::string& body)
{
    MessageInfo info;
    info.chatId = kChat;
    info.kind = MessageInfo::MESSAGE;
    info.sender = kOwner;
    info.text = body;
    info.uuid = "a2b1c3d4-0000-4000-8000-000000000001";
    return info;
}

TEST(Messages, ReceivedMessageTakesIdFlagsTextsAndUuid)
{
    struct Case
    {
        const char* name;
        uint64_t sender;
        bool guest;
        uint64_t peer;
        bool peerGuest;
        // The whole mask is compared, so an extra bit fails a row just as a missing one does.
        uint32_t flags;
    } cases[] = {
        {"own", kOwner, false, 0, false, AMessage::OWN | AMessage::ALIVE},
        {"from a user to one user", 7, false, 8, false, AMessage::ADDRESSED | AMessage::ALIVE},
        {"from a guest", 5, true, 0, false, AMessage::FROM_GUEST | AMessage::ALIVE},
        {"to a guest", 7, false, 6, true, AMessage::ADDRESSED | AMessage::TO_GUEST | AMessage::ALIVE},
    };
    // The id splits into ts 1700000000 and index 4, which ts() and index() must give back.
    const uint64_t id = (uint64_t{1700000000} << 32) | 4;
    for (const Case& test : cases) {
        RefObj::Ptr<DVL::ChatMessage> core = coreMessage(test.sender, test.guest);
        // A peer of 0 means no addressee: those rows expect neither ADDRESSED nor TO_GUEST.
        core->peerUid = test.peer;
        core->peerFlag = test.peerGuest;
        RefObj::Ptr<AMessage> message(AMessage::createMessage(received(core, id), nullptr));
        EXPECT_EQ(message->flags(), test.flags) << test.name;
        EXPECT_EQ(message->ts(), 1700000000u) << test.name;
        EXPECT_EQ(message->index(), 4u) << test.name;
        EXPECT_EQ(message->updateId(), core->valueB) << test.name;
        EXPECT_EQ(message->author(), test.sender) << test.name;
        EXPECT_EQ(message->uuid(), "6f1c2b9e-0d4a-4c1e-9b7f-3a2d1e0f9a88") << test.name;
        EXPECT_EQ(message->text().str(), Utils::EString("hello")) << test.name;
        EXPECT_EQ(message->chatId(), kChat) << test.name;
    }
}

TEST(Messages, ComposedMessagesArePendingWithConsecutiveIndexes)
{
    RefObj::Ptr<AMessage> first(AMessage::createMessage(composed("a"), nullptr));
    RefObj::Ptr<AMessage> second(AMessage::createMessage(composed("b"), nullptr));
    EXPECT_TRUE(first->isPending());
    // The placeholder time is the largest signed 32-bit value, above a real time such as
    // 1700000000. All pending messages share it, so only the index tells them apart.
    EXPECT_EQ(first->ts(), 0x7FFFFFFFu);
    EXPECT_EQ(second->ts(), 0x7FFFFFFFu);
    // Only the step between the two is checked, so the test does not depend on how many pending
    // messages were created earlier in the process.
    EXPECT_EQ(second->index(), first->index() + 1);
    EXPECT_EQ(first->flags(), AMessage::OWN | AMessage::ALIVE);
    EXPECT_EQ(first->uuid(), "a2b1c3d4-0000-4000-8000-000000000001");
    EXPECT_NE(first->localTime(), 0u);

    MessageInfo guest = composed("c");
    // The key alone, without a numeric addressee, has to set both flags. The mask below leaves out
    // OWN and ALIVE, which the first message already covers.
    guest.addresseeKey = "guest-key";
    RefObj::Ptr<AMessage> toGuest(AMessage::createMessage(guest, nullptr));
    EXPECT_EQ(toGuest->flags() & (AMessage::ADDRESSED | AMessage::TO_GUEST), AMessage::ADDRESSED | AMessage::TO_GUEST);
}

TEST(Messages, DeliveryStatusAndEmojis)
{
    const uint64_t id = (uint64_t{1700000000} << 32) | 1;
    RefObj::Ptr<AMessage> message(AMessage::createMessage(received(coreMessage(7, false), id), nullptr));
    const uint64_t later = (uint64_t{1700000500} << 32) | 2;
    EXPECT_TRUE(message->applyDeliveryStatus(text("delivered"), text("ok"), later));
    EXPECT_EQ(message->updateId(), later);
    // Repeating the same code and text changes nothing, so the call reports false and must not
    // move the update id forward, even though later + 1 is newer.
    EXPECT_FALSE(message->applyDeliveryStatus(text("delivered"), text("ok"), later + 1));
    EXPECT_EQ(message->updateId(), later);

    // setEmoji returns whether anything changed, and a user holds one emoji at a time. User 7 sets
    // one, repeats it without effect, then replaces it; user 8 adds the same emoji as a separate
    // entry, which makes two.
    EXPECT_TRUE(message->setEmoji(7, 0x1F600));
    EXPECT_FALSE(message->setEmoji(7, 0x1F600));
    EXPECT_TRUE(message->setEmoji(7, 0x1F44D));
    EXPECT_TRUE(message->setEmoji(8, 0x1F44D));
    EXPECT_EQ(message->emojis().size(), 2u);
}

TEST(Messages, PartialSyncWithActiveActionTakesOnlyStatusAndEmojis)
{
    const uint64_t id = (uint64_t{1700000000} << 32) | 1;
    RefObj::Ptr<AMessage> message(AMessage::createMessage(received(coreMessage(kOwner, false), id), nullptr));
    // While this action is set on the message, sync must keep the local text and take over only
    // what the action cannot conflict with.
    RefObj::Ptr<DVL::UI::ChatAction> action(new DVL::UI::SendMessageAction(nullptr, message.get()));
    message->setActiveAction(action.get());

    RefObj::Ptr<DVL::ChatMessage> newer = coreMessage(kOwner, false);
    newer->text = text("edited");
    // text69 carries the delivery code. It changes in the same record as the text, so a single
    // sync shows one being taken and the other held back.
    newer->text69 = text("read");
    // The result is true although the new text was withheld, because the delivery code did change.
    EXPECT_TRUE(message->sync(received(newer, id)));
    EXPECT_EQ(message->deliveryCode().str(), Utils::EString("read"));
    EXPECT_EQ(message->text().str(), Utils::EString("hello"));

    // With the action gone, the very same record is applied in full, which shows that the action
    // alone was holding the text back.
    message->setActiveAction(nullptr);
    EXPECT_TRUE(message->sync(received(newer, id)));
    EXPECT_EQ(message->text().str(), Utils::EString("edited"));

    // Another author may not change it.
    support::LogCapture log(Log::PNC);
    // The stored author is 1001 and the record says 9, so sync refuses it, returns false and logs
    // once.
    EXPECT_FALSE(message->sync(received(coreMessage(9, false), id)));
    EXPECT_EQ(log.count("PNC", "DVL::UI message modified by different user (9 vs 1001)"), 1u);
}

TEST(Messages, PublishedRecordClearsTheAddressee)
{
    const uint64_t id = (uint64_t{1700000000} << 32) | 1;
    RefObj::Ptr<DVL::ChatMessage> core = coreMessage(7, false);
    core->peerUid = 8;
    RefObj::Ptr<AMessage> message(AMessage::createMessage(received(core, id), nullptr));
    EXPECT_TRUE(message->flags() & AMessage::ADDRESSED);
    // The second record has the same id and author but a peer of 0. Syncing has to remove the old
    // addressee and its flags instead of keeping them because the new record names none.
    EXPECT_TRUE(message->sync(received(coreMessage(7, false), id)));
    EXPECT_EQ(message->flags() & (AMessage::ADDRESSED | AMessage::TO_GUEST), 0u);
    EXPECT_EQ(message->addresseeUid(), 0u);
}

TEST(Messages, CloneIsDetachedAndUnknownKindsStayEmpty)
{
    const uint64_t id = (uint64_t{1700000000} << 32) | 1;
    RefObj::Ptr<AMessage> message(AMessage::createMessage(received(coreMessage(7, false), id), nullptr));
    // Gives the original an emoji, so the empty list expected on the copy proves that emojis are
    // left behind and were not simply absent.
    message->setEmoji(7, 1);
    RefObj::Ptr<AMessage> copy(message->clone());
    EXPECT_EQ(copy->id(), id);
    EXPECT_EQ(copy->uuid(), message->uuid());
    EXPECT_EQ(copy->text().str(), Utils::EString("hello"));
    EXPECT_TRUE(copy->appMeta().empty());
    EXPECT_TRUE(copy->userData().empty());
    EXPECT_TRUE(copy->emojis().empty());
    EXPECT_EQ(copy->next(), nullptr);

    support::LogCapture log(Log::PNC);
    MessageInfo odd;
    // An unknown kind still yields an object and not null: the problem is logged once and the
    // sender stays 0.
    odd.kind = 6;
    RefObj::Ptr<AMessage> unknown(AMessage::createMessage(odd, nullptr));
    EXPECT_EQ(log.count("PNC", "Unsuported message type 6"), 1u);
    EXPECT_EQ(unknown->senderUid(), 0u);
}

} // namespace
