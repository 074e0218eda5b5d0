// Taking newer chat information: read state, profile, flags, members,
// guests and the resolved state, in this order.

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
#include "Log/Log.h"

namespace DVL::UI {

// Merges newInfo into this chat's own record field by field and calls a handler for what differs.
// The order matters: members are merged before the isMember() check, and each step that touches
// the read state only sets readChanged, so onUnreadChanged() runs at most once, after members and
// guests are in place.
void AChat::syncChatInfo(AChatInfo* newInfo)
{
    ASSERT_ON(uiThread());
    AChatInfo::Record& mine = m_info->uiRecord();
    const AChatInfo::Record& theirs = newInfo->record();
    bool readChanged = takeOwnMRS(theirs.ownMrsValue);
    if (theirs.unreadMark != mine.unreadMark) {
        mine.unreadMark = theirs.unreadMark;
        readChanged = true;
    }
    mine.version = theirs.version;
    if (mine.profile.update(theirs.profile))
        onProfileChanged();
    if (theirs.hubId != mine.hubId) {
        LOG(Log::EVT, "DVL::UI %s group ID changed %lu => %lu", logName().c_str(), mine.hubId, theirs.hubId);
        mine.hubId = theirs.hubId;
        onInfoChanged();
    }
    syncSettings(*newInfo);
    syncMembers(*newInfo, readChanged);
    syncGuests(*newInfo);
    if (m_core && !isMember()) {
        LOG(Log::INF, "DVL::AChat[%p] %s user leave opened chat, close the chat", static_cast<void*>(this),
            logName().c_str());
        m_core.reset();
    }
    if (readChanged)
        onUnreadChanged();
    // Resolving goes one way here: an unresolved newInfo never clears the bit. The bit is set
    // before onResolved(), so handlers already find the chat resolved, and the opening is tried
    // only when chat actions are queued.
    if (!m_info->isResolved() && newInfo->isResolved()) {
        m_info->setFlagBits(AObjectInfo::RESOLVED);
        LOG(Log::DBG, "DVL::UI::AChat[%p] %s is resolved", static_cast<void*>(this), logName().c_str());
        onResolved();
        if (m_actionsHead)
            tryOpenChat(true);
    }
}

// Favourite, on-demand and flag words (steps 4 to 6).
void AChat::syncSettings(AChatInfo& newInfo)
{
    AChatInfo::Record& mine = m_info->uiRecord();
    const AChatInfo::Record& theirs = newInfo.record();
    // The XOR isolates bit 0, and the assignment copies that bit alone. With mine 0x5 and theirs
    // 0x4 the result is 0x4: the favourite bit goes and the 0x4 bit stays.
    if (isMainClient() && ((mine.appFlags ^ theirs.appFlags) & 0x1)) {
        LOG(Log::DBG, "DVL::UI %s sync favorite flag to %i", logName().c_str(), int(theirs.appFlags & 0x1));
        mine.appFlags = (mine.appFlags & ~0x1u) | (theirs.appFlags & 0x1u);
        onFavoriteChanged();
        resortList();
    }
    // Must run before the comparison below. With mine 0x3 and theirs 0x2, clearing bit 0 here
    // makes the words equal, so losing on-demand alone places the chat without an extra
    // onInfoChanged(). The opposite change, bit 0 newly set, is handled below like other flag
    // differences.
    if ((mine.globalFlags & 0x1) && !(theirs.globalFlags & 0x1)) {
        mine.globalFlags &= ~0x1u;
        mine.appFlags &= ~0x4u;
        LOG(Log::INF, "DVL::UI::AChat[%p] %s on demand removed, place this chat", static_cast<void*>(this),
            logName().c_str());
        if (isMainClient())
            placeInList();
    }
    if (mine.globalFlags != theirs.globalFlags || mine.userFlags != theirs.userFlags) {
        LOG(Log::EVT, "DVL::UI %s flags changed %04x : %04x => %04x : %04x", logName().c_str(), mine.globalFlags,
            mine.userFlags, theirs.globalFlags, theirs.userFlags);
        mine.globalFlags = theirs.globalFlags;
        mine.userFlags = theirs.userFlags;
        onInfoChanged();
    }
}

void AChat::syncMembers(AChatInfo& newInfo, bool& readChanged)
{
    // A working copy: each known member found in it is erased, so what remains after the loop is
    // exactly the set of new members.
    AChatInfo::Members incoming = newInfo.record().members;
    AChatInfo::Members& mine = m_info->uiRecord().members;
    const uint64_t own = m_persona->account();
    for (AMember* member = m_membersHead; member;) {
        // Read before the body runs, because a departed member is unlinked and released there and
        // its own link can't be followed afterwards.
        AMember* next = member->next;
        const uint64_t uid = member->uid();
        auto found = incoming.find(uid);
        if (found == incoming.end()) {
            if (uid == own)
                m_hungUpConference = 0; // out of the chat, out of its conference
            mine.erase(uid);
            unlinkMember(member);
            onMemberRemoved(member);
            member->release();
            member = next;
            continue;
        }
        const AChatInfo::Member& entry = found->second;
        // The read mark only moves forward; an equal or older value is ignored. mrs must be set
        // before placeLRM(), which compares message ids with it.
        if (entry.mrsValue > member->mrs.value()) {
            mine[uid].mrsValue = entry.mrsValue;
            mine[uid].joined = entry.joined;
            member->mrs = ZWT::Timestamp(entry.mrsValue);
            member->placeLRM(this);
            onMemberMRSChanged(member);
            if (uid == own)
                readChanged |= takeOwnMRS(entry.mrsValue);
        }
        // The joining time only moves back: with 500 stored, an incoming 300 is taken and 700 is
        // ignored.
        if (entry.joined < member->joined.value()) {
            member->joined = ZWT::Timestamp(entry.joined);
            onMemberJoinedChanged(member);
        }
        // entry refers into this map, so the erase has to follow its last use.
        incoming.erase(found);
        member = next;
    }
    for (const auto& [uid, entry] : incoming)
        addNewMember(newInfo, uid, readChanged);
}

void AChat::addNewMember(const AChatInfo& newInfo, uint64_t uid, bool& readChanged)
{
    const AChatInfo::Member& entry = newInfo.record().members.at(uid);
    AMember* member = makeMember(uid);
    // Nothing has been recorded yet, so a uid for which no member could be made counts as new
    // again at the next sync.
    if (!member)
        return;
    member->mrs = ZWT::Timestamp(entry.mrsValue);
    member->mrsTime = ZWT::Timestamp(entry.mrsTime);
    member->joined = ZWT::Timestamp(entry.joined);
    member->placeLRM(this);
    m_info->uiRecord().members[uid] = entry;
    appendMember(member);
    // Taken before NO_READ_MARKER may be set, so onMemberAdded() can compare the old flags with
    // the current ones. The flag is raised when placeLRM() found no loaded message that the member
    // has read.
    const uint32_t before = m_flags;
    if (!member->lrm())
        m_flags |= NO_READ_MARKER;
    onMemberAdded(member, before);
    if (uid == m_persona->account())
        readChanged |= takeOwnMRS(entry.mrsValue);
    // The wait entry is used up here whether or not sharing is then allowed, so a refusal isn't
    // retried from this list.
    if (m_historyWait.erase(uid) == 0)
        return;
    if (canShareHistoryWith(uid)) {
        LOG(Log::DBG, "DVL::UI share history for added member %lu by wait list entry in chat%s", uid,
            logName().c_str());
        shareHistory(uid);
    } else {
        LOG(Log::DBG, "DVL::UI unable share history for added member %lu from wait list in chat%s", uid,
            logName().c_str());
    }
}

void AChat::syncGuests(AChatInfo& newInfo)
{
    AChatInfo::Guests incoming = newInfo.record().guests;
    for (AGuest* guest = m_guestsHead; guest;) {
        AGuest* next = guest->next;
        const uint64_t id = guest->info()->guestId();
        // erase() does two jobs: 0 means the guest is gone from the new info, and otherwise the
        // guest is struck off, leaving only new guests for the loop below. Guests present on both
        // sides are not updated.
        if (incoming.erase(id) == 0) {
            m_info->dropGuest(id);
            unlinkGuest(guest);
            onGuestRemoved(guest);
            guest->release();
        }
        guest = next;
    }
    for (const auto& [id, info] : incoming) {
        AGuest* guest = createGuest(info.get());
        m_info->addGuest(*info);
        appendGuest(guest);
        onGuestAdded(guest);
    }
}

} // namespace DVL::UI
