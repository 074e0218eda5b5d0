/*
 * Keeps a chat's loaded history as a doubly linked list of chunks and decides which of them is
 * shown. createMainChunk has to come first, because it records the thread the other calls assert
 * and sets the main chunk that selectChunk and resetToMain rely on. A jump to a timestamp makes a
 * chunk pending, and activatePending makes it the active one when both of its ends are ready.
 * Merging can remove a chunk at any point of loading, so merge moves the active and pending
 * pointers to the survivor.
 */
#include "DVL/UI/Chats/ChatHistoryView.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AMessage.h"
#include "Log/Log.h"
#include "Utils/functions.h"

namespace DVL::UI {

ChatHistoryView::~ChatHistoryView()
{
    // unlink moves m_main on, which ends the loop. A chunk can outlive the view through someone
    // else's reference, so it is detached before the view's own is released.
    while (MessagesHistoryChunk* chunk = m_main) {
        unlink(*chunk);
        chunk->detach();
        chunk->release();
    }
    m_active = m_pending = nullptr;
}

// Where a neighbour is missing, the list's head or tail pointer is written in its place. The
// reference and the active and pending pointers are left to the caller.
void ChatHistoryView::unlink(MessagesHistoryChunk& chunk) noexcept
{
    (chunk.prev ? chunk.prev->next : m_main) = chunk.next;
    (chunk.next ? chunk.next->prev : m_last) = chunk.prev;
    chunk.prev = chunk.next = nullptr;
}

void ChatHistoryView::createMainChunk(AChat* chat)
{
    m_thread = chat->uiThread();
    ASSERT_ON(m_thread);
    auto* chunk = new MessagesHistoryChunk(chat);
    chunk->next = m_main;
    (m_main ? m_main->prev : m_last) = chunk;
    m_main = chunk;
    chunk->markMain();
    m_active = chunk;
}

AMessage* ChatHistoryView::findMessage(uint64_t ts) const
{
    ASSERT_ON(m_thread);
    // The first chunk whose range contains ts settles the search: if it lacks the exact message,
    // the result is null and older chunks are not tried.
    for (MessagesHistoryChunk* chunk = m_main; chunk; chunk = chunk->next)
        if (chunk->contains(ts))
            return chunk->findExact(ts);
    return nullptr;
}

void ChatHistoryView::merge(MessagesHistoryChunk& newer, MessagesHistoryChunk& older)
{
    ASSERT_ON(m_thread);
    AChat* chat = newer.chat();
    LOG(Log::EVT, "DVL::UI merge history chunk [%p] (size: %u) to [%p] (size: %u) for chat %s",
        static_cast<void*>(&older), older.size(), static_cast<void*>(&newer), newer.size(),
        chat ? chat->logName().c_str() : "");
    newer.absorb(older);
    // Both pointers have to leave the older chunk before its release, which may destroy it.
    // selectChunk also learns from m_pending that its new chunk was merged away.
    if (m_pending == &older)
        m_pending = &newer;
    if (m_active == &older)
        m_active = &newer;
    unlink(older);
    older.detach();
    older.release();
    if (chat)
        chat->onHistoryLoaded(0);
}

bool ChatHistoryView::activatePending()
{
    ASSERT_ON(m_thread);
    AChat* chat = m_pending->chat();
    const std::string name = chat ? chat->logName() : std::string();
    // Needs a pending chunk. If either end is not ready the chunk stays pending, so the call can
    // be repeated later.
    if (!m_pending->front().ready() || !m_pending->back().ready()) {
        LOG(Log::DBG, "DVL::UI chat %s pending chunk %p not ready", name.c_str(), static_cast<void*>(m_pending));
        return false;
    }
    LOG(Log::EVT, "DVL::UI chat %s actiave pending chunk %p", name.c_str(), static_cast<void*>(m_pending));
    m_active = m_pending;
    m_pending = nullptr;
    return true;
}

bool ChatHistoryView::selectChunk(uint64_t ts, uint32_t quantity)
{
    ASSERT_ON(m_thread);
    // A jump still waiting is given up, but its chunk stays in the list.
    m_pending = nullptr;
    AChat* chat = m_main->chat();
    const std::string name = chat ? chat->logName() : std::string();
    for (MessagesHistoryChunk* chunk = m_main; chunk; chunk = chunk->next) {
        if (!chunk->contains(ts))
            continue;
        LOG(Log::DBG, "DVL::UI chat %s select pending chunk %p for ts %lu", name.c_str(), static_cast<void*>(chunk),
            ts);
        m_pending = chunk;
        return activatePending();
    }
    LOG(Log::EVT, "DVL::UI create new chat %s history chunk for ts %lu", name.c_str(), ts);
    auto* chunk = new MessagesHistoryChunk(chat);
    chunk->initAround(ts);
    // Finds the oldest chunk that starts at or after ts. With fronts at 900 (main), 500 and 200
    // and ts 400, that is the 500 one, and the new chunk goes between 500 and 200. Starting from
    // m_main means nothing is ever put before the main chunk.
    MessagesHistoryChunk* after = m_main;
    for (MessagesHistoryChunk* c = m_main->next; c; c = c->next)
        if (c->front().ts >= ts)
            after = c;
    chunk->prev = after;
    chunk->next = after->next;
    (after->next ? after->next->prev : m_last) = chunk;
    after->next = chunk;
    // Set before the requests, as these may already lead to a merge, which then has to redirect
    // the pointer.
    m_pending = chunk;
    RefObj::Ptr<MessagesHistoryChunk> keep(chunk); // a merge may drop it meanwhile
    chunk->addRef();
    chunk->requestFront(2 * quantity);
    chunk->requestBack(2 * quantity);
    return m_pending == chunk ? activatePending() : true;
}

void ChatHistoryView::prefetch(uint32_t count, const AMessage* newestShown, const AMessage* oldestShown)
{
    ASSERT_ON(m_thread);
    if (m_pending || !m_active)
        return;
    MessagesHistoryChunk& chunk = *m_active;
    // More is requested only when this end's quantity is 0, it has more to load and fewer than
    // count messages are left beyond the shown one. Twice the count is asked for, so 20 requests
    // 40. A null shown message skips its side.
    if (chunk.front().quantity == 0 && chunk.front().haveMore() && newestShown &&
        !MessagesHistorySegment::hasMoreNewerThan(count, newestShown))
        chunk.requestFront(2 * count);
    if (chunk.back().quantity == 0 && chunk.back().haveMore() && oldestShown &&
        !MessagesHistorySegment::hasMoreOlderThan(count, oldestShown))
        chunk.requestBack(2 * count);
}

AMessage* ChatHistoryView::messageAt(uint64_t ts) const
{
    ASSERT_ON(m_thread);
    AChat* chat = m_active->chat();
    const std::string name = chat ? chat->logName() : std::string();
    AMessage* message = m_active->find(ts);
    // A position that find cannot serve falls back to the newest message of the active chunk.
    if (!message)
        message = m_active->newest();
    if (message)
        LOG(Log::DBG, "DVL::UI return message %p with ts %lu for chat %s postion %lu", static_cast<void*>(message),
            message->id(), name.c_str(), ts);
    else
        LOG(Log::DBG, "DVL::UI return message NULL for chat %s postion %lu", name.c_str(), ts);
    return message;
}

MessagesHistoryChunk& ChatHistoryView::resetToMain()
{
    ASSERT_ON(m_thread);
    // Only the selection changes; the other chunks stay linked with their messages.
    m_active = m_main;
    m_pending = nullptr;
    return *m_main;
}

void ChatHistoryView::dump(std::string& out) const
{
    ASSERT_ON(m_thread);
    Utils::appendFormat(out, "Main chunk [%p], active chunk [%p], pending chunk [%p]\r\n", static_cast<void*>(m_main),
                        static_cast<void*>(m_active), static_cast<void*>(m_pending));
    uint32_t index = 0;
    for (const MessagesHistoryChunk* chunk = m_main; chunk; chunk = chunk->next) {
        Utils::appendFormat(out, "Chunk #%u ", index++);
        chunk->dump(out);
    }
}

} // namespace DVL::UI
