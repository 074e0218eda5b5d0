#pragma once
// DVL::UI::ChatMessagesManager: the message store of one chat - its
// history in id order, the own read status (MRS), pending outgoing
// messages and the main history chunk's counters. It places entries, makes
// pending messages, approves them and calls the chat's hooks.
//
// The least body the chat needs until the history work completes it:
// one ordered store, no chunks; the service-facing steps (history loads,
// syncs, read-status sends) are recorded in calls.
//
// Thread: UI thread. Ownership: embedded in its AChat and destroyed with
// it; holds one reference to each stored message.

#include "DVL/UI/Chats/MessageInfo.h"
#include "RefObj.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace DVL::UI {

class AChat;
class AMessage;
class EditMessageRequest;

class ChatMessagesManager
{
public:
    explicit ChatMessagesManager(AChat* chat);
    ChatMessagesManager(const ChatMessagesManager&) = delete;
    ChatMessagesManager& operator=(const ChatMessagesManager&) = delete;
    ~ChatMessagesManager();

    void receiveMessage(const MessageInfo& info, bool fromHistory, bool sync);
    // The pending message (also stored in the history); its send action is
    // queued only with sendNow.
    AMessage* addOutgoingMessage(const MessageInfo& info, bool sendNow);
    // The send action's reply: the pending message takes its server id.
    void approve(AMessage& message, uint64_t serverId);
    void deleteMessage(AMessage& message);
    void removeFailedMessage(AMessage& message);
    void removeWipedMessage(AMessage& message);
    void editMessage(const EditMessageRequest& request);
    void loadHistory(uint32_t count);
    void syncChannelHistory();
    void onOwnerReady();
    void continuePending();
    void onClientDisconnected();
    void clearHistory(uint64_t time);
    void onMDS(uint64_t messageTime, uint64_t statusTime, const std::string& code, const std::string& text);

    // Read state.
    void updateMRS(uint64_t mrs);
    bool setOwnMRS(uint64_t value);
    uint64_t ownMRS() const noexcept { return m_ownMRS; }
    bool hasUnread() const;
    uint64_t lastServerMessage() const;

    // The history view.
    AMessage* findMessage(uint64_t id) const;
    // The stored message after (or before) this one, or null.
    AMessage* neighbour(const AMessage& message, bool after) const;
    uint32_t size() const noexcept { return static_cast<uint32_t>(m_messages.size()); }
    // The structure of the history for the debug console: its one store
    // stands as the main and active chunk.
    void dump(std::string& out) const;
    // The newest and the oldest stored message, or null (members place
    // their read markers from them).
    AMessage* newest() const noexcept { return m_messages.empty() ? nullptr : m_messages.rbegin()->second.get(); }
    AMessage* oldest() const noexcept { return m_messages.empty() ? nullptr : m_messages.begin()->second.get(); }
    bool lockedQueueEmpty() const noexcept { return m_locked == 0; }
    void setLocked(uint32_t count) noexcept { m_locked = count; }

    // The main history chunk.
    uint32_t loadedCount() const noexcept { return m_loaded; }
    bool isLoading() const noexcept { return m_loading; }
    bool isResetPending() const noexcept { return m_reset; }
    void resetMainChunk() noexcept
    {
        m_reset = true;
        m_loadPosition = 0;
    }

    // What reached the store's service-facing steps, in order.
    std::vector<std::string> calls;

private:
    void store(AMessage& message);
    void drop(AMessage& message);

    AChat* const m_chat;
    std::map<uint64_t, RefObj::Ptr<AMessage>> m_messages;
    uint64_t m_ownMRS = 0;
    uint64_t m_loadPosition = 0;
    uint32_t m_loaded = 0;
    uint32_t m_locked = 0;
    bool m_loading = false;
    bool m_reset = false;
};

} // namespace DVL::UI
