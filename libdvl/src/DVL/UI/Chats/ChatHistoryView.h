#pragma once
// DVL::UI::ChatHistoryView: the chunks of one chat's history, newest first.
// The main chunk always covers the newest end; an application may open
// further chunks around an older position (selectChunk), which are merged
// into their neighbours once loading makes them touch. The active chunk is
// the one an application shows.
//
// Thread: UI thread (its chat's, from createMainChunk on). Ownership: a
// member of the chat's message store; holds one reference to each chunk and
// detaches every chunk it drops.

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Chats/MessagesHistoryChunk.h"
#include "RefObj.h"

#include <cstdint>
#include <string>

namespace DVL::UI {

class AChat;
class AMessage;

class ChatHistoryView
{
public:
    ChatHistoryView() = default;
    ChatHistoryView(const ChatHistoryView&) = delete;
    ChatHistoryView& operator=(const ChatHistoryView&) = delete;
    ~ChatHistoryView();

    void createMainChunk(AChat* chat);
    // The message with exactly that timestamp in any chunk, or null.
    AMessage* findMessage(uint64_t ts) const;
    // The older chunk's messages go into the newer one, which survives.
    void merge(MessagesHistoryChunk& newer, MessagesHistoryChunk& older);
    bool activatePending();
    bool selectChunk(uint64_t ts, uint32_t quantity);
    void prefetch(uint32_t count, const AMessage* newestShown, const AMessage* oldestShown);
    AMessage* messageAt(uint64_t ts) const;
    MessagesHistoryChunk& resetToMain();
    void dump(std::string& out) const;

    MessagesHistoryChunk& mainChunk() const noexcept { return *m_main; }
    MessagesHistoryChunk* lastChunk() const noexcept { return m_last; }
    MessagesHistoryChunk* activeChunk() const noexcept { return m_active; }
    MessagesHistoryChunk* pendingChunk() const noexcept { return m_pending; }
    // Every chunk from the main chunk on: fn(MessagesHistoryChunk&).
    template <class Fn>
    void forEachChunk(Fn&& fn) const
    {
        for (MessagesHistoryChunk* chunk = m_main; chunk;) {
            MessagesHistoryChunk* next = chunk->next;
            fn(*chunk);
            chunk = next;
        }
    }

private:
    void unlink(MessagesHistoryChunk& chunk) noexcept;

    MessagesHistoryChunk* m_main = nullptr;
    MessagesHistoryChunk* m_last = nullptr;
    MessagesHistoryChunk* m_active = nullptr;
    MessagesHistoryChunk* m_pending = nullptr;
    [[no_unique_address]] ASIO::ThreadMark m_thread;
};

} // namespace DVL::UI
