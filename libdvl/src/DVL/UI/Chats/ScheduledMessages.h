#pragma once
// DVL::UI::ScheduledMessageManager: the scheduled messages of one persona
// of the main client - outgoing messages the service holds and delivers
// later. Keeps them per chat, sorted by scheduled time; loads the full
// list from the service whenever the persona's channel becomes ready or
// the service reports a change (user event 123); matches the messages
// this client has just scheduled with the service's copies (by UUID);
// drops those the service no longer lists; and asks the service to send a
// message now, again after every reconnection until the message is gone.
//
// Each load numbers its generation: every message the answer lists gets
// that number, and at the end of the answer the messages of an older
// generation are removed.
//
// A removed message is released on a later UI turn, after its chat was
// told, so that hooks and callers up the stack may still use it.
//
// Thread: UI thread (the main client's); the load request's replies are
// read on the network thread and posted back. Ownership: owned by its
// APersona (created in init, cleared and deleted with it); holds one
// reference to each listed message and to the NetClient.

#include "ASIO/ThreadCheck.h"
#include "DVL/UserChatID.h"
#include "RefObj.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace DVL::UI {

class AChat;
class AMessage;
class BasePersona;
class NetClient;
struct MessageInfo;

class ScheduledMessageManager
{
public:
    static constexpr uint32_t READY = 0x1, STALE = 0x2, LOADING = 0x4;
    // A chat's messages, each held by one reference of the manager.
    using List = std::vector<AMessage*>;

    ScheduledMessageManager(NetClient& netClient, uint64_t persona);
    ~ScheduledMessageManager();
    ScheduledMessageManager(const ScheduledMessageManager&) = delete;
    ScheduledMessageManager& operator=(const ScheduledMessageManager&) = delete;

    void clear();
    void onReady(int32_t channel);
    void onDisconnected();
    // The service's list changed (user event 123).
    void onChangedEvent();
    void load();

    // A message this client scheduled; the manager takes over the caller's
    // reference.
    void addPending(AMessage* message);
    // The service accepted a scheduled message under this timestamp.
    void onSent(AMessage& message, uint64_t timestamp);
    // The service refused the message: its chat hears that the send failed,
    // and why.
    void onMessageSentFailed(AMessage& message, const std::string& reason);
    void onTimeChanged(AMessage& message, uint32_t previousTime);
    // The service wiped the scheduled message.
    void remove(const ZWT::ChatID& chat, uint64_t timestamp);
    void sendNow(uint64_t timestamp);
    bool isScheduled(uint64_t timestamp) const { return m_byTimestamp.count(timestamp) != 0; }
    const List& messagesOf(const ZWT::ChatID& chat) const;

    // The load's answer: one listed message (a core chat message), then the end.
    void onLoadedMessage(const MessageInfo& received);
    void onLoaded();

    // a before b: earlier scheduled time, then lower timestamp.
    static bool lessByTime(const AMessage* a, const AMessage* b) noexcept;

    uint32_t flags() const noexcept { return m_flags; }
    int32_t channel() const noexcept { return m_channel; }
    uint32_t generation() const noexcept { return m_generation; }
    size_t pendingCount() const noexcept { return m_pending.size(); }
    size_t chatCount() const noexcept { return m_byChat.size(); }
    size_t confirmedCount() const noexcept { return m_byTimestamp.size(); }
    const std::set<uint64_t>& sendNowSet() const noexcept { return m_sendNow; }

private:
    using ChatKey = std::pair<uint64_t, uint64_t>;
    struct Entry
    {
        AMessage* message = nullptr;
        uint32_t generation = 0;
    };

    static ChatKey keyOf(const ZWT::ChatID& chat) noexcept { return {chat.first(), chat.second()}; }
    void insertSorted(AMessage* message);
    void resort(const ZWT::ChatID& chat);
    // Takes the message out of its chat's list; false when it is not there.
    bool unlist(AMessage& message);
    void erasePending(AMessage& message);
    // Applies the received copy to a listed message.
    void syncFrom(AMessage& message, const MessageInfo& received);
    // The persona's chat of that id, when the client has it.
    AChat* chatOf(const ZWT::ChatID& chat) const;
    void notifyChat(const ZWT::ChatID& chat, AMessage* message);
    // Keeps the manager's reference until a later UI turn.
    void retire(AMessage* message);
    void releaseRetired();
    void sendNowPacket(uint64_t timestamp);

    RefObj::Ptr<NetClient> m_netClient;
    uint32_t m_flags = STALE;
    int32_t m_channel = -1;
    uint64_t m_persona;
    std::map<ChatKey, List> m_byChat;
    std::map<uint64_t, Entry> m_byTimestamp;
    std::vector<AMessage*> m_pending;
    uint32_t m_generation = 0;
    std::set<uint64_t> m_sendNow;
    std::vector<AMessage*> m_retired; // counted; handed to a later UI turn
    const ASIO::ThreadMark m_thread;  // the main client's UI thread
};

// The scheduled messages of a persona: only the main client's personas
// keep them (null for any other).
ScheduledMessageManager* scheduledMessagesOf(BasePersona* persona);

} // namespace DVL::UI
