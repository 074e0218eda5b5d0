/*
 * Turns calls on a chat into request objects or bare packets. Operations that take a number go to
 * a request class and return a number the caller can keep; notifications, read status, call stops
 * and conference subscriptions build a packet and pass through send(), which returns nothing. Both
 * routes work through the shared m_impl, which leads to the client. The text-sending variants
 * first build a ChatMessage or ChatTransaction, and the group operations forward to their request
 * classes through impl().
 */
#include "DVL/BaseChat.h"

#include "DVL/BaseRequest.h"
#include "DVL/ClientImpl.h"
#include "DVL/RoomRequests.h"
#include "ZWT/PKT/Packets.h"

namespace DVL {

namespace {

// A message of the text views given, each only when not empty.
RefObj::Ptr<ChatMessage> textMessage(const Utils::EString& text, const Utils::EString& bytes)
{
    RefObj::Ptr<ChatMessage> message(new ChatMessage);
    message->text.assign(text.data(), text.length());
    message->text16.assign(bytes.data(), bytes.length());
    return message;
}

// The second message may be null, as sendMetaMessage passes it. That differs from a second message
// whose texts are both empty, which sendTextMessage produces from empty c and d.
ChatTransaction transactionOf(const Utils::EString& a, const Utils::EString& b, RefObj::Ptr<ChatMessage> second,
                              uint64_t id, bool flag)
{
    ChatTransaction transaction;
    transaction.id = id;
    transaction.flag = flag;
    transaction.first = textMessage(a, b);
    transaction.second = std::move(second);
    return transaction;
}

} // namespace

// The implementation must not be null: the methods dereference m_impl without a check.
BaseChat::BaseChat(RefObj::Ptr<BaseChatImpl> impl) : m_impl(std::move(impl)) {}

BaseChat::~BaseChat() = default;

uint32_t BaseChat::sendMessage(const ChatMessage& message, uint32_t number)
{
    return ChatMessageRequest::sendMessage(*m_impl, message, number);
}

std::string BaseChat::tooLargeToSend(const ChatMessage& message) const
{
    return ChatMessageRequest::tooLargeToSend(message, m_impl->sessionAttribute());
}

uint32_t BaseChat::sendText(const Utils::EString& text, const Utils::EString& bytes, uint32_t number)
{
    // The temporary pointer keeps the message alive until the end of this full expression, so the
    // reference is valid only while sendMessage runs.
    return sendMessage(*textMessage(text, bytes), number);
}

uint32_t BaseChat::sendTransaction(const ChatTransaction& transaction, uint32_t number)
{
    return ChatMessageRequest::sendTransaction(*m_impl, transaction, number);
}

uint32_t BaseChat::sendTextMessage(const Utils::EString& a, const Utils::EString& b, const Utils::EString& c,
                                   const Utils::EString& d, uint32_t number)
{
    // Id 0 stands for no attachment here; otherwise the two calls build the same transaction, with
    // a and b in the first message and c and d in the second.
    return sendAttachmentMessage(a, b, c, d, 0, number);
}

uint32_t BaseChat::sendAttachmentMessage(const Utils::EString& a, const Utils::EString& b, const Utils::EString& c,
                                         const Utils::EString& d, uint64_t id, uint32_t number)
{
    return sendTransaction(transactionOf(a, b, textMessage(c, d), id, false), number);
}

uint32_t BaseChat::sendMetaMessage(const Utils::EString& a, const Utils::EString& b, uint64_t id, uint32_t number)
{
    return sendTransaction(transactionOf(a, b, nullptr, id, true), number);
}

uint32_t BaseChat::publishMessage(uint64_t messageId, uint32_t number)
{
    return ChatMessageRequest::publish(*m_impl, messageId, number);
}

uint32_t BaseChat::wipeMessage(uint64_t messageId, uint32_t number, bool flag)
{
    // The flag comes before the number here, the reverse of this method's own parameters. Both
    // convert implicitly, so swapping them would still compile.
    return ChatMessageRequest::wipe(*m_impl, messageId, flag, number);
}

uint32_t BaseChat::sendMessageUserData(uint64_t messageId, const Utils::EString& bytes, uint32_t number)
{
    return ListenerCallRequest::sendMessageUserData(*m_impl, messageId, bytes, number);
}

uint32_t BaseChat::startCall(const ConfInvite& invite, uint32_t number)
{
    return ConfInviteRequest::send(*m_impl, invite, number);
}

uint32_t BaseChat::markAsUnread(uint64_t messageTime, uint32_t number)
{
    ClientImpl& client = m_impl->client();
    // The value takeNumber gives back replaces the argument, so the request and the caller end up
    // with the same number.
    number = client.takeNumber(number);
    auto* packet = new ZWT::PKT::ChatInfo(getChatID(), 6, 0);
    packet->setChatTag(getTag());
    packet->setMessageTime(messageTime);
    // This packet travels in a GenericRequest and bypasses send(), so the channel has to be set
    // here.
    packet->setChannel(getChannel());
    (new GenericRequest("MarkAsUnread", client, packet, number))->start();
    return number;
}

void BaseChat::send(ZWT::PKT::BasePacket* packet)
{
    // Setting the channel here covers every packet sent this way; callers need not do it.
    packet->setChannel(getChannel());
    m_impl->client().sendPacket(packet, 0);
}

void BaseChat::sendNotification(const Utils::EString& text, bool silent, uint64_t value)
{
    auto* packet = new ZWT::PKT::NotifyMessage(getChatID(), getTag(), text);
    // The explicit uint64_t fixes the width of the field written at 24.
    packet->setFixed<uint64_t>(24, value);
    if (silent)
        packet->addFlags(ZWT::PKT::FLAG_SILENT);
    send(packet);
}

void BaseChat::sendReadStatus(uint64_t messageTime)
{
    send(new ZWT::PKT::MessageReadStatus(getChatID(), getTag(), messageTime));
}

void BaseChat::stopCall(uint64_t callId, const Utils::EString& reason)
{
    // The size argument grows with the reason: a reason of 5 bytes gives 13.
    auto* packet = new ZWT::PKT::CnfInvite(getChatID(), getTag(), static_cast<uint32_t>(reason.length()) + 8);
    packet->setCallId(callId);
    packet->addFlags(ZWT::PKT::FLAG_END);
    packet->addString(45, reason);
    send(packet);
}

void BaseChat::subscribeConference(uint64_t conferenceId)
{
    send(new ZWT::PKT::CnfSubscription(getChatID(), getTag(), 1, conferenceId));
}

// Sends the same packet as subscribeConference, with 0 in place of 1.
void BaseChat::unsubscribeConference(uint64_t conferenceId)
{
    send(new ZWT::PKT::CnfSubscription(getChatID(), getTag(), 0, conferenceId));
}

void BaseChat::setSessionAttribute(const std::string& text)
{
    // Stored before it is sent, so a later tooLargeToSend measures with the new attribute.
    m_impl->setSessionAttribute(text);
    m_impl->client().sendSessionAttribute(text);
}

uint32_t GroupChat::setSubject(const std::string& subject, const std::optional<std::string>& second,
                               uint32_t number)
{
    // An absent second text is forwarded as absent, distinct from an empty string.
    return SetRoomSubjectRequest::send(impl(), subject, second, number);
}

uint32_t GroupChat::shareHistory(uint64_t member, uint32_t number)
{
    return ShareHistoryRequest::send(impl(), member, number);
}

uint32_t GroupChat::join(uint64_t member, uint32_t number)
{
    return JoinRequest::send(impl(), member, number);
}

uint32_t GroupChat::kick(uint64_t member, uint32_t number)
{
    return KickRequest::send(impl(), member, number);
}

uint32_t GroupChat::leave(uint32_t number)
{
    return LeaveRequest::send(impl(), number);
}

} // namespace DVL
