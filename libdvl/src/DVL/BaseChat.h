#pragma once
// DVL::BaseChat: the handle through which an application uses a chat of
// the session core - DVL::PrivateChat for a two-party chat, DVL::GroupChat
// for a room. It sends messages, notifications, read marks, conference
// invites and room commands; every operation that returns a number takes a
// requested number (0: a new one) and reports through the listener
// operation of its request. A handle keeps its chat alive after the chat
// left the registry; the packets of a dropped chat carry the unknown tag.
//
// Thread: any - operations read only the chat's fixed identity, channel and
// tag (the session attribute under the chat mutex) and hand their packets
// to the network thread.
// Ownership: made by DVL::Client::getChat and owned (deleted) by the
// caller; holds one counted reference of its chat.

#include "DVL/BaseChatImpl.h"
#include "DVL/ChatRequests.h"
#include "DVL/Messages.h"
#include "Utils/EString.h"
#include "ZWT/ChatID.h"

#include <cstdint>
#include <optional>
#include <string>

namespace DVL {

class ConfInvite;

class BaseChat
{
public:
    explicit BaseChat(RefObj::Ptr<BaseChatImpl> impl);
    virtual ~BaseChat();
    BaseChat(const BaseChat&) = delete;
    BaseChat& operator=(const BaseChat&) = delete;

    const ZWT::ChatID& getChatID() const noexcept { return m_impl->id().chat; }
    const UserChatID& getID() const noexcept { return m_impl->id(); }
    uint64_t getOwnerUID() const noexcept { return m_impl->id().owner; }
    uint32_t getChannel() const noexcept { return m_impl->channel(); }
    uint32_t getTag() const noexcept { return m_impl->tag(); }
    BaseChatImpl& impl() const noexcept { return *m_impl; }

    uint32_t sendMessage(const ChatMessage& message, uint32_t number);
    // Why sendMessage would write a packet larger than the service reads,
    // with the chat's session attribute as it is now; empty when it fits.
    std::string tooLargeToSend(const ChatMessage& message) const;
    // Key 15 the text and key 16 the bytes, each only when not empty.
    uint32_t sendText(const Utils::EString& text, const Utils::EString& bytes, uint32_t number);
    uint32_t sendTransaction(const ChatTransaction& transaction, uint32_t number);
    // A transaction of {a, b} (keys 15, 16) and {c, d}; id 0, not final.
    uint32_t sendTextMessage(const Utils::EString& a, const Utils::EString& b, const Utils::EString& c,
                             const Utils::EString& d, uint32_t number);
    uint32_t sendAttachmentMessage(const Utils::EString& a, const Utils::EString& b, const Utils::EString& c,
                                   const Utils::EString& d, uint64_t id, uint32_t number);
    // A final transaction of {a, b} and an empty second message.
    uint32_t sendMetaMessage(const Utils::EString& a, const Utils::EString& b, uint64_t id, uint32_t number);
    uint32_t publishMessage(uint64_t messageId, uint32_t number);
    uint32_t wipeMessage(uint64_t messageId, uint32_t number, bool flag);
    uint32_t sendMessageUserData(uint64_t messageId, const Utils::EString& bytes, uint32_t number);
    uint32_t startCall(const ConfInvite& invite, uint32_t number);
    uint32_t markAsUnread(uint64_t messageTime, uint32_t number);

    // Plain packets; no reply is awaited.
    void sendNotification(const Utils::EString& text, bool silent, uint64_t value);
    void sendReadStatus(uint64_t messageTime);
    void stopCall(uint64_t callId, const Utils::EString& reason);
    void subscribeConference(uint64_t conferenceId);
    void unsubscribeConference(uint64_t conferenceId);
    // Kept for the chat's messages (key 31) and announced at once.
    void setSessionAttribute(const std::string& text);

private:
    void send(ZWT::PKT::BasePacket* packet);

    RefObj::Ptr<BaseChatImpl> m_impl;
};

class PrivateChat : public BaseChat
{
public:
    using BaseChat::BaseChat;
};

class GroupChat : public BaseChat
{
public:
    using BaseChat::BaseChat;

    uint32_t setSubject(const std::string& subject, const std::optional<std::string>& second, uint32_t number);
    uint32_t shareHistory(uint64_t member, uint32_t number);
    uint32_t join(uint64_t member, uint32_t number);
    uint32_t kick(uint64_t member, uint32_t number);
    uint32_t leave(uint32_t number);
};

} // namespace DVL
