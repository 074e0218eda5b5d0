#pragma once
// DVL::UI::MessagesHistoryChunk: one contiguous loaded stretch of a chat's
// history. For each end it knows whether the service may hold more
// messages beyond it and loads them page by page (front: newer, back:
// older). The chat's main chunk covers the newest end; further chunks that
// an application opens around an older position are merged into their
// neighbours as soon as loading makes them touch (ChatHistoryView).
//
// Placing a message (placeMessage) is where received, loaded, edited and
// wiped messages meet the history and the chat's hooks.
//
// Thread: UI thread (its chat's). Ownership: reference counted; the chat's
// view holds each chunk, the callbacks of a page in flight hold one more. A
// chunk merged away or dropped with its chat is detached (chat null): late
// answers for it do nothing.

#include "DVL/UI/Chats/MessagesHistory.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace DVL {
struct ProgressStatus;
}

namespace DVL::UI {

class AChat;
class AMessage;
struct MessageInfo;

class MessagesHistoryChunk : public MessagesHistory
{
public:
    // Flags of a loading state.
    static constexpr uint32_t HAVE_MORE = 0x1; // the service may hold more beyond this end
    static constexpr uint32_t PENDING = 0x2;   // a page was sent and is not answered
    static constexpr uint32_t READY = 0x4;     // this end was answered at least once

    struct LoadingState
    {
        uint64_t ts = 0;       // where the next page at this end starts; 0 none yet
        uint32_t quantity = 0; // messages asked for and not answered; 0 idle
        uint32_t flags = HAVE_MORE;

        bool haveMore() const noexcept { return (flags & HAVE_MORE) != 0; }
        bool pending() const noexcept { return (flags & PENDING) != 0; }
        bool ready() const noexcept { return (flags & READY) != 0; }
    };

    explicit MessagesHistoryChunk(AChat* chat);
    ~MessagesHistoryChunk() override;

    // ---- loading
    void requestFront(uint32_t quantity);
    void requestBack(uint32_t quantity);
    // direction 1 newer, -1 older.
    void sendLoadRequest(LoadingState& state, int32_t direction);
    void resume();
    void clearPending();
    // The chat can send a page now.
    bool canSend() const;
    // One message of a page's answer, and the page's final status.
    void onPageMessage(int32_t direction, const MessageInfo& info);
    void onPageStatus(int32_t direction, const ProgressStatus& status);

    // ---- placing
    bool contains(uint64_t ts) const;
    // The message that represents the info, or null (a wipe, an ignored
    // live edit of a message older than what is loaded).
    AMessage* placeMessage(const MessageInfo& info, bool fromHistory);
    // Makes the end-of-call entry of a finished call message when due.
    void checkEndCall(AMessage* message, bool fromHistory);

    // ---- chunks of one view
    void absorb(MessagesHistoryChunk& older);
    // Forgets the chat and releases every message.
    void detach();
    void initAround(uint64_t ts);
    void markMain();
    void dump(std::string& out) const;

    AChat* chat() const noexcept { return m_chat; }
    LoadingState& front() noexcept { return m_front; }
    LoadingState& back() noexcept { return m_back; }
    const LoadingState& front() const noexcept { return m_front; }
    const LoadingState& back() const noexcept { return m_back; }
    bool isMain() const noexcept;

    // Live chunks of the process, for the memory report.
    static uint32_t liveCount() noexcept { return s_live.load(); }

    MessagesHistoryChunk* prev = nullptr; // newer messages; null for the main chunk
    MessagesHistoryChunk* next = nullptr; // older messages

private:
    void request(LoadingState& state, int32_t direction, uint32_t quantity);
    LoadingState& stateOf(int32_t direction) noexcept { return direction > 0 ? m_front : m_back; }
    void wipe(AMessage* message, uint64_t ts);
    // onMessageChanged (message, true), then the MRS when the chat is shown.
    void announceChange(AMessage* message);
    void showNew(AMessage* message, bool fromHistory);
    void updateMembers(AMessage* message);

    AChat* m_chat;
    LoadingState m_front;
    LoadingState m_back;

    static std::atomic<uint32_t> s_live;
};

} // namespace DVL::UI
