/*
 * Ties a receiver to one stream for its life. Construction only stores the stream; packets arrive
 * once a setter on the stream has registered the receiver, and rebind carries that registration
 * over.
 */
#include "Media/RTP/RTPReceiver.h"

#include "App/LiveObjects.h"
#include "ASIO/ThreadCheck.h"
#include "Log/Log.h"
#include "Media/RTP/RTPStream.h"

RTPReceiver::RTPReceiver(const char* name, Robo::RTPStream& stream) : m_name(name), m_stream(&stream)
{
    LiveObjects::rtpReceivers.fetch_add(1);
    LOG(Log::MA1, "%s[%p]::RTPReceiver()", m_name, static_cast<void*>(this));
}

RTPReceiver::~RTPReceiver()
{
    m_stream->forgetReceiver(this);
    LiveObjects::rtpReceivers.fetch_sub(1);
    LOG(Log::MA1, "%s[%p]::~RTPReceiver()", m_name, static_cast<void*>(this));
}

void RTPReceiver::rebind(Robo::RTPStream& stream)
{
    ASSERT_ON(stream.ioService());
    // Read before forgetReceiver, which clears the slot these answers come from.
    const bool audio = m_stream->audioReceiver() == this;
    const bool dtmf = m_stream->dtmfReceiver() == this;
    m_stream->forgetReceiver(this);
    m_stream = &stream;
    if (audio)
        stream.setAudioReceiver(this);
    if (dtmf)
        stream.setDTMFReceiver(this);
}
