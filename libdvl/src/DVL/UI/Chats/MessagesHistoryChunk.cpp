// A history chunk: placing messages and the end-of-call entries, its
// bounds, absorbing an older chunk. Loading pages: MessagesHistoryLoad.cpp.

#include "DVL/UI/Chats/MessagesHistoryChunk.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AChatInfo.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Chats/ChatMessagesManager.h"
#include "DVL/UI/Chats/MessageInfo.h"
#include "DVL/UI/Chats/MessageMetaCall.h"
#include "Log/Log.h"
#include "Utils/functions.h"

namespace DVL::UI {

std::atomic<uint32_t> MessagesHistoryChunk::s_live{0};

namespace {

// A timestamp is logged as its two halves: 0x0000000500000003 prints as 5.3.
unsigned high(uint64_t ts) { return static_cast<unsigned>(ts >> 32); }
unsigned low(uint64_t ts) { return static_cast<unsigned>(ts); }

const char* yesNo(bool on) { return on ? "yes" : "no"; }

} // namespace

// Segments made by the base class get this chunk as their owner. Without a chat the thread mark
// stays at its default.
MessagesHistoryChunk::MessagesHistoryChunk(AChat* chat) : m_chat(chat)
{
    m_segmentOwner = this;
    if (chat)
        m_thread = chat->uiThread();
    ++s_live;
    LOG(Log::MA1, "DVL::UI::MessagesHistoryChunk[%p]::MessagesHistoryChunk(%s)", static_cast<void*>(this),
        chat ? chat->logName().c_str() : "");
}

MessagesHistoryChunk::~MessagesHistoryChunk()
{
    LOG(Log::MA1, "DVL::UI::MessagesHistoryChunk[%p]::~MessagesHistoryChunk()", static_cast<void*>(this));
    --s_live;
}

// Compares addresses with the view's main chunk; a detached chunk has no chat and is not main.
bool MessagesHistoryChunk::isMain() const noexcept
{
    return m_chat && &m_chat->messages().view().mainChunk() == this;
}

// Tells whether ts falls into the range this chunk covers. A side with nothing more to load is
// open, so with both sides done every ts belongs here.
bool MessagesHistoryChunk::contains(uint64_t ts) const
{
    ASSERT_ON(m_thread);
    const bool lowerBound = m_back.haveMore(), upperBound = m_front.haveMore();
    if (!lowerBound && !upperBound)
        return true;
    // A bound comes from the loading state, else from the messages held.
    if (!m_head && ((lowerBound && m_back.ts == 0) || (upperBound && m_front.ts == 0)))
        return false;
    // Reading m_tail, and m_head below, is possible because an empty chunk without a cursor has
    // already returned. Bounds are inclusive: with a back cursor of 100, 99 is outside and 100
    // inside; with a front cursor of 200, 200 is inside and 201 outside.
    if (lowerBound && ts < (m_back.ts != 0 ? m_back.ts : m_tail->oldestTs()))
        return false;
    return !upperBound || ts <= (m_front.ts != 0 ? m_front.ts : m_head->newestTs());
}

void MessagesHistoryChunk::announceChange(AMessage* message)
{
    m_chat->onMessageChanged(message, true);
    if (m_chat->flags() & AChat::VISIBLE)
        m_chat->messages().updateMRS(0);
}

// A live message reaches onLiveMessage before onNewMessage; one from history skips the first hook.
void MessagesHistoryChunk::showNew(AMessage* message, bool fromHistory)
{
    if (!fromHistory)
        m_chat->onLiveMessage(message);
    m_chat->onNewMessage(message, fromHistory);
    if (m_chat->flags() & AChat::VISIBLE)
        m_chat->messages().updateMRS(0);
}

void MessagesHistoryChunk::wipe(AMessage* message, uint64_t ts)
{
    LOG(Log::EVT, "DVL::UI wipe message %u.%u in chat %s", high(ts), low(ts), m_chat->logName().c_str());
    // keep adopts the reference added on the next line. remove releases the history's, and the
    // message is still needed by the two calls after it.
    RefObj::Ptr<AMessage> keep(message);
    message->addRef();
    // The members' markers move to the next older message while the message
    // still has its place.
    m_chat->onMessageDropped(message);
    remove(message, true);
    m_chat->onMessageRemoved(message);
    m_chat->messages().destroyMessage(message);
}

// Applies one received message: it wipes, updates or inserts. The result is the message now in the
// chunk, also when nothing changed, or null when it was wiped, could not be made or was ignored.
AMessage* MessagesHistoryChunk::placeMessage(const MessageInfo& info, bool fromHistory)
{
    ASSERT_ON(m_thread);
    const bool wiped = (info.flags & MessageInfo::WIPE) != 0;
    // x serves twice: as the existing message when the ids match, else as the anchor for insert.
    // Nothing may be inserted or removed between the two uses.
    AMessage* x = find(info.id);
    if (x && x->id() == info.id) {
        if (wiped) {
            wipe(x, info.id);
            return nullptr;
        }
        // sync tells whether the info changed the message. An update can finish a call, so the end
        // entry is checked before the change is announced.
        if (x->sync(info)) {
            LOG(Log::EVT, "DVL::UI::ChatMessagesManager message %u.%u updated to %u.%u", high(info.id), low(info.id),
                high(x->updateId()), low(x->updateId()));
            checkEndCall(x, fromHistory);
            announceChange(x);
        } else {
            LOG(Log::EVT, "DVL::UI::ChatMessagesManager skip new message %u.%u - unchanged", high(info.id),
                low(info.id));
        }
        return x;
    }
    if (wiped) {
        LOG(Log::DBG, "DVL::UI ignore not exists wiped message %u.%u", high(info.id), low(info.id));
        return nullptr;
    }
    RefObj::Ptr<AMessage> y(m_chat->createMessage(info));
    if (!y)
        return nullptr;
    // An edit of a message that is not here, arriving live: it comes with
    // the older history when that is still to be loaded.
    if (y->id() != y->updateId() && !fromHistory && m_back.haveMore() && (m_back.ts == 0 || y->id() < m_back.ts)) {
        // With a back cursor of 100, a live edit of message 80 is ignored, while an edit of
        // message 150 is inserted below.
        LOG(Log::WRN, "DVL::UI ignore message edit %u.%u for %u.%u in chat %s", high(y->updateId()),
            low(y->updateId()), high(y->id()), low(y->id()), m_chat->logName().c_str());
        return nullptr;
    }
    // Must come before checkEndCall, which looks at the message's neighbours in the history.
    insert(y.get(), x);
    checkEndCall(y.get(), fromHistory);
    showNew(y.get(), fromHistory);
    // Unread state and member markers follow the main chunk only.
    if (isMain())
        updateMembers(y.get());
    return y.get();
}

// The only message of a chunk is both newest and oldest and passes both tests.
void MessagesHistoryChunk::updateMembers(AMessage* message)
{
    if (message == newest() && m_chat->info()->record().unreadMark != 0)
        m_chat->onUnreadChanged();
    if (message == oldest()) {
        if (m_chat->flags() & AChat::NO_READ_MARKER)
            m_chat->completeMemberMarkers(message);
    } else {
        m_chat->moveMemberMarkersDown();
    }
}

// Adds a separate end entry for a finished call once another message stands between the call's
// start and its end. Runs for the call itself and for the message directly newer than it, so
// either may arrive first.
void MessagesHistoryChunk::checkEndCall(AMessage* message, bool fromHistory)
{
    ASSERT_ON(m_thread);
    // next goes towards older messages and previous towards newer ones.
    AMessage* call = message->metaType() == MetaNBQ ? message : message->next();
    if (!call || call->metaType() != MetaNBQ)
        return;
    AMessage* newer = call->previous();
    // For a call with id 100 and updateId 180, a newer neighbour 150 leads to an entry at 180.
    // With a neighbour at 200, or none, nothing stands in between and no entry is made.
    if (!newer || newer->isPending() || newer->id() > call->updateId())
        return;
    NBQCallMessage payload(*call, std::string(), std::string());
    // The linked entry marks a call that already has its end, which keeps repeated checks from
    // adding another.
    if (payload.status != NBQCallMessage::StatusFinished || call->linkedEntry())
        return;
    LOG(Log::DBG, "DVL::UI create EndCall message for %u.%u - %u.%u - %u.%u", call->ts(), call->index(), newer->ts(),
        newer->index(), high(call->updateId()), low(call->updateId()));
    MessageInfo info;
    info.chat = m_chat;
    info.kind = MessageInfo::LINKED;
    info.id = call->updateId();
    info.linked = call;
    RefObj::Ptr<AMessage> end(m_chat->createMessage(info));
    if (!end)
        return;
    // The end entry has an id of its own, the call's updateId, so it needs its own anchor.
    insert(end.get(), find(end->id()));
    showNew(end.get(), fromHistory);
    if (AMessage* linked = end->linkedEntry())
        announceChange(linked);
}

// Moves the messages of an older chunk behind this one's and leaves that chunk empty. Everything
// in older must be older than the tail here, since segments are appended without comparing ids.
void MessagesHistoryChunk::absorb(MessagesHistoryChunk& older)
{
    ASSERT_ON(m_thread);
    // Where the segments at the seam fit together they are merged, and the emptied one is deleted.
    if (m_tail && older.m_head && m_tail->canJoin(*older.m_head)) {
        MessagesHistorySegment* emptied = older.m_head;
        m_tail->join(*emptied);
        older.unlink(emptied);
        delete emptied;
    }
    // Taking from the head and linking at the back keeps the order newest first. The segments move
    // whole, with their messages' references, so only the owner and the counts need changing.
    while (MessagesHistorySegment* segment = older.m_head) {
        older.unlink(segment);
        segment->setOwner(this);
        linkBack(segment);
    }
    m_count += older.m_count;
    older.m_count = 0;
    AMessage* last = oldest();
    if (!last)
        return;
    const uint64_t a = last->id();
    // The cursor only moves towards older messages: from 500 to 320 if the oldest message is now
    // 320. HAVE_MORE goes only when it moved and the older chunk had reached its end.
    if (m_back.ts == 0 || a < m_back.ts) {
        LOG(Log::DBG, "DVL::UI update back TS to %lu from %lu (state offer: %lu)", a, m_back.ts, older.m_back.ts);
        m_back.ts = a;
        if (!older.m_back.haveMore())
            m_back.flags &= ~HAVE_MORE;
    }
    m_back.flags |= READY;
}

void MessagesHistoryChunk::detach()
{
    // isMain is false from here on. placeMessage uses m_chat without a check, so it must not be
    // called after this.
    m_chat = nullptr;
    clear();
}

void MessagesHistoryChunk::initAround(uint64_t ts)
{
    ASSERT_ON(m_thread);
    // Each cursor sits one step past ts, so ts itself still lies ahead in both directions: for ts
    // 50 the front starts at 49 and the back at 51.
    m_front.ts = ts - 1;
    m_back.ts = ts + 1;
}

void MessagesHistoryChunk::markMain()
{
    ASSERT_ON(m_thread);
    // With nothing newer to load, contains has no upper bound for this chunk, so new live messages
    // fall into it.
    m_front.flags &= ~HAVE_MORE;
    m_front.flags |= READY;
}

void MessagesHistoryChunk::dump(std::string& out) const
{
    ASSERT_ON(m_thread);
    Utils::appendFormat(out,
                        "  Chunk[%p]%s: msgs=%u\r\n    Front: haveMore=%s pending=%s ts=%u.%u\r\n"
                        "    Back:  haveMore=%s pending=%s ts=%u.%u\r\n",
                        static_cast<const void*>(this), isMain() ? " (main)" : "", m_count, yesNo(m_front.haveMore()),
                        yesNo(m_front.pending()), high(m_front.ts), low(m_front.ts), yesNo(m_back.haveMore()),
                        yesNo(m_back.pending()), high(m_back.ts), low(m_back.ts));
    uint32_t index = 0;
    // Segments are listed from newest to oldest, numbered from 0.
    for (const MessagesHistorySegment* segment = m_head; segment; segment = segment->next) {
        Utils::appendFormat(out, "    [%u] ", index++);
        segment->dump(out);
    }
}

} // namespace DVL::UI
