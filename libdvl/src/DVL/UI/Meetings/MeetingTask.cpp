/*
 * Turns a service packet about a meeting's activation into a persona task. The packet is read in
 * full inside create, and the task carries only the resulting MeetingActiveInfo to the persona's
 * meetings manager.
 */
#include "DVL/UI/Meetings/MeetingTask.h"

#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Meetings/AMeetingsManager.h"
#include "DVL/UI/Meetings/MeetingRequests.h"
#include "Log/Log.h"
#include "ZWT/KVReader.h"
#include "ZWT/PKT/CommandPackets.h"

namespace DVL::UI {

bool MeetingTask::read(const ZWT::PKT::MeetingPacket& packet, MeetingActiveInfo& out)
{
    const uint16_t command = packet.command();
    if (command != MeetingRequests::Activated && command != MeetingRequests::Deactivated) {
        LOG(Log::PNC, "DVL::UI meeting packet %u not supported", command);
        return false;
    }
    // Clears values left from an earlier use, so keys the packet lacks keep their defaults; a
    // rejected command returns above with out untouched.
    out = MeetingActiveInfo{};
    out.meetingId = packet.value();
    out.active = command == MeetingRequests::Activated;
    for (ZWT::KVReader r = packet.entries(); r.valid(); r.skip()) {
        // A group marker is mapped to 0, which matches no branch, so it is logged by its raw key
        // word and the loop goes on.
        const uint32_t key = r.isGroupMarker() ? 0 : r.key();
        if (key == 153)
            out.callBridgeId = r.getU64();
        else if (key == 154)
            out.callBridgeId2 = r.getU64();
        else if (key == 83)
            out.ownerId = r.getU64();
        else if (key == 49)
            out.activeStatus = r.getU32();
        else
            LOG(Log::PNC, "DVL::UI meeting packet key 0x%08X not supported", r.keyWord());
    }
    return true;
}

ResolvTask* MeetingTask::create(const ZWT::PKT::MeetingPacket& packet)
{
    MeetingActiveInfo info;
    if (!read(packet, info))
        return nullptr;
    // The lambda copies info, so the task doesn't depend on the packet's lifetime.
    return new PersonaFTask("MeetingEvent", true, [info](BasePersona* persona) {
        if (AMeetingsManager* meetings = persona->meetings())
            meetings->onActiveInfo(info);
    });
}

} // namespace DVL::UI
