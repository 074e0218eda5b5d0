/*
 * Applies room packets to a room's members and texts, guarded by the room version. Each apply
 * method takes m_mutex, compares versions, and either logs the packet as stale and returns false
 * or changes the state and stores the new version. Holding the lock across check and change keeps
 * the getters from seeing half an update. A launch is walked entry by entry, while the other
 * packets arrive as ready records.
 */
#include "DVL/GroupChatImpl.h"

#include "Log/Log.h"
#include "ZWT/PKT/RoomPackets.h"

namespace DVL {

namespace {

// uint64_t is not unsigned long on every platform, and the %lu in the log formats needs exactly
// that type.
unsigned long ul(uint64_t v)
{
    return static_cast<unsigned long>(v);
}

} // namespace

GroupChatImpl::GroupChatImpl(ClientImpl& client, const UserChatID& id, uint32_t channel, uint32_t tag)
    : BaseChatImpl(client, id, channel, tag)
{
}

bool GroupChatImpl::applyLaunch(const ZWT::PKT::RoomLaunch& packet)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t version = packet.roomVersion();
    // A room still at version 0 takes any launch, even one of version 0; a room at 5 skips 5 and
    // takes 6.
    if (m_version != 0 && m_version >= version) {
        LOG(Log::WRN, "DVL:: skip RoomLaunch packet for room %s, version %lu > %lu", logName().c_str(),
            ul(m_version), ul(version));
        return false;
    }
    m_version = version;
    ZWT::KVReader r = packet.entries();
    while (r.valid()) {
        // A group marker is mapped to 0, so it reaches the default branch and is logged instead of
        // being read as a value.
        switch (r.isGroupMarker() ? 0 : r.key()) {
        case 3:
        case 14:
            r.getString(m_subject);
            break;
        case 11:
            m_time = r.getU64();
            break;
        case 13:
            // Replaces the version stored above, so later packets are compared with this one.
            m_version = r.getU64();
            break;
        case 22:
        case 79:
            break;
        case 30:
            setGuests(r);
            skipEntries(r, 2);
            // Bypasses the next() at the loop's end, since setGuests() and skipEntries() have done
            // the moving.
            continue;
        case 40:
            r.getString(m_launchText);
            break;
        case 50:
            applyMemberRecords(r.getString(), false);
            break;
        case 64:
            r.getString(m_extraText);
            break;
        case 143:
            applyMemberRecords(r.getString(), true);
            break;
        default:
            LOG(Log::PNC, "DVL:: Ignore KV Entry 0x%08X in RoomLaunch packet", r.keyWord());
            break;
        }
        r.next();
    }
    LOG(Log::DBG, "Room %s updated to version %lu", logName().c_str(), ul(m_version));
    return true;
}

bool GroupChatImpl::applyUpdate(const RoomRecord& room)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Unlike a launch, an update of version 0 is skipped even while the room is at 0.
    if (m_version < room.version) {
        m_version = room.version;
        m_subject = room.subject;
        m_extraText = room.secondText;
        return true;
    }
    LOG(Log::WRN, "DVL:: skip UpdateRoom packet for room %s, version %lu > %lu", logName().c_str(), ul(m_version),
        ul(room.version));
    return false;
}

bool GroupChatImpl::applyJoin(const MembershipRecord& join)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_version >= join.version) {
        LOG(Log::PNC, "DVL:: skip RoomJoin for room %s, version %lu > %lu", logName().c_str(), ul(m_version),
            ul(join.version));
        return false;
    }
    // The replaced member goes first; when it is missing, that is logged and the join still goes
    // on.
    if (join.value88 != 0 && m_members.erase(join.value88) == 0)
        LOG(Log::PNC, "DVL:: old member %lu not found in room %s", ul(join.value88), logName().c_str());
    Member member;
    member.since = join.version;
    // try_emplace leaves an existing record as it is, so a repeated member keeps its earlier since
    // value.
    if (!m_members.try_emplace(join.member, member).second)
        LOG(Log::PNC, "DVL:: member %lu already present in room %s", ul(join.member), logName().c_str());
    // Advances even when a member was missing or already there, so the same packet is not applied
    // again.
    m_version = join.version;
    return true;
}

bool GroupChatImpl::applyKickOrLeave(const MembershipRecord& change)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_version >= change.version) {
        LOG(Log::PNC, "DVL:: skip RoomKick/Leave for room %s, version %lu > %lu", logName().c_str(),
            ul(m_version), ul(change.version));
        return false;
    }
    if (m_members.erase(change.member) == 0)
        LOG(Log::PNC, "DVL:: member %lu not found in room %s", ul(change.member), logName().c_str());
    m_version = change.version;
    return true;
}

uint64_t GroupChatImpl::version() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_version;
}

std::string GroupChatImpl::subject() const
{
    // The returned copy is made before the lock is released, so the network thread cannot change
    // the text meanwhile.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_subject;
}

std::string GroupChatImpl::extraText() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_extraText;
}

std::string GroupChatImpl::launchText() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_launchText;
}

void GroupChatImpl::onUnknownMember(uint64_t uid, const Member& record)
{
    // Takes no lock: m_mutex is not recursive, and a call made while applyLaunch() holds it would
    // deadlock on a second one.
    m_members[uid] = record;
}

} // namespace DVL
