#include "Events/EventHandlerStdout.h"

#include "ASIO/ThreadCheck.h"
#include "Events/Event.h"
#include "Events/EventsProcessor.h"
#include "Events/RDEvent.h"
#include "Events/StdoutWriter.h"

namespace {

// The loop of the events processor the handler writes for (itself or
// through a channel handler); null (any thread) while there is none.
[[maybe_unused]] boost::asio::io_context* eventsLoop() noexcept
{
    const EventsProcessor* events = EventsProcessor::instance();
    return events ? events->loop() : nullptr;
}

} // namespace

EventHandlerStdout::EventHandlerStdout(int fd) : m_writer(std::make_shared<StdoutWriter>(fd)) {}

EventHandlerStdout::EventHandlerStdout(std::shared_ptr<StdoutWriter> writer) : m_writer(std::move(writer)) {}

EventHandlerStdout::~EventHandlerStdout() = default;

void EventHandlerStdout::post(const RefObj::Ptr<Event>& event)
{
    ASSERT_ON(eventsLoop());
    const std::string& line = event->text();
    m_writer->write(event, line);
}

void EventHandlerStdout::postRaw(RDEvent& event)
{
    ASSERT_ON(eventsLoop());
    event.writeTo(*m_writer);
}

void EventHandlerStdout::pumpQueue(uint32_t) {}

void EventHandlerStdout::closeChannel(uint32_t) {}

void EventHandlerStdout::noNewChannels() {}

void EventHandlerStdout::allowNewChannels() {}

std::string EventHandlerStdout::channelList()
{
    return "[]";
}
