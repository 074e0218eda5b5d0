/*
 * Carries out start and stop of a call's media proxy by swapping the media leg's one sender and
 * one audio receiver. A start is checked in full before anything changes, then makes a connector,
 * hands its two ends to the leg and announces the address. A stop first takes from the leg what is
 * still the proxy's, then removes the connector. Whether an end is still the proxy's is decided by
 * comparing pointers, so the leg and the connector need no common flag.
 */
#include "Media/WS/MediaProxy.h"

#include "ASIO/ThreadCheck.h"
#include "Events/Event.h"
#include "Log/Log.h"
#include "Media/RTP/MediaEvents.h"
#include "Media/RTP/MediaLeg.h"
#include "Media/RTP/RTPReceiver.h"
#include "Media/RTP/RTPSender.h"
#include "Media/RTP/RTPStream.h"
#include "Media/WS/WSConnector.h"
#include "Media/WS/WSRTPReceiver.h"
#include "Media/WS/WSRTPSender.h"
#include "Media/WS/WSServer.h"

#include <strings.h>

namespace {

// Adds a reference before the pointer is built, so that what the returned pointer later releases
// is its own count and not the leg's.
RefObj::Ptr<Robo::RTPStream> counted(Robo::RTPStream& stream)
{
    stream.addRef();
    return RefObj::Ptr<Robo::RTPStream>(&stream);
}

// Whether the leg's current sender is the proxy's.
bool legSendsFrom(const MediaLeg& leg, const Robo::WSConnector& connector)
{
    // The null check matters: with no proxy sender and no leg sender, two null pointers would
    // compare equal and count as a match.
    const RTPSender* proxy = connector.sender();
    return proxy && leg.sender() == proxy;
}

// Whether the leg's audio receiver is the proxy's.
bool legReceivesInto(const MediaLeg& leg, const Robo::WSConnector& connector)
{
    const RTPReceiver* proxy = connector.receiver();
    return proxy && leg.audioReceiver() == proxy;
}

} // namespace

const char* const kNoMediaProxy = "the call has no media proxy";

// The first failing check wins: a start with both a bad rate and mp3 is told of the rate. The
// reasons are literals, so the pointer returned stays valid.
const char* mediaProxyProblem(uint32_t samples, AudioFormat format, uint32_t rate) noexcept
{
    if (!isValidAudioRate(rate))
        return "bad rate (1000 to 192000)";
    if (!isValidChunkSamples(samples))
        return "bad number of samples";
    if (format == AudioFormats::MP3)
        return "mp3 is an output format only";
    return nullptr;
}

bool runMediaProxyCommand(WSServer& server, MediaLeg& leg, uint32_t callId, const std::string& command,
                          uint32_t samples, AudioFormat format, uint32_t rate)
{
    ASSERT_ON(leg.stream().ioService());
    if (strcasecmp(command.c_str(), "STOP") == 0) {
        const RefObj::Ptr<Robo::WSConnector> connector = server.findConnector(callId);
        if (!connector) {
            LOG(Log::FLT, "Media proxy of call %u: %s not run: %s", callId, command.c_str(), kNoMediaProxy);
            postStatus(EventType::MediaProxyStatus, callId, "error", kNoMediaProxy);
            return false;
        }
        // What PLAY, DTMF, DELAY, RECORD or LISTEN took from the proxy since
        // its start is theirs now and runs on.
        if (legSendsFrom(leg, *connector))
            leg.setSender(RefObj::Ptr<RTPSender>(), false);
        if (legReceivesInto(leg, *connector))
            leg.setAudioReceiver(RefObj::Ptr<RTPReceiver>());
        // Comes after the two checks above: stopping the connector resets its sender and receiver,
        // and neither check could match after that.
        server.removeConnector(callId);
        return true;
    }
    if (strcasecmp(command.c_str(), "START") != 0) {
        const std::string problem = command + " is neither start nor stop";
        LOG(Log::FLT, "Media proxy of call %u: %s", callId, problem.c_str());
        postStatus(EventType::MediaProxyStatus, callId, "error", problem);
        return false;
    }
    // Must run before createConnector, which replaces a running proxy: a refused start leaves the
    // earlier one as it was.
    if (const char* problem = mediaProxyProblem(samples, format, rate)) {
        LOG(Log::FLT, "Media proxy of call %u not started: %s (samples %u, format %u, rate %u)", callId, problem,
            samples, format, rate);
        postStatus(EventType::MediaProxyStatus, callId, "error", problem);
        return false;
    }
    RefObj::Ptr<Robo::WSConnector> connector = server.createConnector(callId);
    leg.setSender(connector->createSender(counted(leg.stream()), format, rate), true);
    leg.setAudioReceiver(connector->createReceiver(counted(leg.stream()), samples, format, rate));
    // Last, so that the address is announced only when both directions are in place on the leg.
    connector->start(server.port());
    return true;
}

void noteMediaProxyLoss(const MediaLeg& leg, uint32_t callId, const char* command, MediaProxyPart part)
{
    ASSERT_ON(leg.stream().ioService());
    const WSServer* server = WSServer::instance();
    const RefObj::Ptr<Robo::WSConnector> connector = server ? server->findConnector(callId) : nullptr;
    if (!connector)
        return;
    // Once PLAY has taken the sender, a DTMF after it finds a sender that is not the proxy's and
    // logs nothing.
    if (part == MediaProxyPart::Sender && legSendsFrom(leg, *connector))
        LOG(Log::WRN, "Media proxy of call %u: %s takes its sender: the client's audio goes nowhere until the next "
                      "start",
            callId, command);
    else if (part == MediaProxyPart::Receiver && legReceivesInto(leg, *connector))
        LOG(Log::WRN, "Media proxy of call %u: %s takes its receiver: the client gets no call audio until the next "
                      "start",
            callId, command);
}
