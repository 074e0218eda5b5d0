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
// One page at a time is in flight at each end. A page the service refuses
// is given up: the end is idle again and the next request asks for it anew.
// A page lost with the connection stays asked for and goes again when the
// chat can send (resume). A page the service does not answer within the page
// time-out (30 s unless set) fails as a refused one does; whatever the
// service sends for a page after it was given up (its messages, its status)
// is dropped, so that a late answer neither fails nor completes a page a
// second time, nor places messages the chunk no longer asked for. A page
// given up at its time-out lets go of its request and callbacks at once (the
// core drops the late answer, and the resolver the messages of it that
// still wait in its queue, which would else pass for live ones), so that a
// service that never answers does not pile them up for as long as the
// connection lasts.
//
// Thread: UI thread (its chat's). Ownership: reference counted; the chat's
// view holds each chunk, the callbacks and the time-out of a page in flight
// hold one more (the callbacks until the page is answered or given up). A chunk merged away or dropped with its chat is detached
// (chat null): late answers for it do nothing.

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
        uint32_t page = 0;     // the page in flight (a number of the chunk's); 0 none
        uint32_t request = 0;  // the request number of the page in flight; 0 none

        bool haveMore() const noexcept { return (flags & HAVE_MORE) != 0; }
        bool pending() const noexcept { return (flags & PENDING) != 0; }
        bool ready() const noexcept { return (flags & READY) != 0; }
    };

    // How long a page waits for the service's answer by default (ms).
    static constexpr uint32_t kDefaultPageTimeoutMs = 30000;
    // The status code of a page given up after the time-out.
    static constexpr uint32_t kPageTimedOutCode = 0x10006;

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
    // One message of a page's answer, and the page's final status; page:
    // the number the end gave the page (LoadingState::page) when it was sent.
    void onPageMessage(int32_t direction, const MessageInfo& info, uint32_t page);
    void onPageStatus(int32_t direction, const ProgressStatus& status, uint32_t page);
    // The page's time is up (waitedMs after it was sent): still unanswered,
    // it fails with kPageTimedOutCode.
    void onPageTimeout(int32_t direction, uint32_t page, uint32_t waitedMs);
    // The page time-out of the pages sent from now on (main sets it from the
    // environment).
    static void setPageTimeoutMs(uint32_t ms) noexcept { s_pageTimeoutMs = ms; }
    static uint32_t pageTimeoutMs() noexcept { return s_pageTimeoutMs.load(); }
    // Why a page failed after waitedMs without an answer.
    static std::string timedOutText(uint32_t waitedMs);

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
    uint32_t m_pages = 0; // the last page number given

    static std::atomic<uint32_t> s_live;
    static std::atomic<uint32_t> s_pageTimeoutMs;
};

} // namespace DVL::UI
