// BaseChatsList: the recent order - placing, moving and re-sorting chats in
// the intrusive list through each chat's ChatListLinks; the positions come
// from the order index.
#include "DVL/UI/Chats/BaseChatsList.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AChatInfo.h"
#include "Log/Log.h"

namespace DVL::UI {

namespace {

bool favorite(const AChat* c) { return (c->info()->record().appFlags & 0x1) != 0; }
bool priority(const AChat* c) { return (c->flags() & AChat::PRIORITY) != 0; }
uint64_t activity(const AChat* c) { return c->info()->lastActivity(); }

// The default order's keys of a chat as it is now.
SortKey keyOf(const AChat* c) { return {activity(c), (favorite(c) ? 2u : 0u) | (priority(c) ? 1u : 0u)}; }

} // namespace

ChatListLinks& BaseChatsList::links(AChat* chat) { return chat->listLinks; }

const ChatListLinks& BaseChatsList::links(const AChat* chat) { return chat->listLinks; }

bool BaseChatsList::isBeforeDefault(AChat* a, AChat* b) { return SortKey::before(keyOf(a), keyOf(b)); }

// The same test with the arguments swapped, so two chats with equal keys are neither before nor
// after each other.
bool BaseChatsList::isAfterDefault(AChat* a, AChat* b) { return SortKey::before(keyOf(b), keyOf(a)); }

// Stores the chat's present key in its links. The default order compares these stored keys, not
// the live values, so the key must be read again before a chat whose activity or flags changed is
// compared.
void BaseChatsList::readSortKey(AChat* chat) { chat->listLinks.setKey(keyOf(chat)); }

bool BaseChatsList::before(AChat* a, AChat* b) const
{
    // The default order avoids the comparator call and reads the stored keys; custom comparators
    // get the chats themselves.
    return m_defaultOrder ? SortKey::before(links(a).key(), links(b).key()) : m_before(a, b);
}

bool BaseChatsList::after(AChat* a, AChat* b) const
{
    return m_defaultOrder ? SortKey::before(links(b).key(), links(a).key()) : m_after(a, b);
}

void BaseChatsList::setComparators(Comparator after, Comparator before)
{
    ASSERT_ON(uiThread());
    // Decided before the arguments are moved from. Giving just one comparator already leaves the
    // stored-key path, and the other direction falls back to the default function, which reads
    // live values. The chats keep their places until they are next moved or resorted.
    m_defaultOrder = !after && !before;
    m_after = after ? std::move(after) : Comparator(&BaseChatsList::isAfterDefault);
    m_before = before ? std::move(before) : Comparator(&BaseChatsList::isBeforeDefault);
}

void BaseChatsList::linkFront(AChat* chat)
{
    ChatListLinks& l = links(chat);
    // The list's serial in the links marks membership; 0 means the chat is in no list.
    l.list = m_serial;
    l.prev = nullptr;
    l.next = m_first;
    (m_first ? links(m_first).prev : m_last) = chat;
    m_first = chat;
    // The index is told last, when the neighbours' links and m_first already show the new order.
    m_index.link(chat, m_first);
}

void BaseChatsList::linkAfter(AChat* chat, AChat* after)
{
    ChatListLinks& l = links(chat);
    l.list = m_serial;
    l.prev = after;
    l.next = links(after).next;
    (l.next ? links(l.next).prev : m_last) = chat;
    links(after).next = chat;
    m_index.link(chat, m_first);
}

void BaseChatsList::unlink(AChat* chat)
{
    // The index lets go while the chat's links still show its place; they are cleared below.
    m_index.unlink(chat);
    ChatListLinks& l = links(chat);
    (l.prev ? links(l.prev).next : m_first) = l.next;
    (l.next ? links(l.next).prev : m_last) = l.prev;
    l.prev = l.next = nullptr;
    l.list = 0;
}

bool BaseChatsList::isLinked(const AChat* chat) const
{
    const uint32_t list = links(chat).list;
    if (list == m_serial)
        return true;
    if (list != 0)
        LOG(Log::PNC, "DVL::UI chat AChat[%p] %s is in another list", static_cast<const void*>(chat),
            chat->logName().c_str());
    return false;
}

int32_t BaseChatsList::position(const AChat* chat) const
{
    ASSERT_ON(uiThread());
    const ChatListLinks& l = links(chat);
    // A chat in no list reports the last place stored for it, which unlinkToMove and dropChat rely
    // on. A chat of another list gives -1.
    if (l.list == 0)
        return l.position;
    return isLinked(chat) ? m_index.position(chat) : -1;
}

void BaseChatsList::unlinkToMove(AChat* chat)
{
    // Saved before unlinking, so that insertOrdered can pass it to the hook as the old position.
    links(chat).position = position(chat);
    unlink(chat);
}

void BaseChatsList::insertOrdered(AChat* chat, bool notify)
{
    ASSERT_ON(uiThread());
    ChatListLinks& l = links(chat);
    if (l.list != 0) {
        LOG(Log::PNC, "DVL::UI try place chat AChat[%p] %s which already in list", static_cast<void*>(chat),
            chat->logName().c_str());
        return;
    }
    // Kept for the hook, since the field is overwritten with the new place further down.
    const int32_t oldPosition = l.position;
    readSortKey(chat);
    // Without ordering, chats simply go to the end in the order they arrive.
    if (!m_orderingEnabled) {
        if (m_last)
            linkAfter(chat, m_last);
        else
            linkFront(chat);
    } else {
        // The empty list is handled here too, so m_last is set in the branches below.
        if (!m_first || before(chat, m_first)) {
            linkFront(chat);
        } else if (after(chat, m_last)) {
            linkAfter(chat, m_last);
        } else {
            // m_last was just ruled out, so the walk starts one before it and goes towards the
            // front until the chat ranks after x. With A, B, C in the list and a chat equal to B,
            // it passes B, stops at A and is linked between them, ahead of its equal.
            AChat* x = links(m_last).prev;
            while (x && !after(chat, x))
                x = links(x).prev;
            // The walk runs off the front when the chat ranks equal to the first one: neither
            // before it nor after it.
            if (x)
                linkAfter(chat, x);
            else
                linkFront(chat);
        }
    }
    l.position = chat == m_first ? 0 : m_index.position(chat);
    onChatPositionChanged(chat, oldPosition);
    if (notify)
        onListChanged();
}

void BaseChatsList::updateChatPosition(AChat* chat)
{
    ASSERT_ON(uiThread());
    if (!m_orderingEnabled || !isLinked(chat))
        return;
    readSortKey(chat);
    const ChatListLinks& l = links(chat);
    bool move = false;
    // In an ordered list the two neighbours are enough to tell whether the chat still fits. The
    // comparisons are strict, so a tie does not move it.
    if (l.prev)
        move = before(chat, l.prev);
    if (!move && l.next)
        move = after(chat, l.next);
    if (!move) {
        // The hook gets the present place as the old one, so the listener sees an update without a
        // move.
        if (m_reportInPlace)
            onChatPositionChanged(chat, position(chat));
        return;
    }
    unlinkToMove(chat);
    insertOrdered(chat, true);
}

void BaseChatsList::touchChat(AChat* chat, uint64_t time)
{
    ASSERT_ON(uiThread());
    // A newer activity moves the chat out from between its neighbours:
    // their links (the head of each chat) load while the info is read.
    const ChatListLinks& l = links(chat);
    __builtin_prefetch(l.prev);
    __builtin_prefetch(l.next);
    // The order is checked only when touch reports true.
    if (chat->touch(time))
        updateChatPosition(chat);
}

void BaseChatsList::resort(bool notify)
{
    ASSERT_ON(uiThread());
    if (!m_orderingEnabled)
        return;
    // All keys are refreshed before the first comparison, as the default order would otherwise mix
    // old and new ones.
    for (AChat* c = m_first; c; c = links(c).next)
        readSortKey(c);
    bool moved = false;
    AChat* c = m_first;
    // When the follower n belongs before c it is taken out and placed anew, and c stays put
    // because its new follower must be compared too. Ranks 1, 3, 2: 3 stays after 1, then 2 is
    // moved between them and 3 has no follower left.
    while (c && links(c).next) {
        AChat* n = links(c).next;
        if (before(n, c)) {
            unlinkToMove(n);
            // Without notification, so that the whole pass reports one list change at the end; the
            // position hook still runs for each moved chat.
            insertOrdered(n, false);
            moved = true;
        } else {
            c = n;
        }
    }
    if (notify || moved)
        onListChanged();
}

ZWT::Timestamp BaseChatsList::newestActivity() const
{
    if (!m_first)
        return ZWT::Timestamp();
    // Starts from the first chat and compares it with the first one that is not a favorite, where
    // the walk ends. If all are favorites, the first chat's activity is the answer; an empty list
    // gives a default timestamp.
    uint64_t newest = activity(m_first);
    for (AChat* c = m_first; c; c = links(c).next)
        if (!favorite(c)) {
            newest = std::max(newest, activity(c));
            break;
        }
    return ZWT::Timestamp(newest);
}

} // namespace DVL::UI
