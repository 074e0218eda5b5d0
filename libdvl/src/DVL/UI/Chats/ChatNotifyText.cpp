/*
 * Builds the JSON texts of chat notifications by plain string assembly, so spacing and key order
 * are fixed by the literals. Texts made only of numbers and short names go through a stack buffer
 * and snprintf; those with an outside string are joined as std::string after quoted() has escaped
 * it. No state is kept between calls.
 */
#include "DVL/UI/Chats/ChatNotifyText.h"

#include "DVL/ConfInvite.h"
#include "JSON/Writer.h"

#include <cinttypes>
#include <cstdio>

namespace DVL::UI::NotifyText {

namespace {

std::string quoted(const std::string& text)
{
    std::string out = "\"";
    JSON::appendEscaped(out, text);
    out += '"';
    return out;
}

// Only the uuid is escaped; status goes in as it is, so it must need no escaping.
std::string uploadDone(const std::string& uuid, const char* status)
{
    return "{\"type\":\"upload\", \"uuid\": " + quoted(uuid) + ", \"status\": \"" + status + "\"}";
}

} // namespace

std::string typing(uint32_t seconds)
{
    // The longest value, 4294967295, gives 39 characters plus the terminator, so 64 bytes are
    // enough.
    char text[64];
    std::snprintf(text, sizeof text, "{\"type\":\"typing\", \"timeout\":%" PRIu32 "}", seconds);
    return text;
}

std::string emoji(uint64_t messageId, uint32_t code)
{
    char text[96];
    std::snprintf(text, sizeof text, "{\"type\":\"msg_emoji\", \"msg_ts\": %" PRIu64 ", \"code\":%" PRIu32 "}",
                  messageId, code);
    return text;
}

std::string callState(uint64_t callId, uint32_t state)
{
    // With a 20-digit call id, a state name of up to 62 characters fits; snprintf would cut a
    // longer one and lose the closing brace.
    char text[128];
    std::snprintf(text, sizeof text, "{\"type\":\"call_state\", \"call_id\":%" PRIu64 ", \"state\":\"%s\"}", callId,
                  ConfInvite::memberStateName(state));
    return text;
}

std::string uploadPending(const std::string& uuid, uint64_t size, uint64_t completed)
{
    // The buffer holds only the numeric tail, at most 80 characters with two 20-digit values. The
    // uuid has no length bound and stays out of it.
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, ", \"size\": %" PRIu64 ", \"completed\": %" PRIu64 ", \"timeout\":10}",
                  size, completed);
    return "{\"type\":\"upload\", \"uuid\": " + quoted(uuid) + ", \"status\": \"pending\"" + numbers;
}

std::string uploadCompleted(const std::string& uuid) { return uploadDone(uuid, "completed"); }

std::string uploadFailed(const std::string& uuid) { return uploadDone(uuid, "failed"); }

std::string transferCall(uint64_t callId, const std::string& target)
{
    return "{\"type\":\"transfer_call\", \"call\": " + std::to_string(callId) + ", \"target\": " + quoted(target) +
           "}";
}

} // namespace DVL::UI::NotifyText
