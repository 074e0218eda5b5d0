/*
 * Keeps the state all senders share, the stream pointer and the interrupted flag, and counts the
 * live senders.
 */
#include "Media/RTP/RTPSender.h"

#include "App/LiveObjects.h"
#include "ASIO/ThreadCheck.h"
#include "Log/Log.h"
#include "Media/RTP/RTPStream.h"

RTPSender::RTPSender(const char* name, Robo::RTPStream& stream) : m_name(name), m_stream(&stream)
{
    LiveObjects::rtpSenders.fetch_add(1);
    LOG(Log::MA1, "%s[%p]::RTPSender()", m_name, static_cast<void*>(this));
}

RTPSender::~RTPSender()
{
    LiveObjects::rtpSenders.fetch_sub(1);
    LOG(Log::MA1, "%s[%p]::~RTPSender()", m_name, static_cast<void*>(this));
}

// Only records the fact: the sender is neither released nor taken off its stream here.
void RTPSender::interrupt() noexcept
{
    ASSERT_ON(m_stream->ioService());
    m_interrupted = true;
}

void RTPSender::rebind(Robo::RTPStream& stream)
{
    ASSERT_ON(stream.ioService());
    // The interrupted flag stays as it was.
    m_stream = &stream;
}
