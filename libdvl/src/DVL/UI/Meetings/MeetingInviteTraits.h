#pragma once
// DVL::UI::MMAcceptInvite and DVL::UI::MMRejectInvite: the traits of the
// generic API requests that answer a meeting invitation. Each request is a
// MeetingPacket (type 43) with command 8 (accept) or 9 (reject) that carries
// the meeting id in bytes 8 to 15 of its fixed part; the answer is not
// looked at.
//
//   auto* r = new GenericAPIRequest<MMAcceptInvite>("MMAcceptInvite", nc, delegate);
//   MMAcceptInvite::setMeetingId(*r, meetingId);
//   r->start(persona);
//
// Thread: the request's (see APIRequest.h). Ownership: traits are values
// inside their request.

#include "DVL/UI/Meetings/AMeeting.h"

#include <cstdint>
#include <string>

namespace ZWT::PKT {
class BasePacket;
}

namespace DVL::UI {

class APIRequest;

// Writes the meeting id into the fixed part of the request's meeting packet.
void setInviteMeetingId(APIRequest& request, uint64_t meetingId);

struct MMAcceptInvite
{
    static constexpr uint16_t kCommand = 8;
    static ZWT::PKT::BasePacket* createPacket();
    static void setMeetingId(APIRequest& request, uint64_t meetingId) { setInviteMeetingId(request, meetingId); }
    void onAnswer(APIRequest&, ZWT::PKT::BasePacket&) {}
};

struct MMRejectInvite
{
    static constexpr uint16_t kCommand = 9;
    static ZWT::PKT::BasePacket* createPacket();
    static void setMeetingId(APIRequest& request, uint64_t meetingId) { setInviteMeetingId(request, meetingId); }
    void onAnswer(APIRequest&, ZWT::PKT::BasePacket&) {}
};

// Command 18: a text under key 80; the answer is a meeting packet with the
// meeting id in its fixed part, a meeting record and a u16 at offset 2 of
// the fixed part.
struct MMMeetingLookup
{
    static constexpr uint16_t kCommand = 18;
    struct Result
    {
        MeetingInfoFull info;
        uint16_t value = 0;
    };
    static ZWT::PKT::BasePacket* createPacket();
    static void setText(APIRequest& request, const std::string& text);
    // Fills out from a meeting packet; another packet leaves it untouched.
    static void readResult(Result& out, const ZWT::PKT::BasePacket& reply);
    void onAnswer(APIRequest&, ZWT::PKT::BasePacket&) {}
};

} // namespace DVL::UI
