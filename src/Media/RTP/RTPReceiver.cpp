#include "Media/RTP/RTPReceiver.h"

#include "App/LiveObjects.h"
#include "Log/Log.h"
#include "Media/RTP/RTPStream.h"

RTPReceiver::RTPReceiver(const char* name, Robo::RTPStream& stream) : m_name(name), m_stream(stream)
{
    LiveObjects::rtpReceivers.fetch_add(1);
    LOG(Log::MA1, "%s[%p]::RTPReceiver()", m_name, static_cast<void*>(this));
}

RTPReceiver::~RTPReceiver()
{
    m_stream.forgetReceiver(this);
    LiveObjects::rtpReceivers.fetch_sub(1);
    LOG(Log::MA1, "%s[%p]::~RTPReceiver()", m_name, static_cast<void*>(this));
}
