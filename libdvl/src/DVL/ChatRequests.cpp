/*
 * Builds the packets of chat operations, sends them as numbered requests and turns what comes back
 * into listener calls. A static builder settles the request number, fills a packet from the chat's
 * id and tag, sets the chat's channel on it and passes it to startRequest; a chat load builds its
 * packet in a closure on the network thread. Messages and transactions go through the same packet
 * helpers as the size check, so the check measures what would be sent.
 */
#include "DVL/ChatRequests.h"

#include "ASIO/Post.h"
#include "DVL/BaseChatImpl.h"
#include "DVL/ChatManagerImpl.h"
#include "DVL/ClientImpl.h"
#include "DVL/ConfInvite.h"
#include "DVL/Protocol.h"
#include "Log/Log.h"
#include "Utils/functions.h"
#include "ZWT/ChatMessageInfo.h"
#include "ZWT/ConfInviteInfo.h"
#include "ZWT/PKT/Packets.h"

namespace DVL {

namespace {

constexpr uint32_t FLAG_TRANSACTION_FINAL = 0x40000;
constexpr uint32_t FLAG_SEND = 0x100000;
constexpr uint32_t FLAG_WIPE = 0x80000;
constexpr uint32_t FLAG_WIPE_ALL = 0x800000;
constexpr uint32_t FLAG_PUBLISH = 0x400000;

// A message as its wire record; the views point into the message and into
// the item texts kept here.
struct WireMessage
{
    explicit WireMessage(const ChatMessage& message);

    // Use the record where it was built: in a copy, the views of info would still point into the
    // strings of the source.
    ZWT::ChatMessageInfo info;
    std::string items58;
    std::string items105;
};

WireMessage::WireMessage(const ChatMessage& m)
{
    info.valueA = m.valueA;
    info.valueB = m.valueB;
    info.text = m.text.str();
    info.text57 = m.text57.str();
    info.text16 = m.text16.str();
    info.text17 = m.text17.str();
    info.text64 = m.text64.str();
    info.firstPartyFlag = m.senderFlag;
    info.firstPartyUid = m.senderUid;
    info.secondPartyFlag = m.peerFlag;
    info.secondPartyUid = m.peerUid;
    info.secondText1 = m.peerText1.str();
    info.secondText2 = m.peerText2.str();
    // Each item string is completed before its view is taken, since a later append could move the
    // buffer and leave the view dangling.
    ZWT::writeMentionItems(m.mentions, items58);
    info.items58 = Utils::EString(items58.data(), static_cast<int32_t>(items58.size()));
    for (const auto& item : m.items105)
        items105.append(reinterpret_cast<const char*>(item.data()), item.size());
    info.items105 = Utils::EString(items105.data(), static_cast<int32_t>(items105.size()));
    info.text40 = m.text40.str();
    info.text69 = m.text69.str();
    info.text70 = m.text70.str();
    // The style records go as the key-170 block that received messages
    // carry them in.
    if (m.blob)
        info.text170 = Utils::EString(m.blob->data(), static_cast<int32_t>(m.blob->length));
    info.value216 = m.scheduledTime;
}

template <class Packet>
Packet* onChannel(Packet* packet, uint32_t channel)
{
    packet->setChannel(channel);
    return packet;
}

// The packets of a message and of a transaction, as they go; the size
// check builds the same.
ZWT::PKT::ChatMessage* messagePacket(const ZWT::ChatID& chat, uint32_t tag, const ChatMessage& message,
                                     const std::string& sessionAttribute)
{
    WireMessage wire(message);
    if (!sessionAttribute.empty())
        wire.info.firstText1 =
            Utils::EString(sessionAttribute.data(), static_cast<int32_t>(sessionAttribute.size()));
    auto* packet = new ZWT::PKT::ChatMessage(chat, tag, wire.info);
    if (message.sendFlag)
        packet->addFlags(FLAG_SEND);
    return packet;
}

ZWT::PKT::ChatTransaction* transactionPacket(const ZWT::ChatID& chat, uint32_t tag,
                                             const ChatTransaction& transaction)
{
    // Takes the place of a null half, so the packet has two records either way. It is declared
    // before them because their views may point into it.
    const ChatMessage empty;
    WireMessage first(transaction.first ? *transaction.first : empty);
    WireMessage second(transaction.second ? *transaction.second : empty);
    // The target message's time travels as the first record's second value.
    if (transaction.id != 0)
        first.info.valueB = transaction.id;
    // Put together after the target time has replaced valueB: with id 500 and a first message
    // whose valueB is 7 the record carries 500, with id 0 it keeps 7.
    const ZWT::ChatTransactionInfo info{first.info, second.info};
    auto* packet = new ZWT::PKT::ChatTransaction(chat, tag, info);
    if (transaction.flag)
        packet->addFlags(FLAG_TRANSACTION_FINAL);
    return packet;
}

std::string sizeRefusal(const ZWT::PKT::BasePacket& packet)
{
    // Stays empty when the packet fits. The limit itself still fits: only a size above
    // kMaxPacketLength gives a text.
    std::string why;
    if (packet.size() > Protocol::kMaxPacketLength)
        Utils::appendFormat(why, "the message takes %zu bytes on the wire, more than the %u the service reads",
                            static_cast<size_t>(packet.size()), Protocol::kMaxPacketLength);
    return why;
}

// The publish and wipe forms: no entries, the message id at 40.
uint32_t sendMarked(BaseChatImpl& chat, uint64_t messageId, uint32_t flags, uint32_t number)
{
    auto* packet = new ZWT::PKT::ChatMessage(chat.id().chat, chat.tag(), 0u);
    packet->setFixed<uint64_t>(40, messageId);
    packet->addFlags(flags);
    number = chat.client().takeNumber(number);
    return startRequest<ChatMessageRequest>(chat.client(), onChannel(packet, chat.channel()), number);
}

} // namespace

uint32_t ChatMessageRequest::sendMessage(BaseChatImpl& chat, const ChatMessage& message, uint32_t number)
{
    number = chat.client().takeNumber(number);
    auto* packet = messagePacket(chat.id().chat, chat.tag(), message, chat.sessionAttribute());
    return startRequest<ChatMessageRequest>(chat.client(), onChannel(packet, chat.channel()), number);
}

// Builds a trial packet that is never started; the temporary PacketPtr releases it once it has
// been measured. The chat id is empty and the tag 0, so the answer relies on neither changing the
// packet's length.
std::string ChatMessageRequest::tooLargeToSend(const ChatMessage& message, const std::string& sessionAttribute)
{
    return sizeRefusal(*ZWT::PKT::PacketPtr(messagePacket(ZWT::ChatID(), 0, message, sessionAttribute)));
}

std::string ChatMessageRequest::tooLargeToSend(const ChatTransaction& transaction)
{
    return sizeRefusal(*ZWT::PKT::PacketPtr(transactionPacket(ZWT::ChatID(), 0, transaction)));
}

// Unlike sendMessage, this uses neither the session attribute nor the sendFlag of the two
// messages; only the transaction's own flag adds a header bit.
uint32_t ChatMessageRequest::sendTransaction(BaseChatImpl& chat, const ChatTransaction& transaction, uint32_t number)
{
    number = chat.client().takeNumber(number);
    auto* packet = transactionPacket(chat.id().chat, chat.tag(), transaction);
    return startRequest<ChatMessageRequest>(chat.client(), onChannel(packet, chat.channel()), number);
}

uint32_t ChatMessageRequest::publish(BaseChatImpl& chat, uint64_t messageId, uint32_t number)
{
    return sendMarked(chat, messageId, FLAG_PUBLISH, number);
}

// The wider form keeps the plain wipe bit: flag false gives 0x80000, flag true 0x880000.
uint32_t ChatMessageRequest::wipe(BaseChatImpl& chat, uint64_t messageId, bool flag, uint32_t number)
{
    return sendMarked(chat, messageId, FLAG_WIPE | (flag ? FLAG_WIPE_ALL : 0), number);
}

// Reports the success itself, since onSuccess of this class is empty. The status starts as a
// success, so an Ok without entries is reported too, with the other fields at their defaults.
void ChatMessageRequest::onOk(ZWT::PKT::Ok& packet)
{
    ProgressStatus status;
    status.status = ProgressStatus::SUCCESS;
    for (ZWT::KVReader r = packet.entries(); r.valid(); r.next()) {
        // A group marker is mapped to 0, which has no case, so it joins the unknown keys in the
        // default branch: logged and skipped while the loop goes on.
        switch (r.isGroupMarker() ? 0 : r.key()) {
        case 4:
            status.objectId = ZWT::ChatID(r.getU64(), 0);
            break;
        case 11:
            status.time = r.getU64();
            break;
        case 22:
            status.chatId = r.getChatID();
            break;
        case 15:
            r.getString(status.text);
            break;
        default:
            LOG(Log::PNC, "DVL:: unsuported key entry 0x%08x in message OK response", r.keyWord());
            break;
        }
    }
    report(&ClientListener::dvlChatMessageProgress, status);
}

uint32_t ConfInviteRequest::send(BaseChatImpl& chat, const ConfInvite& invite, uint32_t number)
{
    number = chat.client().takeNumber(number);
    auto* packet = new ZWT::PKT::CnfInvite(chat.id().chat, chat.tag(), 64u);
    packet->setCallId(invite.callId);
    if (invite.stopFlag) {
        packet->addFlags(ZWT::PKT::FLAG_END);
    } else {
        ZWT::ConfInviteInfo info;
        info.text3 = Utils::EString(invite.text3);
        info.text14 = Utils::EString(invite.text14);
        info.text2 = Utils::EString(invite.text2);
        info.text15 = Utils::EString(invite.text15);
        info.write(*packet);
    }
    return startRequest<ConfInviteRequest>(chat.client(), onChannel(packet, chat.channel()), number);
}

// Takes the status by value so it can be filled in without touching the caller's. The chat id is
// read back from the request's own packet, so success and failure name the chat alike.
void ConfInviteRequest::reportWithChat(ProgressStatus status)
{
    const ZWT::ChatID chat = packet().fixedChatID(0);
    status.value = chat.first();
    status.value2 = chat.second();
    report(&ClientListener::dvlConfInvProgress, status);
}

uint32_t ListenerCallRequest::sendMessageUserData(BaseChatImpl& chat, uint64_t messageId,
                                                  const Utils::EString& bytes, uint32_t number)
{
    number = chat.client().takeNumber(number);
    auto* packet = new ZWT::PKT::MessageUserData(chat.id().chat, chat.tag(), bytes);
    packet->setFixed<uint64_t>(40, messageId);
    return startRequest<ListenerCallRequest>(chat.client(), onChannel(packet, chat.channel()), number);
}

uint32_t ListenerCallRequest::saveUserData(ClientImpl& client, uint32_t key, uint64_t value, uint32_t channel,
                                           const void* bytes, uint32_t length, uint32_t number)
{
    number = client.takeNumber(number);
    auto* packet = new ZWT::PKT::UserData(key, value, length, bytes);
    return startRequest<ListenerCallRequest>(client, onChannel(packet, channel), number);
}

void ListenerCallRequest::reportStatus(ProgressStatus status)
{
    if (packet().type() == ZWT::PKT::MessageUserData::Type) {
        report(&ClientListener::dvlMessageUserDataProgress, status);
        return;
    }
    // This listener operation takes the account's uid where report would pass the channel, so it
    // is called directly. The uid is the main account's when the channel has none.
    status.value = packet().fixedU32(4);
    client().listener().dvlOnUserDataProgress(client().uidForChannel(packet().channel()), number(), status);
}

// The number is settled before posting, so it can be returned while the request does not exist
// yet. The closure keeps copies of chat and text because the caller's may be gone when it runs. It
// names BaseRequest::send in full since the static send here hides it.
uint32_t ChatLoadRequest::send(ClientImpl& client, uint32_t channel, const ZWT::ChatID& chat, uint64_t value,
                               const std::string& text, uint32_t number)
{
    number = client.takeNumber(number);
    ASIO::postTo(client.io(), client.ref(), [channel, chat, value, text, number](ClientImpl& self) {
        ZWT::PKT::KVPacket* packet;
        if (!chat.isGroup()) {
            const uint64_t owner = self.uidForChannel(channel);
            // Picks the half of the chat id that is not the channel's own account: for chat (10,
            // 20), owner 10 gives peer 20 and owner 20 gives peer 10.
            const uint64_t peer = chat.first() == owner ? chat.second() : chat.first();
            auto* launch = new ZWT::PKT::PChatLaunch(peer, 0xFFFFFFFF, static_cast<uint32_t>(text.size() + 8));
            launch->setValue40(value);
            packet = launch;
        } else {
            packet = new ZWT::PKT::RoomLaunch(chat);
        }
        if (!text.empty())
            packet->addString(106, text);
        (new ChatLoadRequest(self, onChannel(packet, channel), number))->BaseRequest::send();
    });
    return number;
}

void ChatLoadRequest::onOther(ZWT::PKT::BasePacket& reply)
{
    // Only a launch reply to a launch request is taken, which also makes the cast below valid. For
    // anything else the listener hears nothing from here.
    if (packet().type() != ZWT::PKT::PChatLaunch::Type || reply.type() != ZWT::PKT::PChatLaunch::Type) {
        LOG(Log::PNC, "DVL:: ignore packet %u for PCL", reply.type());
        return;
    }
    auto& launch = static_cast<ZWT::PKT::PChatLaunch&>(reply);
    const UserChatID key{launch.chatId(), client().uidForChannel(launch.channel())};
    // The chat is updated before the listener is told, so the listener finds the launch already
    // applied. Without a chat the reply is logged, yet the success report below still goes out.
    const auto chat = client().chats().getOrCreatePrivateChat(key, launch.channel(), launch.chatTag());
    if (chat)
        chat->applyLaunch(launch);
    else
        LOG(Log::PNC, "DVL:: PChatLaunch for group chat %s ignored", key.toLogString().c_str());
    ProgressStatus status;
    status.status = ProgressStatus::SUCCESS;
    status.objectId = key.chat;
    status.owner = key.owner;
    status.time = launch.value40();
    status.value = launch.chatTag();
    report(&ClientListener::loadChatProgress, status);
}

} // namespace DVL
