#pragma once
// The wire side of meetings: every exchange is a MeetingPacket (type 43)
// whose fixed part holds {u16 command, u16, u32 0, u64 meeting id}.
//
//   command  sent by                    meeting   entries          reply
//   1        create                     0         meeting info     meeting id + info
//   2        load info                  meeting   -                info
//   3        load meetings              0         -                145 records, group-ended
//   4        update                     meeting   meeting info     meeting id + info
//   5        invite one / several       meeting|0 65 | 152, 56     150, 149, 151
//   6        load attendees             meeting|0 -                149, 148
//   7        remove one / several       meeting|0 65 | 152         150, 149
//   8, 9     accept / reject invitation (MeetingInviteTraits.h)
//   10       cancel                     meeting   -                not read
//   11, 12   activation / deactivation from the service (MeetingTask.h)
//   13       ask for the personal flags, a plain packet
//   14       save personal              0         111, 190         Ok
//   15       the meeting's chat         meeting   -                Ok with 22
//   16       skip                       meeting   147              Ok with 147
//   17       update attendee            meeting   65, 56           150, 149
//   18       look-up                    (MeetingInviteTraits.h)
//
// The send functions build one request, send it on the persona's channel
// and answer its request id; replies reach the persona's meetings manager on
// the UI thread. The builders and readers are open for tests.
//
// Thread: send on the UI thread; replies are read on the network thread.
// Ownership: as DVLRequest; each request holds its meeting.

#include "DVL/UI/Meetings/AMeeting.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace ZWT::PKT {
class MeetingPacket;
class KVPacket;
}

namespace DVL::UI {

class BasePersona;

namespace MeetingRequests {

enum Command : uint16_t {
    Create = 1,
    LoadInfo = 2,
    LoadMeetings = 3,
    Update = 4,
    Invite = 5,
    LoadAttendees = 6,
    Remove = 7,
    Accept = 8,
    Reject = 9,
    Cancel = 10,
    Activated = 11,
    Deactivated = 12,
    AskPersonalFlags = 13,
    SavePersonal = 14,
    RequestChat = 15,
    Skip = 16,
    UpdateAttendee = 17,
    Lookup = 18,
};

// Entry keys of meeting packets.
enum Key : uint32_t {
    kChat = 22,
    kStates = 56,
    kUserId = 65,
    kFlags = 111,
    kListMeetingId = 145,
    kStartTime = 147,
    kAttendees = 148,
    kVersion = 149,
    kPrevVersion = 150,
    kAttendee = 151,
    kUserIds = 152,
    kConfig = 190,
};

// ---- packets (a new reference each; MeetingPackets.cpp)
ZWT::PKT::MeetingPacket* meetingPacket(uint16_t command, uint64_t meetingId, uint32_t reserve = 0);
// The info a create or update sends: 14, 146, 147, 156, 155 (time zone),
// 111, 190; empty and zero values are left out.
ZWT::PKT::MeetingPacket* infoPacket(uint16_t command, uint64_t meetingId, const MeetingInfoFull& info,
                                    uint64_t timeZone);
ZWT::PKT::MeetingPacket* inviteOne(uint64_t meetingId, uint64_t userId);
ZWT::PKT::MeetingPacket* inviteMany(uint64_t meetingId, const std::map<uint64_t, uint32_t>& states);
ZWT::PKT::MeetingPacket* removeOne(uint64_t meetingId, uint64_t userId);
ZWT::PKT::MeetingPacket* removeMany(uint64_t meetingId, const std::set<uint64_t>& userIds);
ZWT::PKT::MeetingPacket* updateAttendee(uint64_t meetingId, uint64_t userId, uint32_t state);
ZWT::PKT::MeetingPacket* skip(uint64_t meetingId, uint32_t startTime);
ZWT::PKT::MeetingPacket* savePersonal(uint32_t flags, const std::string& config);
// The local time zone as the u64 of key 155.
uint64_t localTimeZone();

// ---- readers of replies (MeetingPackets.cpp)
std::vector<MeetingInfoFull> readMeetingsList(const ZWT::PKT::KVPacket& reply);
void readAttendees(const ZWT::PKT::KVPacket& reply, std::vector<AMeeting::Attendee>& out, uint64_t& version);
struct InviteReply
{
    uint64_t prev = 0;
    uint64_t next = 0;
    AMeeting::Attendee attendee{};                // one invite: key 151 of exactly 16 bytes
    std::vector<AMeeting::Attendee> attendees;    // several: every key 151 of 16 bytes or more
};
InviteReply readInviteOne(const ZWT::PKT::KVPacket& reply);
InviteReply readInviteMany(const ZWT::PKT::KVPacket& reply);
// Keys 150 and 149 of an attendee remove or update reply.
InviteReply readVersions(const ZWT::PKT::KVPacket& reply);

// ---- requests; each answers its request id
uint32_t sendLoadMeetings(BasePersona& persona);
uint32_t sendLoadInfo(BasePersona& persona, AMeeting& meeting);
uint32_t sendLoadAttendees(BasePersona& persona, AMeeting* meeting);
uint32_t sendCreate(BasePersona& persona, AMeeting& meeting);
uint32_t sendUpdate(BasePersona& persona, AMeeting& meeting, const MeetingInfoFull& info);
uint32_t sendInviteOne(BasePersona& persona, AMeeting& meeting, uint64_t userId);
uint32_t sendInviteMany(BasePersona& persona, AMeeting* meeting, const std::map<uint64_t, uint32_t>& states);
uint32_t sendUpdateAttendee(BasePersona& persona, AMeeting& meeting, uint64_t userId, uint32_t state);
uint32_t sendRemoveOne(BasePersona& persona, AMeeting& meeting, uint64_t userId);
uint32_t sendRemoveMany(BasePersona& persona, AMeeting* meeting, const std::set<uint64_t>& userIds);
uint32_t sendRequestChat(BasePersona& persona, AMeeting& meeting);
uint32_t sendSkip(BasePersona& persona, AMeeting& meeting);
uint32_t sendCancel(BasePersona& persona, AMeeting& meeting);
uint32_t sendSavePersonal(BasePersona& persona, uint32_t flags, const std::string& config);
// Command 13 on the persona's channel, no reply awaited.
void sendAskPersonalFlags(BasePersona& persona);

} // namespace MeetingRequests

} // namespace DVL::UI
