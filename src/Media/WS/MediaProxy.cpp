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
#include "Media/WS/WSServer.h"

#include <strings.h>

namespace {

RefObj::Ptr<Robo::RTPStream> counted(Robo::RTPStream& stream)
{
    stream.addRef();
    return RefObj::Ptr<Robo::RTPStream>(&stream);
}

} // namespace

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
        leg.setSender(RefObj::Ptr<RTPSender>(), false);
        leg.setAudioReceiver(RefObj::Ptr<RTPReceiver>());
        server.removeConnector(callId);
        return true;
    }
    if (strcasecmp(command.c_str(), "START") != 0) {
        const std::string problem = command + " is neither start nor stop";
        LOG(Log::FLT, "Media proxy of call %u: %s", callId, problem.c_str());
        postStatus(EventType::MediaProxyStatus, callId, "error", problem);
        return false;
    }
    if (const char* problem = mediaProxyProblem(samples, format, rate)) {
        LOG(Log::FLT, "Media proxy of call %u not started: %s (samples %u, format %u, rate %u)", callId, problem,
            samples, format, rate);
        postStatus(EventType::MediaProxyStatus, callId, "error", problem);
        return false;
    }
    RefObj::Ptr<Robo::WSConnector> connector = server.createConnector(callId);
    leg.setSender(connector->createSender(counted(leg.stream()), format, rate), true);
    leg.setAudioReceiver(connector->createReceiver(counted(leg.stream()), samples, format, rate));
    connector->start(server.port());
    return true;
}
