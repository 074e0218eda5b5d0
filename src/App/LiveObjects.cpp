/*
 * Keeps process-wide counts of live objects and prints them, with the event channel and buffer
 * counts, as a text table. Each atomic is loaded on its own, so while other threads change them
 * the report is not a snapshot of one moment.
 */
#include "App/LiveObjects.h"

#include "Events/EventChannel.h"
#include "Utils/IBuffer.h"
#include "Utils/functions.h"

namespace LiveObjects {

std::atomic<int32_t> roboPersonas{0};
std::atomic<int32_t> roboCalls{0};
std::atomic<int32_t> roboVoIP{0};
std::atomic<int32_t> roboChats{0};
std::atomic<int32_t> roboMessages{0};
std::atomic<int32_t> roboUsers{0};
std::atomic<int32_t> roboContacts{0};
std::atomic<int32_t> rtpStreams{0};
std::atomic<int32_t> rtpSenders{0};
std::atomic<int32_t> rtpReceivers{0};
std::atomic<int32_t> wsConnectors{0};

namespace {
// Sign-extended to 64 bits, as the report prints every count.
unsigned long wide(int32_t v)
{
    // A count below zero stays visible: with a 64-bit long, -1 prints as 18446744073709551615.
    return static_cast<unsigned long>(static_cast<int64_t>(v));
}
} // namespace

std::string memInfoText()
{
    std::string out;
    // Fourteen lines of a 16-character label, up to 20 digits and a newline need at most 518
    // bytes, so the text fits without growing.
    out.reserve(1024);
    // Labels and arguments are matched by position only, so a new count needs its line and its
    // argument at the same place, as unsigned long for %lu.
    Utils::appendFormat(out,
                        "event_channels  %lu\n"
                        "robo_personas   %lu\n"
                        "robo_calls      %lu\n"
                        "robo_voip_chans %lu\n"
                        "robo_chats      %lu\n"
                        "robo_messages   %lu\n"
                        "robo_users      %lu\n"
                        "robo_contacts   %lu\n"
                        "rtp_streams     %lu\n"
                        "rtp_senders     %lu\n"
                        "rtp_receivers   %lu\n"
                        "ws_connectors   %lu\n"
                        "buffers_count   %lu\n"
                        "buffers_size    %lu\n",
                        wide(EventChannel::liveCount()), wide(roboPersonas.load()), wide(roboCalls.load()),
                        wide(roboVoIP.load()), wide(roboChats.load()), wide(roboMessages.load()),
                        wide(roboUsers.load()), wide(roboContacts.load()), wide(rtpStreams.load()),
                        wide(rtpSenders.load()), wide(rtpReceivers.load()), wide(wsConnectors.load()),
                        wide(Utils::buffersCount.load()), static_cast<unsigned long>(Utils::buffersSize.load()));
    return out;
}

} // namespace LiveObjects
