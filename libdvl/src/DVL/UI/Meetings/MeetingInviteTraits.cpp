/*
 * Builds the packets that answer or look up a meeting and decodes the lookup's reply; packets
 * start with meeting id 0, so the id or the text has to be set before the request starts.
 */
#include "DVL/UI/Meetings/MeetingInviteTraits.h"

#include "DVL/UI/Client/APIRequest.h"
#include "ZWT/KVReader.h"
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

ZWT::PKT::BasePacket* MMMeetingLookup::createPacket() { return new ZWT::PKT::MeetingPacket(kCommand, 0, 64); }

void MMMeetingLookup::setText(APIRequest& request, const std::string& text)
{
    // The cast relies on createPacket, whose MeetingPacket is a KVPacket.
    static_cast<ZWT::PKT::KVPacket&>(request.packet()).addString(80, text);
}

void MMMeetingLookup::readResult(Result& out, const ZWT::PKT::BasePacket& reply)
{
    // Checked first because the static_cast below does no check of its own.
    if (reply.type() != ZWT::PKT::MeetingPacket::Type)
        return;
    const auto& packet = static_cast<const ZWT::PKT::MeetingPacket&>(reply);
    out.info.meetingId = packet.value();
    ZWT::KVReader cursor = packet.entries();
    out.info.readRecord(cursor);
    out.value = packet.fixedU16(2);
}

} // namespace DVL::UI
