#include "Events/RDEvent.h"

#include "ASIO/Post.h"
#include "Events/EventsProcessor.h"
#include "Events/StdoutWriter.h"
#include "Log/Log.h"
#include "Utils/functions.h"

RDEvent::RDEvent(uint32_t callId, Utils::Buffer& buffer) : m_callId(callId)
{
    m_data.swap(buffer);
    Utils::appendFormat(m_header, "RAWDATA: %u\n", m_data.size());
}

RDEvent::~RDEvent() = default;

void RDEvent::writeTo(StdoutWriter& out, bool owed)
{
    addRef();
    RefObj::Ptr<RDEvent> held(this);
    out.writeBlock(m_callId, owed, std::move(held), m_header, std::string_view(m_data.data(), m_data.size()));
}

void RDEvent::post(const RefObj::Ptr<RDEvent>& event)
{
    EventsProcessor* processor = EventsProcessor::instance();
    if (!processor)
        return;
    if (boost::asio::io_context* loop = processor->loop()) {
        ASIO::postTo(*loop, event, [](RDEvent& e) { handOn(e); });
        return;
    }
    // No loop to defer to: everything runs on this one thread.
    handOn(*event);
}

void RDEvent::handOn(RDEvent& event)
{
    LOG(Log::EVT, "Send raw event: %u", event.m_data.size());
    // The processor may be gone by the time the loop runs the step.
    if (EventsProcessor* processor = EventsProcessor::instance())
        processor->postRaw(event);
}
