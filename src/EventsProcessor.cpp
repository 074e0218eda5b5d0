/*
 * Holds the process's current event processor in an atomic pointer and passes each call on to one
 * EventHandlerStdout. The constructor builds the handler before it publishes the object, so a
 * thread that gets a pointer from instance() finds the handler in place. instance() returns null
 * before construction and after destruction.
 */
#include "EventsProcessor.h"

#include "EventHandlerStdout.h"

#include <atomic>

namespace {
// Set and cleared on the main thread, read on the UI thread.
std::atomic<EventsProcessor*> g_instance{nullptr};
} // namespace

EventsProcessor::EventsProcessor(int outputFd)
    : m_handler(std::make_unique<EventHandlerStdout>(outputFd)), m_outputFd(outputFd)
{
    g_instance.store(this, std::memory_order_release);
}

EventsProcessor::~EventsProcessor()
{
    EventsProcessor* self = this;
    // Clears the pointer only while it still names this object, so a processor constructed later
    // stays registered.
    g_instance.compare_exchange_strong(self, nullptr);
    m_handler.reset();
}

EventsProcessor* EventsProcessor::instance() noexcept
{
    return g_instance.load(std::memory_order_acquire);
}

void EventsProcessor::post(const RefObj::Ptr<Event>& event)
{
    m_handler->post(event);
}

void EventsProcessor::postRaw(RDEvent& event)
{
    m_handler->postRaw(event);
}

void EventsProcessor::pumpQueue(uint32_t channelId)
{
    m_handler->pumpQueue(channelId);
}

void EventsProcessor::closeChannel(uint32_t channelId)
{
    m_handler->closeChannel(channelId);
}

void EventsProcessor::noNewChannels()
{
    m_handler->noNewChannels();
}

void EventsProcessor::allowNewChannels()
{
    m_handler->allowNewChannels();
}

std::string EventsProcessor::channelList()
{
    return m_handler->channelList();
}
