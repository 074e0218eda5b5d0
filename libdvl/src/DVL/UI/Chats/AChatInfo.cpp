// AChatInfo: construction, copies, versions, members, read marks, the
// state setters and the guest map. The exchanges with the UI and the core
// chat are in AChatInfoSync.cpp.
#include "DVL/UI/Chats/AChatInfo.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/ListenerRecords.h"
#include "DVL/UI/Resolver/AGuestInfo.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Resolver/Resolver.h"
#include "Log/Log.h"

#include <cstdio>

namespace DVL::UI {

namespace {

// Keeps the local record of one chat and decides which changes it accepts. Titles and members are
// guarded by the record's version, read marks by their own order, flags by a plain comparison. An
// accepted change usually clears UI_IN_STEP, which tells that the UI has yet to receive it.
// Setters given a resolver then sync the UI themselves, while those returning bool leave that to
// the caller. A freshly parsed record replaces the old one through assignRecord, which keeps the
// local flags. Guests are reference counted and held by the map.
uint32_t hi(uint64_t t) { return static_cast<uint32_t>(t >> 32); }
uint32_t lo(uint64_t t) { return static_cast<uint32_t>(t); }

// Read marks: the later value is newer; on equal values the earlier time.
int compareMarks(uint64_t value, uint64_t time, uint64_t otherValue, uint64_t otherTime)
{
    if (value != otherValue)
        return value > otherValue ? 1 : -1;
    // On equal values the earlier time wins: value 7 at time 100 is newer than value 7 at time
    // 200.
    if (time != otherTime)
        return time < otherTime ? 1 : -1;
    return 0;
}

} // namespace

AChatInfo::AChatInfo(const UserChatID& chat, uint32_t type) : AObjectInfo(CHAT)
{
    m_record.chat = chat;
    m_record.type = type;
    LOG(Log::MA1, "DVL::UI::AChatInfo[%p]::AChatInfo(%u, %s)", static_cast<void*>(this), serial(), logName().c_str());
    // The id of a chat that is not a group is made of two user ids, which become its first
    // members. A zero half is skipped, and two equal halves give one entry, as the map is keyed by
    // id.
    if (!chat.chat.isGroup() && !chat.chat.isZero()) {
        for (uint64_t half : {chat.chat.first(), chat.chat.second()})
            if (half != 0)
                m_record.members[half] = Member{};
    }
}

// Copies the record by value, but the guest pointers still refer to the same objects. With deep
// set each guest is cloned, so a change to one copy's guests does not show in the other.
AChatInfo::AChatInfo(const AChatInfo& other, bool deep)
    : AObjectInfo(other), m_lastActivity(other.m_lastActivity), m_record(other.m_record)
{
    LOG(Log::MA1, "DVL::UI::AChatInfo[%p]::AChatInfo(%u, %s) [cpy]", static_cast<void*>(this), serial(),
        logName().c_str());
    if (!deep)
        return;
    // attach takes over the reference clone returns and lets go of the shared guest.
    for (auto& [id, guest] : m_record.guests)
        guest.attach(static_cast<AGuestInfo*>(guest->clone()));
}

AChatInfo::~AChatInfo()
{
    LOG(Log::MA1, "DVL::UI::AChatInfo[%p]::~AChatInfo(%u, %s)", static_cast<void*>(this), serial(),
        logName().c_str());
}

// The clone is deep and is returned with a reference for the caller.
AObjectInfo* AChatInfo::clone() { return new AChatInfo(*this, true); }

boost::asio::io_context* AChatInfo::loopOf(Resolver* resolver) noexcept { return resolver ? &resolver->io() : nullptr; }

// The bit is cleared even without a resolver, so the change stays marked as unseen by the UI until
// a later sync.
void AChatInfo::changed(Resolver* resolver)
{
    clearFlagBits(UI_IN_STEP);
    if (resolver)
        syncUI(resolver);
}

// Returns true only when the texts really changed, and the caller then has to sync the UI. A chat
// without LOADED refuses the title.
bool AChatInfo::setTitle(const std::string& title, const std::string& appMeta, uint64_t version)
{
    if ((flags() & LOADED) == 0) {
        LOG(Log::DBG, "DVL::UI::AChatInfo::setTitle() ignored for not chat without info");
        return false;
    }
    // An equal version is accepted here, unlike for members: at version 5, a title with 4 is
    // refused and one with 5 is taken.
    if (version < m_record.version) {
        LOG(Log::DBG, "DVL::UI::AChatInfo::setTitle() ignored by versions %lu >= %lu", m_record.version, version);
        return false;
    }
    LOG(Log::DBG, "AChatInfo[%p] title changed to [%s], appmeta changed to [%s]", static_cast<void*>(this),
        title.c_str(), appMeta.c_str());
    // The version moves on even if the texts turn out to be the same and false is returned.
    m_record.version = version;
    if (!m_record.profile.setTitleAndAppMeta(title, appMeta))
        return false;
    clearFlagBits(UI_IN_STEP);
    return true;
}

// Adds a member if the change is newer than the record. The force argument skips only the version
// test, not the resolved or duplicate tests, and the record then takes the given version whatever
// it was.
bool AChatInfo::addMember(uint64_t uid, uint64_t version, bool force)
{
    if (!isResolved()) {
        LOG(Log::DBG, "DVL::UI::AChatInfo::addMember(%lu) ignored for unresolved object", uid);
        return false;
    }
    if (!force && version <= m_record.version) {
        LOG(Log::DBG, "DVL::UI::AChatInfo::addMember(%lu) ignored by versions %lu >= %lu", uid, m_record.version,
            version);
        return false;
    }
    // A duplicate leaves both the member and the record's version as they were.
    if (m_record.members.count(uid)) {
        LOG(Log::PNC, "DVL::UI::AChatInfo::addMember(%lu) user already found", uid);
        return false;
    }
    m_record.members[uid] = Member{0, 0, version};
    m_record.version = version;
    clearFlagBits(UI_IN_STEP);
    return true;
}

bool AChatInfo::delMember(uint64_t uid, uint64_t version)
{
    if (!isResolved()) {
        LOG(Log::DBG, "DVL::UI::AChatInfo::delMember(%lu) ignored for unresolved object", uid);
        return false;
    }
    // The version must be strictly newer: at version 5, a removal with 5 is ignored and one with 6
    // is applied.
    if (version <= m_record.version) {
        LOG(Log::DBG, "DVL::UI::AChatInfo::delMember(%lu) ignored by versions %lu >= %lu", uid, m_record.version,
            version);
        return false;
    }
    // An unknown user returns before the version is stored, so a failed removal does not advance
    // the record.
    if (m_record.members.erase(uid) == 0) {
        LOG(Log::PNC, "DVL::UI::AChatInfo::delMember(%lu) user not found", uid);
        return false;
    }
    clearFlagBits(UI_IN_STEP);
    m_record.version = version;
    return true;
}

// Keeps the earliest join value. With 100 stored, 80 replaces it and 120 is ignored. An unknown
// member is not created.
void AChatInfo::updateMemberJoined(uint64_t uid, uint64_t joined)
{
    auto it = m_record.members.find(uid);
    if (it == m_record.members.end()) {
        LOG(Log::DBG, "DVL::UI member %lu not found in chat %s for update joined", uid, logName().c_str());
        return;
    }
    if (joined < it->second.joined) {
        LOG(Log::DBG, "DVL::UI member %lu in chat %s joined changed from %lu to %lu", uid, logName().c_str(),
            it->second.joined, joined);
        it->second.joined = joined;
    } else {
        LOG(Log::DBG, "DVL::UI member %lu in chat %s joined remain %lu, %lu ignored", uid, logName().c_str(),
            it->second.joined, joined);
    }
}

// Takes a read mark for one user and passes it to the UI. The owner's mark is also kept in the
// record itself, so it works even when the owner is not among the members.
void AChatInfo::onMRS(const ReadStatusRecord& status, Resolver* resolver)
{
    ASSERT_ON(loopOf(resolver));
    const uint64_t uid = status.value40, value = status.value56, time = status.value64;
    if (uid == 0)
        return;
    const bool own = uid == m_record.chat.owner;
    auto it = m_record.members.find(uid);
    if (it != m_record.members.end()) {
        Member& member = it->second;
        const int order = compareMarks(value, time, member.mrsValue, member.mrsTime);
        // Only an older mark stops here. An equal one stores nothing new for the member but still
        // goes on to the post below. With 7 at time 100 stored, 7 at 90 replaces it and 7 at 120
        // is ignored.
        if (order < 0) {
            LOG(Log::DBG, "DVL::UI ignore MRS for user %lu in chat %s, have %u.%u got %u.%u", uid, logName().c_str(),
                hi(member.mrsValue), lo(member.mrsValue), hi(value), lo(value));
            return;
        }
        if (order > 0)
            member.mrsValue = value, member.mrsTime = time;
        // For the owner the record's own copy follows the member's, also on an equal mark, which
        // brings the two together.
        if (own)
            m_record.ownMrsValue = value, m_record.ownMrsTime = time;
    } else if (!own) {
        LOG(Log::PNC, "DVL::UI member %lu not found in chat %s for MRS notification", uid, logName().c_str());
        // Without a member entry only the owner's mark has a place to be stored, so other users'
        // marks are dropped.
        return;
    } else if (compareMarks(value, time, m_record.ownMrsValue, m_record.ownMrsTime) > 0) {
        m_record.ownMrsValue = value, m_record.ownMrsTime = time;
    } else {
        LOG(Log::DBG, "DVL::UI ignore self MRS in chat %s, have %u.%u got %u.%u", logName().c_str(),
            hi(m_record.ownMrsValue), lo(m_record.ownMrsValue), hi(value), lo(value));
        return;
    }
    // A single mark is posted only while the UI is in step. Otherwise it just stays in the record.
    if (isInStep() && resolver && resolver->netClient())
        postMemberMRS(*resolver->netClient(), uid, value, time);
}

void AChatInfo::setUnreadMark(uint64_t time, Resolver* resolver)
{
    ASSERT_ON(loopOf(resolver));
    // An unchanged value returns early and spares a UI sync, as in the setters below.
    if (time == m_record.unreadMark)
        return;
    LOG(Log::EVT, "DVL::UI set unread mark to %lu for chat %s", time, logName().c_str());
    m_record.unreadMark = time;
    changed(resolver);
}

void AChatInfo::setFavorite(bool on, Resolver* resolver)
{
    ASSERT_ON(loopOf(resolver));
    if (((m_record.appFlags & 0x1) != 0) == on)
        return;
    LOG(Log::EVT, "DVL::UI set chat %s favorite: %s", logName().c_str(), on ? "YES" : "NO");
    // Only bit 0x1 of appFlags changes. Bit 0x4, set by markOnDemand, has to survive.
    m_record.appFlags = on ? (m_record.appFlags | 0x1) : (m_record.appFlags & ~0x1u);
    changed(resolver);
}

void AChatInfo::setFlags(uint32_t globalFlags, Resolver* resolver)
{
    ASSERT_ON(loopOf(resolver));
    if (m_record.globalFlags == globalFlags)
        return;
    m_record.globalFlags = globalFlags;
    changed(resolver);
}

// Replaces all of userFlags or only its low byte, and syncs the UI if the result differs.
void AChatInfo::setConfigValue(uint32_t value, bool wholeWord, Resolver* resolver)
{
    ASSERT_ON(loopOf(resolver));
    // With userFlags 0x312 and value 0x45, the low byte alone gives 0x345, while wholeWord gives
    // 0x45. Without wholeWord, higher bits of value are cut off.
    const uint32_t next = wholeWord ? value : (m_record.userFlags & ~0xFFu) | (value & 0xFF);
    if (next == m_record.userFlags)
        return;
    m_record.userFlags = next;
    changed(resolver);
}

void AChatInfo::setConfigMode(uint32_t mode, Resolver* resolver)
{
    ASSERT_ON(loopOf(resolver));
    // The mode sits in bits 8 and 9: mode 2 turns 0x145 into 0x245. Only its two low bits count,
    // so mode 5 acts as 1.
    const uint32_t next = (m_record.userFlags & ~0x300u) | ((mode & 0x3) << 8);
    if (next == m_record.userFlags)
        return;
    m_record.userFlags = next;
    changed(resolver);
}

// Sets the mark twice. The bit in globalFlags can be overwritten by a parsed record, and the one
// in appFlags lets assignRecord put it back.
void AChatInfo::markOnDemand()
{
    m_record.appFlags |= 0x4;
    m_record.globalFlags |= 0x1;
}

bool AChatInfo::removeOnDemand()
{
    if ((m_record.globalFlags & 0x1) == 0)
        return false;
    LOG(Log::DBG, "DVL::UI remove on demaind flag from chat %s", logName().c_str());
    m_record.globalFlags &= ~0x1u;
    // Both bits must go together. If 0x4 stayed, the next assignRecord would set the global bit
    // again.
    m_record.appFlags &= ~0x4u;
    clearFlagBits(UI_IN_STEP);
    return true;
}

// Marks the record as neither resolved nor loaded, but keeps its contents. Returns false if it was
// already unresolved.
bool AChatInfo::invalidate()
{
    if (!isResolved())
        return false;
    clearFlagBits(RESOLVED | LOADED);
    // With version 0, any later non-zero version counts as newer.
    m_record.version = 0;
    return true;
}

// Takes the parsed data but leaves type, subType and appFlags as they are here.
void AChatInfo::assignRecord(Record& parsed)
{
    m_record.chat = parsed.chat;
    m_record.version = parsed.version;
    m_record.ownMrsValue = parsed.ownMrsValue;
    m_record.ownMrsTime = parsed.ownMrsTime;
    m_record.unreadMark = parsed.unreadMark;
    m_record.hubId = parsed.hubId;
    m_record.userFlags = parsed.userFlags;
    // The on-demand bit is added again if it was marked here: parsed flags 0x8 with appFlags 0x4
    // give 0x9.
    m_record.globalFlags = parsed.globalFlags | ((m_record.appFlags & 0x4) ? 0x1u : 0u);
    // The swaps avoid copies and leave the old strings, members and guests in parsed, so the
    // caller must not read it as the new record afterwards.
    m_record.uuid.swap(parsed.uuid);
    m_record.profile.swap(parsed.profile);
    m_record.members.swap(parsed.members);
    m_record.guests.swap(parsed.guests);
}

bool AChatInfo::insertGuest(AGuestInfo& guest)
{
    // try_emplace leaves an existing entry alone, so on a duplicate id the first guest stays and
    // no reference is added.
    auto [it, added] = m_record.guests.try_emplace(guest.guestId());
    if (added) {
        // attach takes a reference over without adding one, so the map's own is added first. The
        // caller keeps its reference.
        guest.addRef();
        it->second.attach(&guest);
    }
    return added;
}

void AChatInfo::addGuest(AGuestInfo& guest)
{
    if (!insertGuest(guest))
        LOG(Log::PNC, "DVL::AChatInfo[%p] guest %lu already present", static_cast<void*>(this), guest.guestId());
}

// Does the same insert as addGuest; only the log text for a duplicate differs.
void AChatInfo::addGuestEntry(AGuestInfo& guest)
{
    if (!insertGuest(guest))
        LOG(Log::PNC, "DVL::UI guest %lu already present", guest.guestId());
}

// Erasing the entry releases the map's reference. False means that the guest was not there.
bool AChatInfo::dropGuest(uint64_t guestId) { return m_record.guests.erase(guestId) != 0; }

// The pointer is borrowed: no reference is added, so a caller that keeps it beyond the entry's
// life needs its own.
AGuestInfo* AChatInfo::findGuest(uint64_t guestId) const
{
    auto it = m_record.guests.find(guestId);
    return it == m_record.guests.end() ? nullptr : it->second.get();
}

AGuestInfo* AChatInfo::takeGuest(uint64_t guestId)
{
    auto it = m_record.guests.find(guestId);
    if (it == m_record.guests.end())
        return nullptr;
    // detach hands the map's reference to the caller, who must release it. It has to come before
    // erase, which would otherwise release the guest.
    AGuestInfo* guest = it->second.detach();
    m_record.guests.erase(it);
    return guest;
}

// Adds all member ids without comparing them to an earlier state. What out already holds stays, so
// the ids of several chats can be gathered.
void AChatInfo::collectNewMembers(std::set<uint64_t>& out) const
{
    for (const auto& entry : m_record.members)
        out.insert(entry.first);
}

// Resets the id, profile, members and guests only. Version, flags and read marks keep their
// values.
void AChatInfo::clear()
{
    m_record.chat = UserChatID{};
    m_record.profile.clear();
    m_record.members.clear();
    m_record.guests.clear();
}

void AChatInfo::dumpHeader(std::string& out) const
{
    char line[256];
    // snprintf cuts the line at the buffer's size and ends it with a zero byte, so a long name
    // shortens the output.
    std::snprintf(line, sizeof line, "ChatInfo[%p] %s type: %u, sub-type: %u, resolved: %i, removed: %i, version %lu\r\n",
                  static_cast<const void*>(this), logName().c_str(), m_record.type, m_record.subType,
                  isResolved() ? 1 : 0, isRemoved() ? 1 : 0, m_record.version);
    out += line;
}

void AChatInfo::dump(std::string& out) const
{
    dumpHeader(out);
    const ChatProfile& p = m_record.profile;
    // The texts are appended directly rather than through the fixed buffer, so their length is not
    // limited.
    out += "UUID: [" + m_record.uuid + "], title: [" + p.title + "], description: [" + p.description +
           "], appmeta: [" + p.appMeta + "]\r\n";
    char line[256];
    const Record& r = m_record;
    // The 64-bit marks are printed as upper.lower halves: 0x0000000200000005 appears as 2.5.
    std::snprintf(line, sizeof line, "MRS value: %u.%u (%lu), ts: %u.%u (%lu), unread mark: %u.%u\r\n",
                  hi(r.ownMrsValue), lo(r.ownMrsValue), r.ownMrsValue, hi(r.ownMrsTime), lo(r.ownMrsTime),
                  r.ownMrsTime, hi(r.unreadMark), lo(r.unreadMark));
    out += line;
    std::snprintf(line, sizeof line, "Global flags: %X, user flags: %X, app flags: %X\r\n", r.globalFlags,
                  r.userFlags, r.appFlags);
    out += line;
    for (const auto& [uid, member] : r.members) {
        std::snprintf(line, sizeof line, "  Member %lu joined: %u.%u mrs: %u.%u\r\n", uid, hi(member.joined),
                      lo(member.joined), hi(member.mrsValue), lo(member.mrsValue));
        out += line;
    }
}

} // namespace DVL::UI
