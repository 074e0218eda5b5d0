#include "Events/EventsProcessor.h"

#include "ASIO/ThreadCheck.h"
#include "Events/EventHandlerChannel.h"
#include "Events/EventHandlerStdout.h"
#include "Events/RDEvent.h"
#include "Events/StdoutWriter.h"
#include "Log/Log.h"
#include "Utils/functions.h"

#include <atomic>
#include <strings.h>

namespace {
// Set and cleared on the main thread, read on the UI thread.
std::atomic<EventsProcessor*> g_instance{nullptr};
} // namespace

EventsProcessor::EventsProcessor(int outputFd)
    : m_output(std::make_shared<StdoutWriter>(outputFd)), m_handler(std::make_unique<EventHandlerStdout>(m_output)),
      m_outputFd(outputFd)
{
    g_instance.store(this, std::memory_order_release);
}

EventsProcessor::~EventsProcessor()
{
    EventsProcessor* self = this;
    g_instance.compare_exchange_strong(self, nullptr);
    m_handler.reset();
}

EventsProcessor* EventsProcessor::instance() noexcept
{
    return g_instance.load(std::memory_order_acquire);
}

void EventsProcessor::setHandler(std::string_view name, std::string_view data)
{
    ASSERT_ON(m_loop);
    if (name.size() != 7 || strncasecmp(name.data(), "CHANNEL", 7) != 0)
        return;
    const size_t colon = data.find(':');
    const std::string_view host = data.substr(0, colon == std::string_view::npos ? 0 : colon);
    uint32_t port = 0;
    if (colon != std::string_view::npos) {
        // Digits up to the first non-digit; too many of them make no port.
        for (size_t i = colon + 1; i < data.size() && data[i] >= '0' && data[i] <= '9' && port <= 65535; ++i)
            port = port * 10 + static_cast<uint32_t>(data[i] - '0');
    }
    if (host.empty() || port == 0 || port > 65535) {
        LOG(Log::PNC, "Couldn't parse tcp queue address %.*s", static_cast<int>(data.size()), data.data());
        return;
    }
    if (!m_loop) {
        LOG(Log::PNC, "No event loop for the event channels to %.*s", static_cast<int>(data.size()), data.data());
        return;
    }
    auto channels = std::make_unique<EventHandlerChannel>(*m_loop, std::string(host), static_cast<int>(port), m_output);
    m_handler = std::move(channels);
}

void EventsProcessor::finish()
{
    ASSERT_ON(m_loop);
    m_handler = std::make_unique<EventHandlerStdout>(m_output);
}

void EventsProcessor::post(const RefObj::Ptr<Event>& event)
{
    ASSERT_ON(m_loop);
    m_handler->post(event);
}

void EventsProcessor::postRaw(RDEvent& event)
{
    ASSERT_ON(m_loop);
    const auto owed = m_owedBlocks.find(event.callId());
    if (owed == m_owedBlocks.end()) {
        m_handler->postRaw(event);
        return;
    }
    if (--owed->second == 0)
        m_owedBlocks.erase(owed);
    event.writeTo(*m_output);
}

void EventsProcessor::blockToStdout(uint32_t callId)
{
    ASSERT_ON(m_loop);
    ++m_owedBlocks[callId];
}

void EventsProcessor::pumpQueue(uint32_t channelId)
{
    ASSERT_ON(m_loop);
    m_handler->pumpQueue(channelId);
}

void EventsProcessor::closeChannel(uint32_t channelId)
{
    ASSERT_ON(m_loop);
    m_handler->closeChannel(channelId);
}

void EventsProcessor::noNewChannels()
{
    ASSERT_ON(m_loop);
    m_handler->noNewChannels();
}

void EventsProcessor::allowNewChannels()
{
    ASSERT_ON(m_loop);
    m_handler->allowNewChannels();
}

std::string EventsProcessor::channelList()
{
    ASSERT_ON(m_loop);
    return m_handler->channelList();
}

std::string EventsProcessor::outputStatus() const
{
    const StdoutWriter::Backlog backlog = m_output->backlog();
    std::string out;
    Utils::appendFormat(out,
                        "stdout_queued           %zu\n"
                        "stdout_queued_bytes     %zu\n"
                        "stdout_waiting_since    %lld\n",
                        backlog.items, backlog.bytes, static_cast<long long>(backlog.sinceMs / 1000));
    return out;
}
