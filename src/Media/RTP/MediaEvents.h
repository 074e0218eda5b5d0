#pragma once
// The status events of the media senders and receivers: a CallEvent of the
// call with "Status" and, when there is an error text, "ErrMessage".
//
//   postStatus(EventType::PlaybackStatus, callId, "error", "a.g722 : No such file or directory");
//
// Thread: the UI thread (events are posted synchronously).

#include "RefObj.h"

#include <cstdint>
#include <string_view>

class Event;

// The event, for a caller that posts it later.
RefObj::Ptr<Event> makeStatus(uint32_t type, uint32_t callId, std::string_view status, std::string_view error = {});
void postStatus(uint32_t type, uint32_t callId, std::string_view status, std::string_view error = {});
