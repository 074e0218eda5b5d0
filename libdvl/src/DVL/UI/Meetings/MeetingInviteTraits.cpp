#include "DVL/UI/Meetings/MeetingInviteTraits.h"

#include "DVL/UI/Client/APIRequest.h"
#include "ZWT/PKT/CommandPackets.h"

namespace DVL::UI {

namespace {
// Offset of the meeting id in a MeetingPacket's fixed part.
constexpr uint32_t kMeetingIdOffset = 8;
} // namespace

void setInviteMeetingId(APIRequest& request, uint64_t meetingId)
{
    request.packet().setFixed<uint64_t>(kMeetingIdOffset, meetingId);
}

ZWT::PKT::BasePacket* MMAcceptInvite::createPacket() { return new ZWT::PKT::MeetingPacket(kCommand, 0, 0); }

ZWT::PKT::BasePacket* MMRejectInvite::createPacket() { return new ZWT::PKT::MeetingPacket(kCommand, 0, 0); }

} // namespace DVL::UI
