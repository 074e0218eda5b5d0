#pragma once
// The UI-side chat as the chat event tasks reach it: the description of one
// history entry (MessageInfo), a chat's message store, its messages and its
// call. Stand-ins until the chats and messages come: each keeps the
// interface the tasks call, with virtual operations that log at DBG, so an
// application (or a test) can see what reaches its chat and in what order.
//
// Thread: UI thread. Ownership: chats are reference counted and held by
// their chats list; a chat owns its message store, the store its messages.

#include "DVL/Messages.h"
#include "DVL/UserChatID.h"
#include "RefObj.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace DVL {
class ConfInvite;
}

namespace DVL::UI {

class AChat;
class AGuestInfo;

// One history entry handed to a chat's message store or a messages callback.
struct MessageInfo
{
    static constexpr uint32_t JOIN = 1, LEAVE = 2, MESSAGE = 3, LINKED = 4, SERVICE = 5;
    static constexpr uint32_t SILENT = 0x10, WIPE = 0x20;

    UserChatID chatId;        // only on the messages-callback path
    AChat* chat = nullptr;    // the receiving chat, none for a callback
    uint32_t kind = 0;
    uint32_t flags = 0;
    uint64_t time = 0;
    RefObj::Ptr<ChatMessage> message; // kind 3
    uint64_t first = 0;       // 1: who added, 2: who left, 5: who shared
    uint64_t second = 0;      // 1: joined, 2: who removed, 5: shared with
    uint64_t third = 0;       // 1: the replaced user
};

class AMessage : public RefObj
{
public:
    explicit AMessage(uint64_t id) : m_id(id) {}
    uint64_t id() const noexcept { return m_id; }
    MessageUserData* userData() const noexcept { return m_userData.get(); }
    void setUserData(const RefObj::Ptr<MessageUserData>& data) { m_userData = data; }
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

class ChatMessagesManager
{
public:
    virtual ~ChatMessagesManager() = default;
    virtual void receiveMessage(const MessageInfo& info, bool fromHistory, bool sync);
    virtual void onMDS(uint64_t messageTime, uint64_t statusTime, const std::string& first,
                       const std::string& second);
    virtual void syncChannelHistory();
    virtual void updateMRS() {}
    // The loaded message with that id (ChatHistoryView::findMessage).
    AMessage* findMessage(uint64_t id) const;
    void addMessage(AMessage& message);

private:
    std::map<uint64_t, RefObj::Ptr<AMessage>> m_messages;
};

class AChat : public RefObj
{
public:
    // Takes the message store; a plain one when none is given.
    explicit AChat(const UserChatID& id, ChatMessagesManager* messages = nullptr);
    ~AChat() override;

    const UserChatID& id() const noexcept { return m_id; }
    ChatMessagesManager& messages() noexcept { return *m_messages; }
    // The UI copy of the chat info: its type, shown and visible states.
    uint32_t infoType() const noexcept { return m_infoType; }
    void setInfoType(uint32_t type) noexcept { m_infoType = type; }
    virtual bool isShown() const { return true; }
    virtual bool isVisible() const { return true; }
    ACallInfo* call() const noexcept { return m_call.get(); }
    void setCall(ACallInfo* call) { m_call = RefObj::Ptr<ACallInfo>(call); }

    virtual void updateMemberJoined(uint64_t uid, uint64_t joined);
    virtual void removeGuest(AGuestInfo& guest);
    virtual void setActive(bool active);
    virtual void onMessageChanged(AMessage& message, bool flag) {}
    virtual void onNotification(const ChatNotification& notification);
    virtual void processConfInvite(const ConfInvite& invite);

private:
    const UserChatID m_id;
    std::unique_ptr<ChatMessagesManager> m_messages;
    RefObj::Ptr<ACallInfo> m_call;
    uint32_t m_infoType = 0;
};

} // namespace DVL::UI
