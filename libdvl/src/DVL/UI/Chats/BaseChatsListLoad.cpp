// BaseChatsList: the recent chats, page by page, and the removal of chats
// (the drop with its delayed release, the service's removal event).
#include "DVL/UI/Chats/BaseChatsList.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/Client.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AChatInfo.h"
#include "DVL/UI/Client/APersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Client/UITimer.h"
#include "Log/Log.h"

#include <memory>
#include <utility>

namespace DVL::UI {

namespace {

// The two halves of a 64-bit value, for logging a timestamp as two numbers: 0x0000000500000007
// gives 5 here and 7 from low(), and onRecentLoaded prints it as "5.7".
uint32_t high(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
uint32_t low(uint64_t v) { return static_cast<uint32_t>(v); }

} // namespace

// ---- recent chats

void BaseChatsList::loadRecent(uint32_t count)
{
    ASSERT_ON(uiThread());
    // A non-zero count is the mark of a page in progress. It stays set while the page waits for
    // the owner and after an aborted request, so one page at most is pending and a second call
    // changes nothing.
    if (m_recentRequested != 0) {
        LOG(Log::PNC, "KWF::ChatList[%p]::loadRecent(%u) ignored, chats loading already in progress",
            static_cast<void*>(this), count);
        return;
    }
    // Zero cannot be stored as a request, because a zero in m_recentRequested means that nothing
    // is pending.
    if (count == 0) {
        LOG(Log::PNC, "Ignore zero quantity");
        return;
    }
    // Stored before the owner is checked, so that a request made too early is remembered and
    // blocks further ones until it has been answered.
    m_recentRequested = count;
    if (!ownerReady()) {
        LOG(Log::EVT, "DVL::UI::BaseChatsList[%p] owner %lu load %u recent chats type %u requested, wait for owner ready",
            static_cast<void*>(this), ownerAccount(), count, m_recentOption);
        return;
    }
    LOG(Log::EVT, "DVL::UI::BaseChatsList[%p] owner %lu try load %u recent chats type %u", static_cast<void*>(this),
        ownerAccount(), count, m_recentOption);
    sendRecentPage();
}

void BaseChatsList::sendRecentPage()
{
    // A page sent again gets a new number: the old registration goes, so
    // that the bridge keeps none that nothing will answer.
    m_netClient->dropProgressCall(std::exchange(m_recentRequest, 0));
    // The list lives as long as its persona, which outlives the client's
    // UI work: the callback holds a plain pointer, and its own number to
    // tell a stale answer apart.
    auto number = std::make_shared<uint32_t>(0);
    // The number is known only when addProgressCall returns, after the callback was built. The
    // callback therefore shares a slot that is filled in on the next statement, and hands its
    // content to onRecentStatus for the comparison with m_recentRequest.
    m_recentRequest = m_netClient->addProgressCall(
        ownerClientNumber(), [this, number](const ProgressStatus& status) { onRecentStatus(*number, status); });
    *number = m_recentRequest;
    // Sent last, when the callback is registered and its number stored, so that the answer can be
    // matched.
    coreLoadRecent(static_cast<uint32_t>(m_owner->channel()), m_recentCursor.value(), m_recentRequested,
                   m_recentOption, m_recentRequest);
}

void BaseChatsList::coreLoadRecent(uint32_t channel, uint64_t since, uint32_t count, uint32_t option, uint32_t number)
{
    if (DVL::Client* core = m_netClient->core())
        core->loadRecentChats(channel, since, count, option, number);
}

void BaseChatsList::onRecentStatus(uint32_t number, const ProgressStatus& status)
{
    // An answer to a replaced request must not touch the state below, which now belongs to the
    // newer one.
    if (number != m_recentRequest) {
        LOG(Log::DBG, "DVL::UI::BaseChatsList[%p] ignore status of replaced recent page request %u",
            static_cast<void*>(this), number);
        return;
    }
    if (status.aborted()) {
        // The connection went before the answer: the page stays pending and
        // goes again when the owner is ready.
        LOG(Log::DBG, "DVL::UI::BaseChatsList[%p] recent page aborted, kept for owner ready", static_cast<void*>(this));
        // Only the request number goes. m_recentRequested keeps its count, which sendRecentPage
        // needs to send the same page again and which keeps loadRecent closed meanwhile.
        m_recentRequest = 0;
        return;
    }
    m_recentRequest = 0;
    if (status.status == ProgressStatus::SUCCESS) {
        // An answer without a time leaves the cursor in place, so the next page starts from the
        // same point as this one.
        if (status.time != 0)
            m_recentCursor = ZWT::Timestamp(status.time);
        // A short page means the end: 15 chats for 20 asked completes the list, while a full 20
        // does not, even if no more follow; the next page then brings 0 of 20 and completes it.
        // This has to be worked out before the requested count is cleared.
        m_recentCompleted = status.value < m_recentRequested;
        // Cleared before the hook runs, so that an override of onRecentLoaded can ask for the next
        // page without being turned away as already loading.
        m_recentRequested = 0;
        onRecentLoaded(static_cast<uint32_t>(status.value));
        return;
    }
    // A failure ends the request but keeps the cursor and the completed flag, so a later
    // loadRecent asks again from the same point.
    m_recentRequested = 0;
    onRecentLoadFailed(status.code, status.text);
}

void BaseChatsList::onRecentLoaded(uint32_t count)
{
    LOG(Log::EVT, "DVL::UI::BaseChatsList[%p] load %u recent chats, last TS: %u.%u, is completed: %s",
        static_cast<void*>(this), count, high(m_recentCursor.value()), low(m_recentCursor.value()),
        m_recentCompleted ? "YES" : "NO");
}

void BaseChatsList::onRecentLoadFailed(uint32_t code, const std::string& text)
{
    LOG(Log::PNC, "DVL::UI::BaseChatsList[%p] load recent fail %u: %s", static_cast<void*>(this), code, text.c_str());
}

// ---- removal

bool BaseChatsList::isSystemChat(AChat* chat) const
{
    // All three conditions must hold. Such a chat is never taken out of the list by dropChat or
    // onChatRemoveEvent; both clear its history instead and return.
    return (m_netClient->flags() & 0x2) != 0 && chat->info()->record().type == 1 && chat->peerUid() == 0;
}

void BaseChatsList::clearSystemChat(AChat* chat, uint64_t upTo, bool withVersion)
{
    // The flag only chooses the log text; the history is cleared up to the same bound either way.
    if (withVersion)
        LOG(Log::INF, "DVL::UI clear history for system chat %s up to %lu", chat->logName().c_str(), upTo);
    else
        LOG(Log::INF, "DVL::UI clear history for system chat %s ...", chat->logName().c_str());
    chat->messages().clearHistory(upTo);
}

// Takes a chat out of the order and out of both maps, tells the hook, and leaves the last
// references to a timer. The chat must already carry its REMOVED flag, unless it is a system chat,
// which is only emptied.
void BaseChatsList::dropChat(AChat* chat)
{
    ASSERT_ON(uiThread());
    if (isSystemChat(chat)) {
        clearSystemChat(chat, chat->info()->lastActivity(), false);
        return;
    }
    const ZWT::ChatID& id = chat->id().chat;
    if ((chat->flags() & AChat::REMOVED) == 0) {
        LOG(Log::PNC, "DVL::UI can't drop chat %c:%lX:%lX remove flag is not set", id.kind() == 0 ? 'P' : 'G',
            id.first(), id.second());
        return;
    }
    LOG(Log::INF, "DVL::UI drop chat %s ...", chat->logName().c_str());
    ChatListLinks& l = links(chat);
    // A chat linked into another list is left alone: unlinking it here would change this list's
    // ends and index for a chat they do not hold. A chat in no list goes on, since the maps may
    // still hold it.
    if (l.list != 0 && !isLinked(chat))
        return;
    const bool linked = l.list != 0;
    const bool renumber = linked && m_orderingEnabled;
    // The follower and the position are read now because unlink clears the chat's links and takes
    // it out of the index.
    AChat* after = l.next;
    const int32_t at = position(chat);
    if (linked) {
        // Once the chat is unlinked, position() answers from this stored value, so the hook can
        // still learn where the chat was.
        l.position = at;
        unlink(chat);
    }
    // The maps' references go to the release below, not here: the chat
    // outlives this call chain and the hook.
    RefObj::Ptr<DroppedChat> held(new DroppedChat);
    // The entry is matched by pointer as well as by key, so another chat object stored under the
    // same id stays. Moving the reference out before the erase keeps the chat alive for the steps
    // that follow.
    if (auto it = m_chats.find(id); it != m_chats.end() && it->second.get() == chat) {
        held->refs.push_back(std::move(it->second));
        m_chats.erase(it);
    }
    const std::string& uuid = chat->info()->record().uuid;
    if (auto it = m_notStarted.find(uuid); it != m_notStarted.end() && it->second.get() == chat) {
        held->refs.push_back(std::move(it->second));
        m_notStarted.erase(it);
    }
    onChatDropped(chat);
    // Holders already emptied by their timers are swept out at the next drop, before the new one
    // is added.
    std::erase_if(m_dropped, [](const RefObj::Ptr<DroppedChat>& d) { return d->refs.empty(); });
    m_dropped.push_back(held);
    // The timer's callback and m_dropped share the holder, so clearing it releases the chat even
    // though the holder itself stays in m_dropped until a later sweep.
    UITimer::singleShot(m_netClient.get(), ownerClientNumber(), m_timings.dropReleaseMs,
                        [held] { held->refs.clear(); });
    if (renumber)
        renumberAfterDrop(after, at);
}

BaseChatsList::DroppedChat::~DroppedChat() = default;

// Every chat after the dropped one moved up by one place.
void BaseChatsList::renumberAfterDrop(AChat* from, int32_t index)
{
    // Dropping place 2 of five chats starts with the former place 3: it gets 2 and the hook hears
    // its old place 3, then the last one gets 3 with old place 4.
    for (AChat* c = from; c; c = links(c).next, ++index) {
        links(c).position = index;
        onChatPositionChanged(c, index + 1);
    }
    // When the last chat was dropped nobody moved, and no list change is reported from here.
    if (from)
        onListChanged();
}

void BaseChatsList::onChatRemoveEvent(const ZWT::ChatID& id, ZWT::Timestamp version)
{
    ASSERT_ON(uiThread());
    const char letter = id.kind() == 0 ? 'P' : 'G';
    AChat* chat = findChat(id);
    if (!chat) {
        LOG(Log::WRN, "DVL::UI chat %c:%lX:%lX not found for drop event, persona: %lu", letter, id.first(),
            id.second(), ownerAccount());
        return;
    }
    if (isSystemChat(chat)) {
        clearSystemChat(chat, version.value(), true);
        return;
    }
    const uint64_t lastActivity = chat->info()->lastActivity();
    // The chat has seen activity after the version that the event removes, so the event is out of
    // date: activity 200 against version 150 is ignored, while 200 against 200 is accepted.
    if (lastActivity > version.value()) {
        LOG(Log::WRN, "DVL::UI chat %s have lat %lu drop event with ver %lu ignored, persona: %lu",
            chat->logName().c_str(), lastActivity, version.value(), ownerAccount());
        return;
    }
    LOG(Log::INF, "DVL::UI accept drop event for chat %c:%lX:%lX, persona: %lu", letter, id.first(), id.second(),
        ownerAccount());
    // The mark comes first because dropChat refuses a chat whose REMOVED flag is not set.
    chat->markRemoved();
    // Only an accepted event is confirmed; the early returns above post nothing.
    postToNet(chat, [](NetClient& bridge, const UserChatID& chatId) { bridge.io_confirmChatRemoved(chatId); });
    dropChat(chat);
}

} // namespace DVL::UI
