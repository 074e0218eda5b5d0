// The chat's members and guests, their read markers, and taking newer
// chat information (syncChatInfo).

#include "DVL/UI/Chats/AChat.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/BaseChat.h"
#include "DVL/UI/Chats/AChatInfo.h"
#include "DVL/UI/Resolver/AGuestInfo.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Client/APersona.h"
#include "DVL/UI/Chats/ChatActions.h"
#include "DVL/UI/Chats/AChatsList.h"
#include "DVL/UI/Chats/AGuest.h"
#include "DVL/UI/Chats/AMember.h"
#include "DVL/UI/Chats/AUser.h"
#include "DVL/UI/Resolver/AUserInfo.h"
#include "DVL/UI/Chats/AUsersList.h"
#include "Utils/IntrusiveList.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"

namespace DVL::UI {

namespace {

// Log lines print a 64-bit mark as two 32-bit halves: 4294967298 is 2^32 + 2 and shows as 1.2.
unsigned high(uint64_t id) { return static_cast<unsigned>(id >> 32); }
unsigned low(uint64_t id) { return static_cast<unsigned>(id); }

// Takes an info member entry's read mark and joining time.
void takeEntry(AMember& member, const AChatInfo::Member& entry)
{
    member.mrs = ZWT::Timestamp(entry.mrsValue);
    member.mrsTime = ZWT::Timestamp(entry.mrsTime);
    member.joined = ZWT::Timestamp(entry.joined);
}

} // namespace

AMember* AChat::createMember(AUser* user) { return new AMember(user); }

AGuest* AChat::createGuest(AGuestInfo* guest) { return new AGuest(guest); }

// Builds the member and guest lists from the info. The own read mark is offered twice, from the
// record and from the own member entry, and the latter even when no member object could be made.
void AChat::initMembers()
{
    m_messages.onOwnMRS(m_info->record().ownMrsValue);
    const uint64_t own = m_persona->account();
    for (const auto& [uid, entry] : m_info->members()) {
        if (AMember* member = makeMember(uid)) {
            // The marks go in before placeLRM, the same order takeMemberMRS keeps when a mark
            // moves.
            takeEntry(*member, entry);
            member->placeLRM(this);
            appendMember(member);
        }
        if (uid == own)
            m_messages.onOwnMRS(entry.mrsValue);
    }
    // Needs the full member list, so it runs after the loop; the flag then tells
    // completeMemberMarkers whether there is work.
    updateNoMarkerFlag();
    for (const auto& [id, guest] : m_info->guests()) {
        AGuest* made = createGuest(guest.get());
        appendGuest(made);
        onGuestAdded(made);
    }
    if ((m_flags & CREATED_BY_LIST) && !id().chat.isZero() && (m_client->flags() & 0x1) &&
        m_client->isReady(m_persona->clientNumber()))
        m_client->resolveChat(id(), m_info->isOnDemand());
}

// Null when there is no users list or it gives no user. initMembers then skips the entry, so an
// account can be in the info's member map without an object in the member list.
AMember* AChat::makeMember(uint64_t uid)
{
    AUsersList* users = m_persona->usersList();
    AUser* user = users ? users->findOrCreateUser(uid, 2) : nullptr;
    if (!user) {
        LOG(Log::PNC, "DVL::UI::AChat member with UID %lu not found", uid);
        return nullptr;
    }
    return createMember(user);
}

void AChat::appendMember(AMember* member) { Utils::linkBack(m_membersHead, m_membersTail, member); }

void AChat::unlinkMember(AMember* member) { Utils::unlinkNode(m_membersHead, m_membersTail, member); }

void AChat::appendGuest(AGuest* guest) { Utils::linkBack(m_guestsHead, m_guestsTail, guest); }

void AChat::unlinkGuest(AGuest* guest) { Utils::unlinkNode(m_guestsHead, m_guestsTail, guest); }

void AChat::releaseMembersAndGuests()
{
    // Each node is unlinked before its release, since the release may free the object that holds
    // the links.
    while (AMember* member = m_membersHead) {
        unlinkMember(member);
        member->release();
    }
    while (AGuest* guest = m_guestsHead) {
        unlinkGuest(guest);
        guest->release();
    }
}

AGuest* AChat::findGuest(uint64_t id) const
{
    for (AGuest* guest = m_guestsHead; guest; guest = guest->next)
        if (guest->info() && guest->info()->guestId() == id)
            return guest;
    return nullptr;
}

// One member without a marker is enough to set the flag, so the scan stops there. An empty list
// clears it.
void AChat::updateNoMarkerFlag()
{
    bool missing = false;
    for (AMember* member = m_membersHead; member && !missing; member = member->next)
        missing = member->lrm() == nullptr;
    if (missing)
        m_flags |= NO_READ_MARKER;
    else
        m_flags &= ~NO_READ_MARKER;
}

bool AChat::takeOwnMRS(uint64_t mrs) { return m_messages.onOwnMRS(mrs); }

// ---- members

bool AChat::isMember() const { return isLimited() || hasMember(m_persona->account()); }

// Asks the info's member map, not the list of member objects; findMember can return null for an
// account this one reports.
bool AChat::hasMember(uint64_t uid) const { return m_info->members().count(uid) != 0; }

AMember* AChat::findMember(uint64_t uid) const
{
    for (AMember* member = m_membersHead; member; member = member->next)
        if (member->uid() == uid)
            return member;
    return nullptr;
}

// The own mark counts twice: for the own member's marker and for the unread state. The second step
// runs even without an own member object, which is why that case is not logged.
void AChat::setMemberMRS(uint64_t uid, uint64_t mrs)
{
    ASSERT_ON(uiThread());
    const bool me = uid == m_persona->account();
    if (AMember* member = findMember(uid))
        takeMemberMRS(*member, mrs);
    else if (!me)
        LOG(Log::WRN, "DVL::UI::AChat[%p] member %lu not found for MRS", static_cast<void*>(this), uid);
    if (me && takeOwnMRS(mrs))
        onUnreadChanged();
}

// Read marks only move forward. With 50 stored, 50 returns silently, 40 is logged and ignored, and
// 60 is stored, after which the marker is placed again and the change hook is called.
void AChat::takeMemberMRS(AMember& member, uint64_t mrs)
{
    const uint64_t have = member.mrs.value();
    if (mrs == have)
        return;
    if (mrs < have) {
        LOG(Log::DBG, "DVL::UI::AChat[%p] member %lu ignore MRS %u.%u (have %u.%u)", static_cast<void*>(this),
            member.uid(), high(mrs), low(mrs), high(have), low(have));
        return;
    }
    LOG(Log::DBG, "DVL::UI::AChat[%p] member %lu set MRS to %u.%u (have %u.%u)", static_cast<void*>(this),
        member.uid(), high(mrs), low(mrs), high(have), low(have));
    member.mrs = ZWT::Timestamp(mrs);
    member.placeLRM(this);
    onMemberMRSChanged(&member);
}

// The joining time only moves back: with 500 stored, 300 is taken and 700 ignored. For the own
// account an earlier time means more history is visible, so the main chunk is reset and loaded
// again.
void AChat::updateMemberJoined(uint64_t uid, uint64_t joined)
{
    ASSERT_ON(uiThread());
    AMember* member = findMember(uid);
    if (!member || joined >= member->joined.value())
        return;
    const bool me = uid == m_persona->account();
    LOG(Log::DBG, "DVL::UI joined value for member %lu updated to %lu in chat %s", uid, joined, logName().c_str());
    member->joined = ZWT::Timestamp(joined);
    if (me) {
        LOG(Log::INF, "DVL::UI on history shared for me in chat %s will reaload messages", logName().c_str());
        m_messages.resetMainChunk();
    }
    onMemberJoinedChanged(member);
    // Asks for 50 messages more than are loaded, capped at 1000: 200 becomes 250, 980 becomes
    // 1000. A load already running is left alone.
    if (me && !m_messages.isLoading())
        m_messages.loadHistory(std::min<uint32_t>(m_messages.loadedCount() + 50, 1000));
}

void AChat::addMember(uint64_t uid, bool share)
{
    ASSERT_ON(uiThread());
    if (m_info->record().type == 1) {
        LOG(Log::PNC, "Can't add member to private chat");
        return;
    }
    LOG(Log::EVT, "DVL::UI try add member %lu to chat %s share history: %i", uid, logName().c_str(), share ? 1 : 0);
    execAction(new JoinChatAction(this, uid));
    if (!share)
        return;
    // Sharing needs the new account's joining time, and the join was only just requested. Until
    // the member is known the uid waits in m_historyWait.
    if (canShareHistoryWith(uid))
        shareHistory(uid);
    else
        m_historyWait.insert(uid);
}

// True only if both accounts have member objects and the own one joined strictly earlier: own 100
// against 400 passes, equal times do not, as there would be no earlier history to hand over. Chats
// of type 1 and 3 refuse before the members are looked at.
bool AChat::canShareHistoryWith(uint64_t uid) const
{
    const uint32_t type = m_info->record().type;
    if (type == 1 || type == 3)
        return false;
    const AMember* me = findMember(m_persona->account());
    const AMember* member = findMember(uid);
    return me && member && me->joined.value() < member->joined.value();
}

void AChat::kickMember(uint64_t uid)
{
    ASSERT_ON(uiThread());
    LOG(Log::DBG, "DVL::UI::AChat[%p] kick user %lu from chat %s ....", static_cast<void*>(this), uid,
        logName().c_str());
    if (m_info->record().type == 1) {
        LOG(Log::PNC, "Can't kick member from private chat");
        return;
    }
    execAction(new KickChatMemberAction(this, uid));
}

void AChat::leave()
{
    ASSERT_ON(uiThread());
    if (m_info->record().type == 1) {
        LOG(Log::PNC, "Can't leave from private chat");
        return;
    }
    execAction(new LeaveChatAction(this));
}

void AChat::shareHistory(uint64_t uid)
{
    ASSERT_ON(uiThread());
    if (m_info->record().type == 1) {
        LOG(Log::PNC, "DVL::UI can't share history in private chat");
        return;
    }
    execAction(new ShareHistoryAction(this, uid));
}

// ---- guests

void AChat::updateGuest(AGuestInfo* info)
{
    ASSERT_ON(uiThread());
    const uint64_t id = info->guestId();
    // The info's guest map decides between change and arrival. For a known guest the map entry is
    // replaced and the guest object is updated in place, so pointers to that object stay good.
    if (m_info->findGuest(id)) {
        m_info->dropGuest(id);
        m_info->addGuest(*info);
        if (AGuest* guest = findGuest(id)) {
            guest->update(info);
            onGuestChanged(guest);
        }
        return;
    }
    AGuest* guest = createGuest(info);
    m_info->addGuest(*info);
    appendGuest(guest);
    onGuestAdded(guest);
}

void AChat::removeGuest(AGuestInfo* info)
{
    ASSERT_ON(uiThread());
    const uint64_t id = info->guestId();
    if (!m_info->dropGuest(id)) {
        LOG(Log::WRN, "DVL::AChat[%p] guest %lu not found", static_cast<void*>(this), id);
        return;
    }
    if (AGuest* guest = findGuest(id)) {
        // The hook runs between unlinking and release: it gets an object that is still alive but
        // no longer found in the guest list.
        unlinkGuest(guest);
        onGuestRemoved(guest);
        guest->release();
    }
}

// Returns the first match in list order; guests without an info are passed over.
AGuest* AChat::findGuestByKey(const std::string& key) const
{
    for (AGuest* guest = m_guestsHead; guest; guest = guest->next)
        if (guest->info() && guest->info()->firstText() == key)
            return guest;
    return nullptr;
}

// ---- read markers (called by the history)

void AChat::onLiveMessage(AMessage* message)
{
    // A message that arrives live ends its sender's typing state. Guests are left out because they
    // have no member object. The hook is called only if a typing deadline was set, so ordinary
    // messages cause no extra update.
    ASSERT_ON(uiThread());
    if (message->flags() & AMessage::FROM_GUEST)
        return;
    AMember* member = findMember(message->senderUid());
    if (!member) {
        LOG(Log::WRN, "DVL::UI::AChat[%p] memember %lu not found for live message", static_cast<void*>(this),
            message->senderUid());
        return;
    }
    if (member->typingDeadline() != 0) {
        member->setTyping(0);
        onMemberTyping(member);
    }
}

// Gives the message as read marker to members that have none yet and have read it. Markers already
// set are not touched, and the flag makes the call return at once when no member lacks one.
void AChat::completeMemberMarkers(AMessage* message)
{
    ASSERT_ON(uiThread());
    if (!(m_flags & NO_READ_MARKER))
        return;
    for (AMember* member = m_membersHead; member; member = member->next)
        if (!member->lrm() && member->hasRead(*message))
            member->setLRM(message, this);
    updateNoMarkerFlag();
    if (!(m_flags & NO_READ_MARKER))
        LOG(Log::EVT, "DVL::UI::AChat[%p] %s all members have LRM now", static_cast<void*>(this), logName().c_str());
}

void AChat::moveMemberMarkersDown()
{
    ASSERT_ON(uiThread());
    for (AMember* member = m_membersHead; member; member = member->next)
        if (member->lrm())
            member->tryMoveLRMDown(this);
}

// Markers are plain message pointers, so each member that has one is told about the removal and
// can let go of it.
void AChat::onMessageDropped(AMessage* message)
{
    ASSERT_ON(uiThread());
    for (AMember* member = m_membersHead; member; member = member->next)
        if (member->lrm())
            member->onMessageRemoved(message, this);
}

// Collects accounts whose marker sits exactly on this message, not those who have read further.
// The own account and the sender are left out. Ids are appended; the vector is not cleared.
void AChat::collectReadersOf(AMessage* message, std::vector<uint64_t>& ids) const
{
    for (AMember* member = m_membersHead; member; member = member->next) {
        const uint64_t uid = member->uid();
        if (member->lrm() == message && uid != m_persona->account() && uid != message->senderUid())
            ids.push_back(uid);
    }
}

// Message ids and read marks are compared directly here. With a mark of 50, markers on messages 50
// and 70 count and one on 40 does not; members without a marker are left out.
void AChat::collectReadersSince(uint64_t mrs, std::vector<uint64_t>& ids) const
{
    for (AMember* member = m_membersHead; member; member = member->next) {
        const AMessage* lrm = member->lrm();
        if (lrm && lrm->id() >= mrs && member->uid() != m_persona->account())
            ids.push_back(member->uid());
    }
}

} // namespace DVL::UI
