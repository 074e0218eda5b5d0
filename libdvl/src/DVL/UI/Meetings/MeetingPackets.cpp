/*
 * Translates between meeting data and the key-value entries of the wire packets. The builders
 * allocate a packet with a size hint, fill it and hand the raw pointer to the caller. The readers
 * walk a reply's entries with a cursor, pick the keys they know and log the others, so an unknown
 * key does not stop a reply from being read. Nothing here sends a packet or keeps state between
 * calls.
 */
#include "DVL/UI/Meetings/MeetingRequests.h"

#include "Log/Log.h"
#include "Utils/LittleEndian.h"
#include "Utils/TimezoneInfo.h"
#include "ZWT/KVReader.h"
#include "ZWT/MeetingInfo.h"
#include "ZWT/PKT/CommandPackets.h"

namespace DVL::UI {

namespace MeetingRequests {

namespace {

// Walks the reply's top-level entries; read answers whether it took the
// entry, the others go to skipped with their key word.
template <class Fn, class Skip>
void readEntries(const ZWT::PKT::KVPacket& reply, Skip&& skipped, Fn&& read)
{
    // The loop does the skip after read has run, whether or not the entry was taken. A read
    // callback must therefore leave the cursor on its entry, or the one after it would be lost.
    for (ZWT::KVReader r = reply.entries(); r.valid(); r.skip())
        if (!read(r))
            skipped(r.keyWord());
}

#define SKIP_LOG(text) [](uint32_t word) { LOG(Log::PNC, text, word); }

} // namespace

ZWT::PKT::MeetingPacket* meetingPacket(uint16_t command, uint64_t meetingId, uint32_t reserve)
{
    return new ZWT::PKT::MeetingPacket(command, meetingId, reserve);
}

// Packs the zone into one number: standard offset in bits 0 to 15, daylight offset in bits 16 to
// 31, rule type in bits 32 to 39, the rest zero. Offsets 60 and 120 with rule type 1 give
// 0x000000010078003C. A negative offset keeps its 16-bit two's complement form, so -300 is stored
// as 0xFED4.
uint64_t localTimeZone()
{
    const Utils::TimezoneInfo zone;
    char bytes[8] = {};
    Utils::storeLE<uint16_t>(bytes, static_cast<uint16_t>(zone.standardOffset));
    Utils::storeLE<uint16_t>(bytes + 2, static_cast<uint16_t>(zone.daylightOffset));
    bytes[4] = static_cast<char>(zone.ruleType);
    return Utils::loadLE<uint64_t>(bytes);
}

ZWT::PKT::MeetingPacket* infoPacket(uint16_t command, uint64_t meetingId, const MeetingInfoFull& info,
                                    uint64_t timeZone)
{
    auto* out = meetingPacket(command, meetingId, static_cast<uint32_t>(info.config.size()) + 256);
    ZWT::MeetingInfo wire;
    wire.subject = Utils::EString(info.title);
    wire.text146 = Utils::EString(info.text146);
    wire.value147 = info.startTime;
    // Two bytes share one value; the masks keep a larger input from spilling into its neighbour.
    // High 3 and low 5 give 0x0305.
    wire.value156 = ((info.byte156High & 0xFF) << 8) | (info.byte156Low & 0xFF);
    wire.value155 = timeZone;
    wire.value111 = info.meetingFlags;
    wire.text190 = Utils::EString(info.config);
    wire.write(*out);
    return out;
}

ZWT::PKT::MeetingPacket* inviteOne(uint64_t meetingId, uint64_t userId)
{
    auto* out = meetingPacket(Invite, meetingId, 16);
    out->addU64(kUserId, userId);
    return out;
}

namespace {

// Writes the ids as one entry of 8 little-endian bytes each, in the order given and without a
// count; the length of the entry tells how many there are.
void addUserIds(ZWT::PKT::KVPacket& out, const std::vector<uint64_t>& ids)
{
    char* bytes = out.reserveString(kUserIds, static_cast<uint32_t>(ids.size() * 8));
    for (size_t i = 0; i < ids.size(); ++i)
        Utils::storeLE<uint64_t>(bytes + i * 8, ids[i]);
}

} // namespace

ZWT::PKT::MeetingPacket* inviteMany(uint64_t meetingId, const std::map<uint64_t, uint32_t>& states)
{
    // Per user 8 bytes of id and 4 of state, plus 16 for the rest: three users reserve 52.
    auto* out = meetingPacket(Invite, meetingId, static_cast<uint32_t>(states.size() * 12 + 16));
    std::vector<uint64_t> ids;
    for (const auto& [userId, state] : states)
        ids.push_back(userId);
    addUserIds(*out, ids);
    // The states carry no user id, so the nth state belongs to the nth id. That holds because both
    // loops walk the same map in its ascending key order; keep them alike.
    char* bytes = out->reserveString(kStates, static_cast<uint32_t>(states.size() * 4));
    for (const auto& [userId, state] : states) {
        Utils::storeLE<uint32_t>(bytes, state);
        bytes += 4;
    }
    return out;
}

ZWT::PKT::MeetingPacket* removeOne(uint64_t meetingId, uint64_t userId)
{
    auto* out = meetingPacket(Remove, meetingId, 16);
    out->addU64(kUserId, userId);
    return out;
}

ZWT::PKT::MeetingPacket* removeMany(uint64_t meetingId, const std::set<uint64_t>& userIds)
{
    auto* out = meetingPacket(Remove, meetingId, static_cast<uint32_t>(userIds.size() * 8 + 8));
    addUserIds(*out, std::vector<uint64_t>(userIds.begin(), userIds.end()));
    return out;
}

ZWT::PKT::MeetingPacket* updateAttendee(uint64_t meetingId, uint64_t userId, uint32_t state)
{
    auto* out = meetingPacket(UpdateAttendee, meetingId, 32);
    out->addU64(kUserId, userId);
    out->addU32(kStates, state);
    return out;
}

ZWT::PKT::MeetingPacket* skip(uint64_t meetingId, uint32_t startTime)
{
    auto* out = meetingPacket(Skip, meetingId, 8);
    out->addU32(kStartTime, startTime);
    return out;
}

ZWT::PKT::MeetingPacket* savePersonal(uint32_t flags, const std::string& config)
{
    auto* out = meetingPacket(SavePersonal, 0, static_cast<uint32_t>(config.size()) + 16);
    out->addU32(kFlags, flags);
    // An empty config is left out; MMSavePersonal then finds no such entry and reports a null
    // config.
    if (!config.empty())
        out->addString(kConfig, config);
    return out;
}

// ---- readers

std::vector<MeetingInfoFull> readMeetingsList(const ZWT::PKT::KVPacket& reply)
{
    std::vector<MeetingInfoFull> out;
    ZWT::KVReader r = reply.entries();
    while (r.valid()) {
        // A meeting starts at its id entry. Anything else between two meetings is logged and
        // passed over.
        if (r.key() != kListMeetingId || r.isGroupMarker()) {
            LOG(Log::PNC, "DVL::UI skip entry 0x%08X in meetings list", r.keyWord());
            r.skip();
            continue;
        }
        MeetingInfoFull& info = out.emplace_back();
        info.meetingId = r.getU64();
        r.next();
        // No skip follows, so the loop relies on readRecord to move the cursor past the entries of
        // this meeting.
        info.readRecord(r);
    }
    return out;
}

namespace {

// Appends every whole 16-byte record of the entry.
void appendRecords(const ZWT::KVReader& r, std::vector<AMeeting::Attendee>& out)
{
    const Utils::EString bytes = r.getString();
    // A tail shorter than a record is dropped: 40 bytes give the records at 0 and 16, and the last
    // 8 bytes are ignored.
    for (size_t at = 0; at + AMeeting::Attendee::kWireSize <= static_cast<size_t>(bytes.length()); at += AMeeting::Attendee::kWireSize)
        out.push_back(AMeeting::Attendee::read(bytes.data() + at));
}

} // namespace

void readAttendees(const ZWT::PKT::KVPacket& reply, std::vector<AMeeting::Attendee>& out, uint64_t& version)
{
    // A reply without a version answers 0. The list, unlike the version, is not reset here;
    // records are appended to what the caller passes.
    version = 0;
    readEntries(reply, SKIP_LOG("DVL::UI skip entry 0x%08X in meetings attendees"), [&](ZWT::KVReader& r) {
        if (r.key() == kVersion && !r.isGroupMarker())
            version = r.getU64();
        else if (r.key() == kAttendees && !r.isGroupMarker())
            appendRecords(r, out);
        else
            return false;
        return true;
    });
}

namespace {

// Keys 150 and 149; other keys go to more.
template <class Skip, class Fn>
InviteReply readWithVersions(const ZWT::PKT::KVPacket& reply, Skip&& skipped, Fn&& more)
{
    InviteReply out;
    readEntries(reply, skipped, [&](ZWT::KVReader& r) {
        // Group markers are refused before the key is looked at, so they are logged and never
        // reach more.
        if (r.isGroupMarker())
            return false;
        if (r.key() == kPrevVersion)
            out.prev = r.getU64();
        else if (r.key() == kVersion)
            out.next = r.getU64();
        else
            return more(r, out);
        return true;
    });
    return out;
}

} // namespace

InviteReply readInviteOne(const ZWT::PKT::KVPacket& reply)
{
    return readWithVersions(reply, SKIP_LOG("DVL::UI skip entry 0x%08X in meeting invite response"),
                            [](ZWT::KVReader& r, InviteReply& out) {
                                if (r.key() != kAttendee)
                                    return false;
                                const Utils::EString bytes = r.getString();
                                // Needs exactly one record. With another length the entry still
                                // counts as taken, but attendee keeps its start values.
                                if (static_cast<size_t>(bytes.length()) == AMeeting::Attendee::kWireSize) {
                                    out.attendee = AMeeting::Attendee::read(bytes.data());
                                    out.attendee.state = 0;
                                }
                                return true;
                            });
}

InviteReply readInviteMany(const ZWT::PKT::KVPacket& reply)
{
    InviteReply out;
    readEntries(reply, SKIP_LOG("Skip entry 0x%08x in meeting invite response"), [&](ZWT::KVReader& r) {
        if (r.isGroupMarker())
            return false;
        if (r.key() == kAttendee) {
            const Utils::EString bytes = r.getString();
            // One record per entry here: a shorter entry is dropped, and of a longer one only the
            // first record is read.
            if (static_cast<size_t>(bytes.length()) >= AMeeting::Attendee::kWireSize)
                out.attendees.push_back(AMeeting::Attendee::read(bytes.data()));
        } else if (r.key() == kVersion)
            out.next = r.getU64();
        else
            return r.key() == kPrevVersion;
        return true;
    });
    return out;
}

// For replies where only the two versions matter; other entries are logged, and a version that is
// absent keeps its start value in InviteReply.
InviteReply readVersions(const ZWT::PKT::KVPacket& reply)
{
    return readWithVersions(reply, SKIP_LOG("DVL::UI skip entry 0x%08X in meeting attendee remove response"),
                            [](ZWT::KVReader&, InviteReply&) { return false; });
}

} // namespace MeetingRequests

} // namespace DVL::UI
