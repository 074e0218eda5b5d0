/*
 * Turns a received message packet into a record for the listener. Both readers first decode the
 * packet into a ChatMessageInfo, then let readBase fill the fields that chat messages and
 * notifications have in common, and finally copy what is particular to their type.
 */
#include "DVL/MessageReaders.h"

#include "DVL/Messages.h"
#include "ZWT/ChatMessageInfo.h"
#include "ZWT/PKT/AMessage.h"

namespace DVL {

namespace {

void readBase(BaseMessage& message, const ZWT::ChatMessageInfo& info, const ZWT::PKT::AMessage& packet,
              uint64_t owner)
{
    message.chat = UserChatID{packet.chatId(), owner};
    message.senderUid = info.firstPartyUid;
    message.senderFlag = info.firstPartyFlag;
    // Both conditions are needed: a first party with the owner's uid but with its flag set does
    // not count as the own account.
    message.ownFlag = !info.firstPartyFlag && info.firstPartyUid == owner;
    message.peerUid = info.secondPartyUid;
    message.peerFlag = info.secondPartyFlag;
    message.valueA = info.valueA;
    ZWT::readMentionItems(info.items58, message.mentions);
}

} // namespace

void readChatMessage(ChatMessage& message, const ZWT::PKT::AMessage& packet, uint64_t owner, uint64_t value1,
                     uint64_t value2)
{
    ZWT::ChatMessageInfo info;
    info.readPacket(packet);
    readBase(message, info, packet, owner);
    // The texts of one message are made, kept and dropped together: one block.
    const bool own = message.ownFlag;
    // Relies on ownFlag, so readBase must have run before. The peer texts describe the other side:
    // the second party for an own message, the first party for a received one. The list must match
    // the one in ~ChatMessage, which releases these texts together.
    Utils::SharedString::assignShared({
        {message.text, info.text},
        {message.text57, info.text57},
        {message.peerText1, own ? info.secondText1 : info.firstText1},
        {message.peerText2, own ? info.secondText2 : info.firstText2},
        {message.text16, info.text16},
        {message.text17, info.text17},
        {message.text64, info.text64},
        {message.text69, info.text69},
        {message.text70, info.text70},
        {message.text40, info.text40},
    });
    message.valueB = info.valueB;
    message.scheduledTime = info.value216;
    readItems105(info.items105, message.items105);
    // The record owns its blob, so the one it may already hold is released before the pointer is
    // overwritten; otherwise it would leak.
    ZWT::freeBlob(message.blob);
    message.blob = ZWT::makeBlob(static_cast<uint32_t>(info.text170.length()), info.text170.data());
    const uint32_t flags = packet.flags();
    message.historyFlag = (flags & 0x8) != 0;
    message.wipeFlag = (flags & 0x80000) != 0;
    message.silentFlag = (flags & 0x200000) != 0;
    message.value1 = value1;
    message.value2 = value2;
}

void readNotification(ChatNotification& notification, const ZWT::PKT::AMessage& packet, uint64_t owner)
{
    ZWT::ChatMessageInfo info;
    info.readPacket(packet);
    readBase(notification, info, packet, owner);
    notification.text.assign(info.text.data(), info.text.length());
}

} // namespace DVL
