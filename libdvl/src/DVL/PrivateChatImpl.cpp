/*
 * Keeps the state of a two-party chat. The constructor enters both parties, applyLaunch later
 * updates the chat from a launch packet, and the getters read the result; m_mutex guards the
 * values that the launch and the getters share.
 */
#include "DVL/PrivateChatImpl.h"

#include "Log/Log.h"
#include "ZWT/PKT/RoomPackets.h"

namespace DVL {

PrivateChatImpl::PrivateChatImpl(ClientImpl& client, const UserChatID& id, uint32_t channel, uint32_t tag)
    : BaseChatImpl(client, id, channel, tag)
{
    // Assigning by key means that equal halves simply give one entry.
    m_members[id.chat.first()] = Member();
    m_members[id.chat.second()] = Member();
}

void PrivateChatImpl::applyLaunch(const ZWT::PKT::PChatLaunch& packet)
{
    // Held for the whole packet, so the getters never see a half-applied launch. If the reader
    // raises an exception the lock is released, but entries already read stay applied.
    std::lock_guard<std::mutex> lock(m_mutex);
    ZWT::KVReader r = packet.entries();
    while (r.valid()) {
        switch (r.isGroupMarker() ? 0 : r.key()) {
        case 11:
            m_time = r.getU64();
            break;
        case 30:
            setGuests(r);
            skipEntries(r, 1);
            // setGuests and skipEntries move the reader themselves, so the next() after the switch
            // is bypassed; it would pass over an unread entry.
            continue;
        case 50:
            applyMemberRecords(r.getString(), false);
            break;
        // Known but unused here; the empty case keeps it out of the log.
        case 56:
            break;
        case 78:
            m_value78 = r.getU64();
            break;
        case 79:
            m_flag79 = (r.getU32() & 1) != 0;
            break;
        case 143:
            applyMemberRecords(r.getString(), true);
            break;
        default:
            LOG(Log::PNC, "DVL:: skip KV entry 0x%08X in PChatLaunch", r.keyWord());
            break;
        }
        r.next();
    }
}

uint64_t PrivateChatImpl::value78() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_value78;
}

bool PrivateChatImpl::flag79() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_flag79;
}

// Only logs and adds nothing to the members. A uid of 0 gets the DBG level, any other the PNC
// level.
void PrivateChatImpl::onUnknownMember(uint64_t uid, const Member&)
{
    if (uid == 0)
        LOG(Log::DBG, "DVL:: Skip member %lu in private chat %s", static_cast<unsigned long>(uid), logName().c_str());
    else
        LOG(Log::PNC, "DVL:: Member %lu not found in private chat %s", static_cast<unsigned long>(uid),
            logName().c_str());
}

} // namespace DVL
