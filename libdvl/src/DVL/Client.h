#pragma once
// DVL::Client: the public face of the chat-client core, one per service
// connection. Every operation may be called on any thread: it turns the
// call into a packet or a closure posted to the network thread (never run
// inline, even on the network thread), so calls from one thread run there
// in call order. Operations that return a request number return it at once.
//
// Thread: any. Ownership: reference counted; it holds the only long-lived
// reference to its DVL::ClientImpl. Its destructor posts that reference to
// the network thread, so the session object (and with it the listener) is
// destroyed there after every closure queued before.

#include "DVL/ClientListener.h"
#include "DVL/ClientImpl.h"
#include "DVL/ConnectionSettings.h"
#include "RefObj.h"
#include "ZWT/ChatID.h"
#include "ZWT/Timestamp.h"

#include <cstdint>
#include <string>

namespace DVL {

class BaseChat;
struct RoomDescription;

class Client : public RefObj
{
public:
    using Listener = ClientListener;

    // Takes ownership of the listener.
    Client(boost::asio::io_context& io, Listener* listener, const std::string& clientVersion);
    ~Client() override;

    void connect(const UI::ConnectionSettings& settings);
    void close();
    // Stops (held) or resumes reading the service's connection, the
    // current one and the next ones (Transport::holdReading).
    void holdReading(bool held);
    void ping();
    void updateDeviceInfo(const DeviceTexts& texts);

    void setSessionAttribute(const std::string& text);
    void sendSessionCommand(const std::string& text);
    void requestUserData(uint32_t key, uint32_t channel);
    void requestObjectInfo(uint16_t objectType);
    void setObjectValue(uint64_t value);
    void subscribeUser(uint64_t uid, uint64_t version, uint64_t target);
    void unsubscribeUser(uint64_t uid, uint64_t target);
    void subscribe(uint64_t subscription, uint64_t version);
    void lookupPhoneNumber(const std::string& number);
    void sendReadStatus(uint32_t channel, const ZWT::ChatID& chat, ZWT::Timestamp time);
    // Logs in a further account; progress goes to onSecondLoginProgress.
    uint32_t secondLogin(uint64_t uid, const std::string& token, uint32_t number);
    void dropChat(const UserChatID& chat);
    // A new handle of a chat the registry knows (GroupChat for a group chat
    // id), owned by the caller; null when it knows none.
    BaseChat* getChat(const UserChatID& chat) const;

    // Requests; each returns its request number at once (0 asks for a new
    // one) and reports through the listener.
    uint32_t saveUserData(uint32_t key, uint64_t value, uint32_t channel, const void* bytes, uint32_t length);
    uint32_t startRoom(uint32_t channel, const RoomDescription& room, uint32_t number);
    uint32_t loadChat(uint32_t channel, const ZWT::ChatID& chat, uint64_t value, const std::string& text,
                      uint32_t number);
    uint32_t loadRecentChats(uint32_t channel, uint64_t since, uint32_t count, uint32_t option, uint32_t number);
    uint32_t loadHistoryPage(uint32_t channel, const ZWT::ChatID& chat, uint64_t from, uint32_t quantity,
                             int32_t direction, uint32_t number);
    // The chat request of that number is given up: it ends without a report,
    // and what the service still sends for it is dropped.
    void giveUpRequest(uint32_t number);
    uint32_t syncPersona(uint32_t channel, uint64_t from, uint32_t number);
    uint32_t syncChannelHistory(uint32_t channel, uint64_t from, const ZWT::ChatID& chat, uint32_t number);
    uint32_t requestFlush(uint32_t number);
    uint32_t searchMessages(const ZWT::ChatID& chat, const std::string& text, const std::string& second,
                            const std::string& third, uint64_t value, uint64_t from, uint32_t count, uint32_t number,
                            uint32_t channel);
    uint32_t requestChatHistory(const UserChatID& chat, uint64_t value, bool flag);
    // Personal invites are not supported by the core: only logged.
    void personalInviteCommand(const PersonalInviteRecord& invite);

    uint64_t getMyUID() const;
    // The second uid when the first is the own one, else the first.
    uint64_t peerOf(uint64_t first, uint64_t second) const;
    bool isLimitedSession() const;
    RefObj::Ptr<RosterContactInfo> getSelfInfo() const;
    ZWT::Timestamp getServerTime() const;

    void setStatus(uint32_t code, const std::string& text);
    void setStatusByName(const std::string& name, const std::string& text);
    void setStatusValue(uint32_t value);
    void sendStatus(uint32_t channel);

    // A new request number (numbers and request ids share one counter).
    uint32_t nextNumber() { return m_impl->nextNumber(); }
    // For the network bridge and tests: the session object.
    ClientImpl& impl() const noexcept { return *m_impl; }

private:
    // Queues step(impl) on the network thread.
    template <class Step>
    void post(Step step);
    // Sends an ObjectInfo packet without entries.
    void sendObjectInfo(uint16_t objectType, uint16_t command, uint64_t id, uint64_t value, uint64_t target);

    ClientImpl::Ptr m_impl;
};

} // namespace DVL
