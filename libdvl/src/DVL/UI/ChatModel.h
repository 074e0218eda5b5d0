#pragma once
// The UI-side chat as the chat event tasks and the core listener reach it:
// the description of one history entry (MessageInfo), a message (AMessage),
// the chat's call (ACallInfo), its message store (ChatMessagesManager) with
// its history view, and the chat itself (AChat). Stand-ins until the chats
// and messages come: each keeps the names and signatures the chat model
// gives them, with the least body. The message store records what reached
// it; the chat's operations are virtual and log at DBG, so an application
// (or a test) sees what reaches its chat and in what order.
//
// Thread: UI thread. Ownership: chats are reference counted and held by
// their chats list; a chat embeds its message store, the history view holds
// one reference per message; a chat holds its info and its call.

#include "DVL/Messages.h"
#include "DVL/UserChatID.h"
#include "RefObj.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace DVL {
class ConfInvite;
}

namespace DVL::UI {

class AChat;
class AChatInfo;
class AGuestInfo;
class APersona;

// One history entry handed to a chat's message store or a messages callback.
struct MessageInfo
{
    static constexpr uint32_t JOIN = 1, LEAVE = 2, MESSAGE = 3, LINKED = 4, SERVICE = 5;
    static constexpr uint32_t SILENT = 0x10, WIPE = 0x20;

    UserChatID chatId;     // only on the messages-callback path
    AChat* chat = nullptr; // the receiving chat, none for a callback
    uint32_t kind = 0;
    uint32_t flags = 0;
    uint64_t time = 0;
    RefObj::Ptr<ChatMessage> message; // kind 3
    uint64_t first = 0;               // 1: who added, 2: who left, 5: who shared
    uint64_t second = 0;              // 1: joined, 2: who removed, 5: shared with
    uint64_t third = 0;               // 1: the replaced user
};

class AMessage : public RefObj
{
public:
    explicit AMessage(uint64_t id) : m_id(id) {}
    uint64_t id() const noexcept { return m_id; }
    MessageUserData* userData() const noexcept { return m_userData.get(); }
    void setUserData(const RefObj::Ptr<MessageUserData>& data) { m_userData = data; }
    // Takes the call state its user data describes.
    virtual void syncCallMessageState() {}

private:
    const uint64_t m_id;
    RefObj::Ptr<MessageUserData> m_userData;
};

// The chat's call, as far as message user data concerns it.
class ACallInfo : public RefObj
{
public:
    explicit ACallInfo(uint64_t messageId) : m_messageId(messageId) {}
    uint64_t messageId() const noexcept { return m_messageId; }
    virtual void onMUDText(AChat& chat, const std::string& text);

private:
    const uint64_t m_messageId;
};

// The loaded messages of a chat, by id.
class ChatHistoryView
{
public:
    AMessage* findMessage(uint64_t id) const;
    // Files the message (one reference taken).
    void insert(AMessage& message);

private:
    std::map<uint64_t, RefObj::Ptr<AMessage>> m_messages;
};

// The message store of a chat. Stand-in: keeps one line per call it got, in
// order ("receive kind K t T f F A>B [h] [s]", "mds M S", "sync history",
// "mrs").
class ChatMessagesManager
{
public:
    explicit ChatMessagesManager(AChat& chat) : m_chat(chat) {}
    ChatMessagesManager(const ChatMessagesManager&) = delete;
    ChatMessagesManager& operator=(const ChatMessagesManager&) = delete;

    void receiveMessage(const MessageInfo& info, bool fromHistory, bool sync);
    void onMDS(uint64_t messageTime, uint64_t statusTime, const std::string& first, const std::string& second);
    void syncChannelHistory();
    void updateMRS();
    ChatHistoryView& history() noexcept { return m_history; }
    const std::vector<std::string>& calls() const noexcept { return m_calls; }

private:
    AChat& m_chat;
    ChatHistoryView m_history;
    std::vector<std::string> m_calls;
};

class AChat : public RefObj
{
public:
    static constexpr uint32_t VISIBLE = 0x004;

    // Holds a reference to the info.
    AChat(AChatInfo* info, APersona* persona);
    ~AChat() override;

    const UserChatID& id() const noexcept { return m_id; }
    AChatInfo* info() const noexcept { return m_info.get(); }
    APersona* persona() const noexcept { return m_persona; }
    ChatMessagesManager& messages() noexcept { return m_messages; }
    uint32_t flags() const noexcept { return m_flags; }
    bool isVisible() const noexcept { return (m_flags & VISIBLE) != 0; }
    void setVisible(bool on) noexcept { m_flags = on ? (m_flags | VISIBLE) : (m_flags & ~VISIBLE); }
    ACallInfo* call() const noexcept { return m_call.get(); }
    void setCall(ACallInfo* call) { m_call = call; }

    // The core listener's chat events (posted by the client).
    virtual void onReadyReceived();
    virtual void onCloseReceived() {}
    virtual void tryOpenChat(bool tryAttach) {}

    virtual void updateMemberJoined(uint64_t uid, uint64_t joined);
    virtual void removeGuest(AGuestInfo* guest);
    virtual void setActive(bool active);
    virtual void onMessageChanged(AMessage* message, bool flag) {}
    virtual void onNotification(const ChatNotification& notification);
    virtual void processConfInvite(const ConfInvite& invite);

private:
    const UserChatID m_id;
    RefObj::Ptr<AChatInfo> m_info;
    APersona* const m_persona;
    ChatMessagesManager m_messages;
    RefObj::Ptr<ACallInfo> m_call;
    uint32_t m_flags = 0;
};

} // namespace DVL::UI
