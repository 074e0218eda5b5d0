/*
 * Builds a call's status event; postStatus posts at once what makeStatus returns, so both forms
 * carry the same headers.
 */
#include "Media/RTP/MediaEvents.h"

#include "Events/Event.h"

RefObj::Ptr<Event> makeStatus(uint32_t type, uint32_t callId, std::string_view status, std::string_view error)
{
    RefObj::Ptr<Event> event = makeRef<CallEvent>(type, callId);
    event->addHeader("Status", status);
    if (!error.empty())
        event->addHeader("ErrMessage", error);
    return event;
}

void postStatus(uint32_t type, uint32_t callId, std::string_view status, std::string_view error)
{
    Event::post(makeStatus(type, callId, status, error));
}
