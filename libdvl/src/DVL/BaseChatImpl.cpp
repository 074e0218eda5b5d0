/*
 * Keeps the members, guests, time and session attribute of one chat behind a single mutex. The
 * locking accessors return or fill copies, so no reference into the tables outlives the lock. The
 * parsing steps setGuests and applyMemberRecords do not lock: they expect the mutex to be held
 * already, and as it is not recursive they must not call those accessors. Member marks are merged
 * with what is known, while a guest list replaces the whole table.
 */
#include "DVL/BaseChatImpl.h"

#include "Log/Log.h"
#include "Utils/LittleEndian.h"
#include "ZWT/KVReader.h"

namespace DVL {

BaseChatImpl::BaseChatImpl(ClientImpl& client, const UserChatID& id, uint32_t channel, uint32_t tag)
    : m_client(client.ref()), m_id(id), m_channel(channel), m_tag(tag)
{
    LOG(Log::MA1, "DVL::BaseChatImpl[%p %s]::BaseChatImpl(%u, %u)", static_cast<void*>(this), logName().c_str(),
        channel, tag);
}

BaseChatImpl::~BaseChatImpl()
{
    LOG(Log::MA1, "DVL::BaseChatImpl[%p %s]::~BaseChatImpl()", static_cast<void*>(this), logName().c_str());
}

uint64_t BaseChatImpl::time() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_time;
}

void BaseChatImpl::getMembers(std::set<uint64_t>& out) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [uid, member] : m_members)
        out.insert(uid);
}

void BaseChatImpl::copyMembers(std::set<uint64_t>& out) const
{
    // No lock is taken here: getMembers locks the mutex itself, and taking it twice on one thread
    // would deadlock.
    out.clear();
    getMembers(out);
}

BaseChatImpl::Members BaseChatImpl::members() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_members;
}

GuestInfo BaseChatImpl::getGuest(uint64_t uid) const
{
    {
        // The inner scope frees the mutex before the warning is logged; the log line needs only
        // the constant id.
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_guests.find(uid);
        if (it != m_guests.end())
            return it->second;
    }
    LOG(Log::WRN, "DVL:: BaseChatImpl[%p: %s] guest %lu not found", static_cast<const void*>(this),
        logName().c_str(), static_cast<unsigned long>(uid));
    return GuestInfo();
}

void BaseChatImpl::getGuestUIDs(std::vector<uint64_t>& out) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [uid, guest] : m_guests)
        out.push_back(uid);
}

void BaseChatImpl::findGuestName(const std::string& name, std::string& out) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [uid, guest] : m_guests) {
        if (guest.name == name) {
            out = guest.secondName;
            return;
        }
    }
}

void BaseChatImpl::addGuest(const GuestInfo& guest)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_guests[guest.uid] = guest;
}

void BaseChatImpl::removeGuests(uint64_t uid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_guests.erase(uid);
}

std::string BaseChatImpl::sessionAttribute() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sessionAttribute;
}

void BaseChatImpl::setSessionAttribute(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sessionAttribute = text;
}

void BaseChatImpl::setGuests(ZWT::KVReader& cursor)
{
    uint32_t count = cursor.getU32();
    cursor.next();
    m_guests.clear();
    // The count comes from the network: it bounds the records, never the
    // work - every record read consumes at least one entry.
    for (; count > 0 && cursor.valid(); --count) {
        GuestInfo guest;
        guest.parse(cursor);
        // A record with uid 0 is dropped but still uses up one of the count; for a repeated uid
        // the later record wins.
        if (guest.uid != 0)
            m_guests[guest.uid] = std::move(guest);
    }
}

void BaseChatImpl::skipEntries(ZWT::KVReader& cursor, uint32_t n)
{
    for (; n > 0 && cursor.valid(); --n)
        cursor.next();
}

void BaseChatImpl::applyMemberRecords(const Utils::EString& records, bool withSince)
{
    const size_t size = withSince ? 32 : 24;
    // Integer division drops the tail: 100 bytes hold 4 records of 24 or 3 of 32, with 4 bytes
    // left over either way.
    const size_t count = static_cast<size_t>(records.length()) / size;
    const char* at = records.data();
    for (size_t i = 0; i < count; ++i, at += size) {
        const uint64_t uid = Utils::loadLE<uint64_t>(at);
        Member record;
        record.first = Utils::loadLE<uint64_t>(at + 8);
        record.second = Utils::loadLE<uint64_t>(at + 16);
        record.since = withSince ? Utils::loadLE<uint64_t>(at + 24) : 0;
        const auto it = m_members.find(uid);
        if (it == m_members.end()) {
            onUnknownMember(uid, record);
            continue;
        }
        Member& member = it->second;
        // The larger first half wins, and on a tie the smaller second half; both are taken
        // together so halves of two marks never mix. Against (10, 5), a record (10, 3) wins while
        // (10, 8) and (9, 1) lose, so a repeated or late record cannot move the mark back.
        if (record.first > member.first || (record.first == member.first && record.second < member.second)) {
            member.first = record.first;
            member.second = record.second;
        }
        // The version only ever goes down. Without the withSince test, the 0 filled in for 24-byte
        // records would replace a known version.
        if (withSince && record.since < member.since)
            member.since = record.since;
    }
}

} // namespace DVL
