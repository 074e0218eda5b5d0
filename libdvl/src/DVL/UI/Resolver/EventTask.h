#pragma once
// DVL::UI::EventTask: the user-event dispatcher. The service tells an
// account in short event packets (type 44, codes 100 to 125) that its
// meetings, call history, numbers, wallet, uploads, assistant, account
// information, chat settings, profile, groups, block list, devices or
// scheduled messages changed. onUserEvent reads one such packet and makes
// the task, named after the event, whose UI step tells the owning part of
// the model; the caller queues it on the resolver of the packet's channel.
//
// Thread: onUserEvent on the network thread; the task bodies on the UI
// thread. Ownership: the caller owns the returned task and hands it to
// Resolver::postTask; the task keeps copies of what it read, not the packet.

#include "DVL/UI/Resolver/ResolvTask.h"

namespace ZWT::PKT {
class EventPacket;
}

namespace DVL::UI {

class EventTask : public PersonaTask
{
public:
    // The task for the event, or null for an event without one (108 and
    // codes outside 100 to 125). Malformed entries raise Exception.
    static ResolvTask* onUserEvent(const ZWT::PKT::EventPacket& packet, Resolver& resolver);

private:
    EventTask() : PersonaTask("EventTask", true) {}
};

} // namespace DVL::UI
