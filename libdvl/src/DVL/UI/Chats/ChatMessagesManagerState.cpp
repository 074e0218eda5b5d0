// The message store: removal and late release, the persona's read
// position, unread queries, loading, syncing and the connection's events.

#include "DVL/UI/Chats/ChatMessagesManager.h"

#include "ASIO/Post.h"
#include "ASIO/ThreadCheck.h"
#include "ASIO/Timer.h"
#include "DVL/ProgressStatus.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AChatInfo.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Chats/ChatActions.h"
#include "DVL/UI/Chats/MsgPreProcessor.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace DVL::UI {

namespace {

// Message ids and read positions carry a 32-bit pair in one uint64_t; the logs print it as
// high.low. For example 0x0000000500000003 is shown as 5.3.
unsigned high(uint64_t ts) { return static_cast<unsigned>(ts >> 32); }
unsigned low(uint64_t ts) { return static_cast<unsigned>(ts); }

// An own recording older than this second does not count as unread.
constexpr uint32_t kRecordingsCountFrom = 1732268783;

// Guards s_scheduler, which is one for all stores of the process, not one per chat.
std::mutex s_schedulerMutex;
ChatMessagesManager::ReleaseScheduler s_scheduler;

} // namespace

void ChatMessagesManager::setReleaseScheduler(ReleaseScheduler scheduler)
{
    std::lock_guard<std::mutex> lock(s_schedulerMutex);
    s_scheduler = std::move(scheduler);
}

void ChatMessagesManager::releaseLater(std::function<void()> release)
{
    // The scheduler is copied under the lock and called outside it, so a scheduler that itself
    // calls setReleaseScheduler does not deadlock.
    ReleaseScheduler scheduler;
    {
        std::lock_guard<std::mutex> lock(s_schedulerMutex);
        scheduler = s_scheduler;
    }
    NetClient& client = *m_chat->netClient();
    if (scheduler)
        scheduler(client, kReleaseDelayMs, std::move(release));
    else {
        // The timer is the network loop's: it is made and armed there.
        boost::asio::io_context* io = &client.io();
        ASIO::postTo(*io, [io, release = std::move(release)] {
            ASIO::Timer::startOnce(*io, kReleaseDelayMs, release);
        });
    }
}

// ---- removal

void ChatMessagesManager::destroyMessage(AMessage* message)
{
    ASSERT_ON(m_chat->uiThread());
    // The late release may drop the last reference on the network thread:
    // nothing of the message may point into the UI's objects by then.
    message->unlinkEntry();
    // Ptr takes over a reference without adding one, so the addRef below pays for it. The closure
    // body is empty on purpose: its captured copy keeps the message alive, and destroying the
    // closure drops that reference.
    RefObj::Ptr<AMessage> held(message);
    message->addRef();
    releaseLater([held] {});
}

// The shared tail of the three remove methods, which check their own conditions first. The order
// matters: markers move while the message still has neighbours, then it leaves its chunk, then the
// chat is told, and last the delayed release starts.
void ChatMessagesManager::removalStep(AMessage& message)
{
    // Taking the message out of its chunk gives up the history's reference. This one keeps it
    // valid for onMessageRemoved and destroyMessage below.
    RefObj::Ptr<AMessage> keep(&message);
    message.addRef();
    // The members' markers move to the next older message while the message
    // still has its place.
    m_chat->onMessageDropped(&message);
    if (MessagesHistorySegment* segment = message.historySegment())
        segment->owner()->remove(&message, true);
    m_chat->onMessageRemoved(&message);
    destroyMessage(&message);
}

// Takes out a message that is still pending but has no send action left. In each refused case the
// store stays as it was and only a log line is written.
void ChatMessagesManager::removeFailedMessage(AMessage& message)
{
    ASSERT_ON(m_chat->uiThread());
    if (!message.isPending())
        LOG(Log::PNC, "DVL::UI failed remove failed message %u.%u, message is not pending", message.ts(),
            message.index());
    else if (message.activeAction())
        LOG(Log::PNC, "DVL::UI failed remove failed message %u.%u, message have action", message.ts(),
            message.index());
    else if (!message.historySegment() || !message.historySegment()->owner())
        LOG(Log::PNC, "DVL::UI failed remove failed message %u.%u, message not in list", message.ts(),
            message.index());
    else
        removalStep(message);
}

void ChatMessagesManager::removeWipedMessage(AMessage& message)
{
    ASSERT_ON(m_chat->uiThread());
    if (!message.isWiped())
        LOG(Log::PNC, "DVL::UI try remove not wiped message %u.%u", message.ts(), message.index());
    else if (!message.isAlive())
        LOG(Log::PNC, "DVL::UI try remove not alive message %u.%u", message.ts(), message.index());
    else if (!message.historySegment() || !message.historySegment()->owner())
        LOG(Log::PNC, "DVL::UI try remove message %u.%u without chunk", message.ts(), message.index());
    else
        removalStep(message);
}

void ChatMessagesManager::removeMessage(AMessage& message)
{
    ASSERT_ON(m_chat->uiThread());
    // The queue holds plain pointers without references, so the message must leave it before its
    // last reference can go.
    m_lockedQueue.erase(std::remove(m_lockedQueue.begin(), m_lockedQueue.end(), &message), m_lockedQueue.end());
    // A message that goes is not prepared any further.
    if (MsgPreProcessor* processor = findPreProcessor(message)) {
        processor->cancel();
        dropPreProcessor(processor);
    }
    // The queue and the pre-processor are already cleaned up here, even for a message that has no
    // place in the history.
    if (!message.historySegment() || !message.historySegment()->owner()) {
        LOG(Log::PNC, "Unable remove message %p, message not have attached segment", static_cast<void*>(&message));
        return;
    }
    removalStep(message);
}

// Removes from the old end of the main chunk while ids are at or below upTo. With ids 5, 8 and 12
// and upTo 8, the messages 5 and 8 go and the walk stops at 12. Other chunks are not touched.
void ChatMessagesManager::clearHistory(uint64_t upTo)
{
    ASSERT_ON(m_chat->uiThread());
    LOG(Log::EVT, "DVL::UI clear chat %s history up to %lu", m_chat->logName().c_str(), upTo);
    MessagesHistoryChunk& main = m_view.mainChunk();
    // All removed messages share one vector and so one delayed release, instead of a timer for
    // each message. Copies of the closure share the vector through the shared_ptr.
    auto removed = std::make_shared<std::vector<RefObj::Ptr<AMessage>>>();
    while (AMessage* message = main.oldest()) {
        if (message->id() > upTo)
            break;
        // The reference for the vector is taken before the chunk gives up its own; otherwise the
        // message could be freed in the calls that follow.
        message->addRef();
        removed->emplace_back(message);
        m_chat->onMessageDropped(message);
        main.remove(message, true);
        m_chat->onMessageRemoved(message);
        // Done here on the UI thread, because the last reference may later be dropped on the
        // network thread.
        message->unlinkEntry();
    }
    if (!removed->empty())
        releaseLater([removed] {});
}

void ChatMessagesManager::letOldestGo(const AMessage* placed)
{
    MessagesHistoryChunk& main = m_view.mainChunk();
    // A limit of 0 means unbounded. Past this check the limit is at least 1, so the loop below
    // leaves at least one message and main.oldest() is not null afterwards.
    if (m_heldLimit == 0 || main.size() <= m_heldLimit || isLoading())
        return;
    uint32_t dropped = 0;
    while (main.size() > m_heldLimit) {
        AMessage* message = main.oldest();
        // Stops at the first message that must stay rather than skipping it, so the chunk loses
        // only a run at its old end and gets no gap. With a limit of 1000 and 1003 messages three
        // would go, but if the second oldest is pending only one does.
        if (message == placed || message->isPending() || message->activeAction() || findPreProcessor(*message))
            break;
        // Not a removal: nothing is reported, the members' markers step
        // aside and the history's reference goes at once (whoever else
        // holds the message holds a reference of its own).
        m_chat->onMessageDropped(message);
        message->unlinkEntry();
        main.remove(message, true);
        ++dropped;
    }
    if (dropped == 0)
        return;
    // The older end now starts at the oldest message kept, and HAVE_MORE marks that history exists
    // before it, so a later back request can fetch what was let go.
    MessagesHistoryChunk::LoadingState& back = main.back();
    back.ts = main.oldest()->id();
    back.flags |= MessagesHistoryChunk::HAVE_MORE;
    LOG(Log::DBG, "DVL::UI chat %s let %u older messages go, keeps %u from %u.%u", m_chat->logName().c_str(),
        dropped, main.size(), high(back.ts), low(back.ts));
}

// ---- read position

void ChatMessagesManager::updateMRS(uint64_t ts)
{
    ASSERT_ON(m_chat->uiThread());
    // If the chat has no message beyond pending ones, ts stays 0 and the check below returns
    // without a change. The position only moves forward here.
    if (ts == 0)
        if (AMessage* last = lastMessage())
            ts = last->updateId();
    const std::string chat = m_chat->logName();
    if (ts <= m_mrs) {
        LOG(Log::DBG, "DVL::UI Keep current MRS %u.%u (new is %u.%u) for chat %p [%s]", high(m_mrs), low(m_mrs),
            high(ts), low(ts), static_cast<void*>(m_chat), chat.c_str());
        return;
    }
    LOG(Log::EVT, "DVL::UI Update MRS from %u.%u to %u.%u for chat %p [%s], chat visible: %s", high(m_mrs),
        low(m_mrs), high(ts), low(ts), static_cast<void*>(m_chat), chat.c_str(),
        (m_chat->flags() & AChat::VISIBLE) ? "YES" : "NO");
    m_mrs = ts;
    m_pendingMRS = 0;
    // An action already under way takes the newer position, so a chat has at most one MRS action.
    if (m_mrsAction) {
        m_mrsAction->setMRS(ts);
        return;
    }
    if (m_chat->isMember()) {
        // attach takes over the reference the new object starts with, and the addRef supplies the
        // one for the chat's queue.
        m_mrsAction.attach(new MRSAction(m_chat, ts));
        m_mrsAction->addRef(); // the chat's queue takes one
        m_chat->execAction(m_mrsAction.get());
        return;
    }
    // A non-member's position goes out without an action. It stays in m_pendingMRS even when sent
    // at once, so the next onOwnerReady sends it again and then clears it.
    m_pendingMRS = ts;
    if (m_chat->persona()->isReady())
        sendReadStatus(ts);
}

void ChatMessagesManager::sendReadStatus(uint64_t ts) { m_chat->coreSendReadStatus(ts); }

bool ChatMessagesManager::onOwnMRS(uint64_t ts, uint64_t second)
{
    ASSERT_ON(m_chat->uiThread());
    if (ts < m_mrs) {
        // The service has not taken the newer position yet.
        if (m_mrsAction)
            m_mrsAction->resend();
        return false;
    }
    // An equal position matters only while an action runs: it then confirms that action, which is
    // removed below. Without one there is nothing new to take.
    if (ts == m_mrs && !m_mrsAction)
        return false;
    if (m_mrsAction) {
        // The chat drops the action first, while m_mrsAction still holds a reference to the object
        // passed in.
        m_chat->removeAction(m_mrsAction.get());
        m_mrsAction = nullptr;
    }
    LOG(Log::EVT, "DVL::UI Receive new MRS %u.%u for chat %p [%s]", high(ts), low(ts), static_cast<void*>(m_chat),
        m_chat->logName().c_str());
    m_mrs = ts;
    m_mrsSecond = second;
    return true;
}

bool ChatMessagesManager::hasUnread() const
{
    // next() leads to older messages, so the walk ends at the first id not above the read
    // position. With m_mrs 50 and ids 70, 60 and 40, only 70 and 60 are looked at.
    for (AMessage* m = newest(); m && m->id() > m_mrs; m = m->next())
        if (!m->isPending() && !(m->flags() & (AMessage::OWN | AMessage::LIVE)))
            return true;
    return false;
}

AMessage* ChatMessagesManager::unreadMessages(uint32_t* count) const
{
    AMessage* oldestUnread = nullptr;
    uint32_t unread = 0;
    for (AMessage* m = newest(); m && m->id() > m_mrs; m = m->next()) {
        if (m->isPending())
            continue;
        bool counts;
        // Messages from others count unless they are live. The account's own count only with meta
        // type 4 or 5, without META_FLAG or LIVE, and above the time bound.
        if (m->senderUid() != m_chat->persona()->account())
            counts = !(m->flags() & AMessage::LIVE);
        else
            counts = (m->metaType() == 4 || m->metaType() == 5) && !(m->flags() & (AMessage::META_FLAG | AMessage::LIVE)) &&
                     m->ts() > kRecordingsCountFrom;
        if (counts) {
            ++unread;
            // The walk goes from new to old, so the last assignment leaves the oldest unread
            // message.
            oldestUnread = m;
        }
    }
    if (count)
        *count = unread;
    return oldestUnread;
}

uint32_t ChatMessagesManager::unreadCount() const
{
    uint32_t count = 0;
    unreadMessages(&count);
    return count;
}

AMessage* ChatMessagesManager::lastMessage() const
{
    AMessage* m = newest();
    while (m && m->isPending())
        m = m->next();
    return m;
}

uint64_t ChatMessagesManager::lastServerMessage() const
{
    AMessage* last = lastMessage();
    return last ? last->id() : 0;
}

// ---- loading and syncing

void ChatMessagesManager::loadHistory(uint32_t count)
{
    ASSERT_ON(m_chat->uiThread());
    m_view.mainChunk().requestBack(count);
}

void ChatMessagesManager::resetMainChunk()
{
    ASSERT_ON(m_chat->uiThread());
    MessagesHistoryChunk::LoadingState& back = m_view.mainChunk().back();
    // A zero ts asks for history from the newest end instead of from a known message.
    back.ts = 0;
    back.flags |= MessagesHistoryChunk::HAVE_MORE;
}

bool ChatMessagesManager::isLoading() const
{
    const MessagesHistoryChunk::LoadingState& back = m_view.mainChunk().back();
    return back.quantity != 0;
}

uint32_t ChatMessagesManager::loadedCount() const { return m_view.mainChunk().size(); }

void ChatMessagesManager::syncChannelHistory()
{
    ASSERT_ON(m_chat->uiThread());
    // The start point is kept until a sync succeeds. After a failure the next call starts from the
    // same place, even if newer messages have arrived since and raised lastServerMessage().
    if (m_syncFrom == 0)
        m_syncFrom = lastServerMessage();
    const std::string chat = m_chat->logName();
    if (m_syncFrom == 0) {
        MessagesHistoryChunk::LoadingState& back = m_view.mainChunk().back();
        // A request for older history is already on its way, so a second one is not added.
        if (back.pending())
            return;
        LOG(Log::EVT, "DVL::UI:: re-request history for channel %s", chat.c_str());
        resetMainChunk();
        loadHistory(200);
        return;
    }
    LOG(Log::EVT, "DVL::UI:: sync history for chat %s from %lu", chat.c_str(), m_syncFrom);
    // The callback holds a reference to the chat, since the answer may come after others have let
    // it go. The REMOVED check then keeps a removed chat from acting on it.
    RefObj::Ptr<AChat> owner(m_chat);
    m_chat->addRef();
    const uint32_t number = m_chat->netClient()->addProgressCall(
        m_chat->persona()->clientNumber(), [owner](const ProgressStatus& status) {
            if (!(owner->flags() & AChat::REMOVED))
                owner->messages().onSyncStatus(status.status, status.code, status.text);
        });
    m_chat->coreSyncChannelHistory(m_syncFrom, number);
}

void ChatMessagesManager::onSyncStatus(uint32_t status, uint32_t code, const std::string& text)
{
    if (status != ProgressStatus::SUCCESS) {
        LOG(Log::FLT, "DVL::UI:: failed sync chat %s history, error: %u %s", m_chat->logName().c_str(), code,
            text.c_str());
        return;
    }
    LOG(Log::EVT, "DVL::UI:: sync history for chat %s completed", m_chat->logName().c_str());
    m_syncFrom = 0;
    m_chat->onHistorySynced();
}

void ChatMessagesManager::onOwnerReady()
{
    ASSERT_ON(m_chat->uiThread());
    // Chunk loads resume before the channel sync, which may add a load of its own to the main
    // chunk.
    m_view.forEachChunk([](MessagesHistoryChunk& chunk) { chunk.resume(); });
    if (m_chat->info()->record().type == 3 && m_chat->isMember())
        syncChannelHistory();
    if (m_pendingMRS != 0) {
        sendReadStatus(m_pendingMRS);
        m_pendingMRS = 0;
    }
}

void ChatMessagesManager::resumeLoads()
{
    ASSERT_ON(m_chat->uiThread());
    m_view.forEachChunk([](MessagesHistoryChunk& chunk) { chunk.resume(); });
}

void ChatMessagesManager::onClientDisconnected()
{
    ASSERT_ON(m_chat->uiThread());
    m_view.forEachChunk([](MessagesHistoryChunk& chunk) { chunk.clearPending(); });
}

} // namespace DVL::UI
