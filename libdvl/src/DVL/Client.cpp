/*
 * Passes calls on to the session object in one of three ways. Steps that act on the connection or
 * the own status go through post. Packets without a request number are built on the calling thread
 * and given to ClientImpl::sendPacket, which queues them and drops them if the session is not
 * ready by then. Numbered requests go to ClientImpl or a request class, and the number comes back
 * to the caller.
 */
#include "DVL/Client.h"

#include "ASIO/Post.h"
#include "DVL/BaseChat.h"
#include "DVL/ChatManagerImpl.h"
#include "DVL/RoomRequests.h"
#include "DVL/RosterContactInfo.h"
#include "Log/Log.h"
#include "ZWT/PKT/Packets.h"

#include <exception>

namespace DVL {

Client::Client(boost::asio::io_context& io, Listener* listener, const std::string& clientVersion)
    : m_impl(new ClientImpl(io, listener, clientVersion))
{
}

Client::~Client()
{
    boost::asio::io_context& io = m_impl->io();
    try {
        // The closure does nothing but carry the reference. The io context was fetched beforehand
        // because m_impl is moved out here.
        ASIO::postTo(io, std::move(m_impl), [](ClientImpl&) {});
    } catch (...) {
        // Without the post the session could not end on the network thread, so the process stops
        // rather than let the exception out of a destructor.
        std::terminate();
    }
}

template <class Step>
void Client::post(Step step)
{
    // The closure gets its own reference to the session, so a queued step stays valid when this
    // object is destroyed before it runs.
    ASIO::postTo(m_impl->io(), m_impl, std::move(step));
}

void Client::connect(const UI::ConnectionSettings& settings)
{
    post([settings](ClientImpl& impl) { impl.connect(settings); });
}

void Client::close()
{
    post([](ClientImpl& impl) { impl.transport().close(); });
}

void Client::holdReading(bool held)
{
    post([held](ClientImpl& impl) { impl.transport().holdReading(held); });
}

void Client::ping()
{
    post([](ClientImpl& impl) { impl.transport().ping(); });
}

void Client::updateDeviceInfo(const DeviceTexts& texts)
{
    post([texts](ClientImpl& impl) { impl.transport().setDeviceInfo(texts); });
}

void Client::setSessionAttribute(const std::string& text)
{
    m_impl->sendSessionAttribute(text);
}

void Client::sendSessionCommand(const std::string& text)
{
    auto* packet = new ZWT::PKT::ObjectInfo(2, 7, ZWT::ChatID(), 0, static_cast<uint32_t>(text.size() + 8));
    packet->addString(3, text);
    // Target 0 skips the account lookup in postSend, so the packet keeps the channel it has.
    m_impl->sendPacket(packet, 0);
}

void Client::requestUserData(uint32_t key, uint32_t channel)
{
    // The key travels in the first half of a chat id. The channel set below stands because the
    // target is 0; a nonzero target would make postSend replace it.
    auto* packet = new ZWT::PKT::ObjectInfo(14, 1, ZWT::ChatID(key, 0), 0, 0);
    packet->setChannel(channel);
    m_impl->sendPacket(packet, 0);
}

void Client::requestObjectInfo(uint16_t objectType)
{
    sendObjectInfo(objectType, 1, 0, 0, 0);
}

void Client::setObjectValue(uint64_t value)
{
    auto* packet = new ZWT::PKT::ObjectInfo(8, 8, ZWT::ChatID(), 0, 12);
    packet->addU64(1, value);
    m_impl->sendPacket(packet, 0);
}

void Client::subscribeUser(uint64_t uid, uint64_t version, uint64_t target)
{
    sendObjectInfo(1, 2, uid, version, target);
}

void Client::unsubscribeUser(uint64_t uid, uint64_t target)
{
    sendObjectInfo(1, 4, uid, 0, target);
}

void Client::subscribe(uint64_t subscription, uint64_t version)
{
    // The subscription is its own target: postSend sends it on the channel of the account with
    // that uid and drops it if there is none.
    sendObjectInfo(7, 2, subscription, version, subscription);
}

void Client::sendObjectInfo(uint16_t objectType, uint16_t command, uint64_t id, uint64_t value, uint64_t target)
{
    m_impl->sendPacket(new ZWT::PKT::ObjectInfo(objectType, command, ZWT::ChatID(id, 0), value, 0), target);
}

void Client::lookupPhoneNumber(const std::string& number)
{
    auto* packet = new ZWT::PKT::LookupRequest(1, static_cast<uint32_t>(number.size() + 8));
    packet->addString(71, number);
    m_impl->sendPacket(packet, 0);
}

void Client::sendReadStatus(uint32_t channel, const ZWT::ChatID& chat, ZWT::Timestamp time)
{
    auto* packet = new ZWT::PKT::MessageReadStatus(chat, 0xFFFFFFFF, time.value());
    packet->setChannel(channel);
    m_impl->sendPacket(packet, 0);
}

uint32_t Client::secondLogin(uint64_t uid, const std::string& token, uint32_t number)
{
    // Settled here because the login itself is only queued by the next call, and the caller needs
    // the number to match the later progress.
    number = m_impl->takeNumber(number);
    m_impl->secondLogin(uid, token, number);
    return number;
}

void Client::dropChat(const UserChatID& chat)
{
    m_impl->chats().removeChat(chat);
}

BaseChat* Client::getChat(const UserChatID& chat) const
{
    // The local pointer holds the chat while its handle is made and is then moved into it, so the
    // handle keeps the chat alive even if the registry drops it.
    RefObj::Ptr<BaseChatImpl> impl = m_impl->chats().getChat(chat);
    if (!impl)
        return nullptr;
    if (chat.chat.isGroup())
        return new GroupChat(std::move(impl));
    return new PrivateChat(std::move(impl));
}

uint32_t Client::saveUserData(uint32_t key, uint64_t value, uint32_t channel, const void* bytes, uint32_t length)
{
    return m_impl->saveUserData(key, value, channel, bytes, length, 0);
}

uint32_t Client::startRoom(uint32_t channel, const RoomDescription& room, uint32_t number)
{
    return StartRoomRequest::send(*m_impl, channel, room, number);
}

uint32_t Client::loadChat(uint32_t channel, const ZWT::ChatID& chat, uint64_t value, const std::string& text,
                          uint32_t number)
{
    return ChatLoadRequest::send(*m_impl, channel, chat, value, text, number);
}

uint32_t Client::loadRecentChats(uint32_t channel, uint64_t since, uint32_t count, uint32_t option, uint32_t number)
{
    return m_impl->loadRecentChats(channel, since, count, option, number);
}

uint32_t Client::loadHistoryPage(uint32_t channel, const ZWT::ChatID& chat, uint64_t from, uint32_t quantity,
                                 int32_t direction, uint32_t number)
{
    return m_impl->loadHistoryPage(channel, chat, from, quantity, direction, number);
}

void Client::giveUpRequest(uint32_t number)
{
    post([number](ClientImpl& impl) { impl.transport().giveUp(number); });
}

uint32_t Client::syncPersona(uint32_t channel, uint64_t from, uint32_t number)
{
    return m_impl->syncHistory(channel, from, ZWT::zeroChatID, number);
}

uint32_t Client::syncChannelHistory(uint32_t channel, uint64_t from, const ZWT::ChatID& chat, uint32_t number)
{
    return m_impl->syncHistory(channel, from, chat, number);
}

uint32_t Client::requestFlush(uint32_t number)
{
    return m_impl->requestFlush(number);
}

uint32_t Client::searchMessages(const ZWT::ChatID& chat, const std::string& text, const std::string& second,
                                const std::string& third, uint64_t value, uint64_t from, uint32_t count,
                                uint32_t number, uint32_t channel)
{
    // The channel is last in this signature but first in the session's. Several arguments are
    // plain integers, so a swap would compile unnoticed.
    return m_impl->searchMessages(channel, chat, text, second, third, value, from, count, number);
}

uint32_t Client::requestChatHistory(const UserChatID& chat, uint64_t value, bool flag)
{
    return m_impl->requestChatHistory(chat, value, flag);
}

void Client::personalInviteCommand(const PersonalInviteRecord&)
{
    LOG(Log::PNC, "DVL:: personal invites not supported");
}

uint64_t Client::getMyUID() const
{
    return m_impl->myUID();
}

uint64_t Client::peerOf(uint64_t first, uint64_t second) const
{
    // With own uid 5, (5, 9) and (9, 5) both give 9; when neither is the own uid, as in (7, 9),
    // the first is returned.
    return first == m_impl->myUID() ? second : first;
}

bool Client::isLimitedSession() const
{
    return m_impl->isLimitedSession();
}

RefObj::Ptr<RosterContactInfo> Client::getSelfInfo() const
{
    return m_impl->selfInfo();
}

ZWT::Timestamp Client::getServerTime() const
{
    return m_impl->serverTime();
}

void Client::setStatus(uint32_t code, const std::string& text)
{
    // Posted because the own status is kept without a lock and belongs to the network thread.
    post([code, text](ClientImpl& impl) { impl.setStatus(code, text); });
}

void Client::setStatusByName(const std::string& name, const std::string& text)
{
    post([name, text](ClientImpl& impl) { impl.setStatusByName(name, text); });
}

void Client::setStatusValue(uint32_t value)
{
    post([value](ClientImpl& impl) { impl.setStatusValue(value); });
}

void Client::sendStatus(uint32_t channel)
{
    // Sends the stored status again without changing it, and only if the session is ready when the
    // step runs.
    post([channel](ClientImpl& impl) { impl.resendStatus(channel); });
}

} // namespace DVL
