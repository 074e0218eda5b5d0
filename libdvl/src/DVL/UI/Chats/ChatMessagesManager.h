#pragma once
// DVL::UI::ChatMessagesManager: the message store of one chat. It keeps the
// chat's history (a ChatHistoryView of chunks), takes the persona's
// outgoing messages in as pending messages and starts their send actions
// in send order, matches the service's copy of a sent message with the
// pending one (approval), places received messages, applies edits, deletes,
// wipes and delivery statuses, keeps and sends the persona's own read
// position (MRS), clears a chat's history up to a time, syncs a channel
// chat and asks for older history.
//
// A pending message is locked while it, or an earlier pending message,
// still waits for its link previews (a pre-processor without an action):
// messages leave the store in send order.
//
// A chat keeps at most its newest kHeldMessages messages loaded: when new
// messages (received, or own ones approved) take the main chunk past that
// bound, the oldest go, and the chunk's older end is open again, so that
// they come back as history when something asks for them. A message that
// is pending, has an action or waits for previews is never let go (nor is
// anything newer than it), nor does anything go while older history is
// loading.
//
// Removed messages are released late: a closure on the network thread's
// loop holds them for 5000 ms, so that whoever still holds a plain pointer
// to one may use it that long. The closure only drops references.
//
// Thread: UI thread (the late releases run on the network thread).
// Ownership: a member of its AChat, destroyed with it; through the view it
// holds one reference to each message of the history.

#include "DVL/UI/Chats/ChatHistoryView.h"
#include "DVL/UI/Chats/MessageInfo.h"
#include "RefObj.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

namespace DVL::UI {

class AChat;
class AMessage;
class EditMessageRequest;
class MRSAction;
class MsgPreProcessor;
class NetClient;

class ChatMessagesManager
{
public:
    // How removed messages are released: after delayMs on the bridge's
    // network loop, release runs (it drops the references it holds).
    using ReleaseScheduler = std::function<void(NetClient& client, uint32_t delayMs, std::function<void()> release)>;
    static constexpr uint32_t kReleaseDelayMs = 5000;
    // The newest messages a chat keeps loaded (see above).
    static constexpr uint32_t kHeldMessages = 1000;

    explicit ChatMessagesManager(AChat* chat);
    ChatMessagesManager(const ChatMessagesManager&) = delete;
    ChatMessagesManager& operator=(const ChatMessagesManager&) = delete;
    ~ChatMessagesManager();

    // ---- outgoing messages
    // The pending message of an outgoing record (a scheduled one goes to the
    // persona's scheduled messages instead); with start its send action is
    // queued, or the message waits in the locked queue. A message too large
    // for the service is not made: null, and why in refusal when given.
    AMessage* addOutgoingMessage(const MessageInfo& info, bool start, std::string* refusal = nullptr);
    bool isLocked(const AMessage& message) const;
    void runQueue();
    void onPreProcessed(MsgPreProcessor& processor);
    MsgPreProcessor* findPreProcessor(const AMessage& message) const;
    void editMessage(const EditMessageRequest& edit);
    // Sends the message again with empty content.
    void deleteMessage(AMessage& message);

    // ---- received messages and approval
    // force: the message came with the history flag (it may approve a
    // pending message without a UUID). The placed message, or null.
    AMessage* receiveMessage(const MessageInfo& info, bool force, bool sync);
    void approveMessage(AMessage& message, uint64_t serverTs);
    void onMDS(uint64_t messageTime, uint64_t statusTime, const std::string& code, const std::string& text);

    // ---- removal
    void removeFailedMessage(AMessage& message);
    void removeWipedMessage(AMessage& message);
    void removeMessage(AMessage& message);
    // Keeps the message alive 5000 ms more on the network loop.
    void destroyMessage(AMessage* message);
    void clearHistory(uint64_t upTo);
    // Another bound of the loaded messages than kHeldMessages (0: none), for
    // a store that must hold a given number.
    void setHeldLimit(uint32_t limit) noexcept { m_heldLimit = limit; }

    // ---- read position
    // ts 0: the update timestamp of the newest message that is not pending.
    void updateMRS(uint64_t ts);
    // The persona's MRS as the service reports it; whether it was taken.
    bool onOwnMRS(uint64_t ts, uint64_t second = 0);
    uint64_t ownMRS() const noexcept { return m_mrs; }
    uint64_t ownMRSSecond() const noexcept { return m_mrsSecond; }
    uint64_t pendingMRS() const noexcept { return m_pendingMRS; }
    MRSAction* mrsAction() const noexcept { return m_mrsAction.get(); }
    bool hasUnread() const;
    // The oldest unread message and their number (count may be null).
    AMessage* unreadMessages(uint32_t* count) const;
    uint32_t unreadCount() const;

    // ---- loading and syncing
    void syncChannelHistory();
    uint64_t syncFrom() const noexcept { return m_syncFrom; }
    void loadHistory(uint32_t count);
    void onOwnerReady();
    void resumeLoads();
    void onClientDisconnected();
    // The main chunk loads again from the newest end (the history became
    // visible further back).
    void resetMainChunk();
    bool isLoading() const;
    uint32_t loadedCount() const;

    // ---- the history
    ChatHistoryView& view() noexcept { return m_view; }
    const ChatHistoryView& view() const noexcept { return m_view; }
    AMessage* findMessage(uint64_t ts) const { return m_view.findMessage(ts); }
    // The newest message that is not pending, or null; its timestamp or 0.
    AMessage* lastMessage() const;
    uint64_t lastServerMessage() const;
    // The main chunk's messages.
    uint32_t size() const noexcept { return m_view.mainChunk().size(); }
    AMessage* newest() const noexcept { return m_view.mainChunk().newest(); }
    AMessage* oldest() const noexcept { return m_view.mainChunk().oldest(); }
    bool lockedQueueEmpty() const noexcept { return m_lockedQueue.empty(); }
    size_t lockedQueueSize() const noexcept { return m_lockedQueue.size(); }
    void dump(std::string& out) const { m_view.dump(out); }

    // Replaces how removed messages are released (null: a one-shot timer
    // on the network loop).
    static void setReleaseScheduler(ReleaseScheduler scheduler);

private:
    void startSend(AMessage& message);
    void addPreProcessor(MsgPreProcessor* processor);
    void dropPreProcessor(MsgPreProcessor* processor);
    // Members' markers off the message, out of its chunk, the chat told,
    // then the late release.
    void removalStep(AMessage& message);
    void announceChange(AMessage& message);
    void releaseLater(std::function<void()> release);
    void onSyncStatus(uint32_t status, uint32_t code, const std::string& text);
    void sendReadStatus(uint64_t ts);
    // Lets the oldest messages of the main chunk go down to the bound,
    // never the one just placed.
    void letOldestGo(const AMessage* placed);

    AChat* const m_chat;
    ChatHistoryView m_view;
    MsgPreProcessor* m_preHead = nullptr; // each holds one reference
    MsgPreProcessor* m_preTail = nullptr;
    std::deque<AMessage*> m_lockedQueue;   // the history holds them
    RefObj::Ptr<MRSAction> m_mrsAction;
    uint64_t m_mrs = 0;
    uint64_t m_mrsSecond = 0;
    uint64_t m_pendingMRS = 0;
    uint64_t m_syncFrom = 0;
    uint32_t m_heldLimit = kHeldMessages;
};

} // namespace DVL::UI
