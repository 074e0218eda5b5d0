#include "Events/EventsProcessor.h"

#include "ASIO/ThreadCheck.h"
#include "Events/Event.h"
#include "Events/EventHandlerChannel.h"
#include "Events/EventHandlerStdout.h"
#include "Events/RDEvent.h"
#include "Events/StdoutWriter.h"
#include "Log/Log.h"
#include "Utils/functions.h"

#include <algorithm>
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
    if (name.size() != 7 || strncasecmp(name.data(), "CHANNEL", 7) != 0) {
        LOG(Log::FLT, "SET-HANDLER : unknown handler %.*s (CHANNEL is the only one)", static_cast<int>(name.size()),
            name.data());
        return;
    }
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
    install(std::make_unique<EventHandlerChannel>(*m_loop, std::string(host), static_cast<int>(port), m_output),
            false);
}

void EventsProcessor::finish()
{
    ASSERT_ON(m_loop);
    install(std::make_unique<EventHandlerStdout>(m_output), true);
}

void EventsProcessor::install(std::unique_ptr<EventHandler> handler, bool toStdout)
{
    // The old handler goes first: its channels send the lines whose blocks
    // have not come to standard output, and their blocks with them
    // (blockToStdout).
    std::swap(m_handler, handler);
    handler.reset();
    m_handlerIsStdout = toStdout;
    // What the old handler still had to take was a line it dropped: its
    // block goes nowhere either, never to a channel of the new one.
    for (auto& [callId, routes] : m_blockRoutes)
        for (BlockRoute& route : routes)
            if (route == BlockRoute::Handler)
                route = BlockRoute::Dropped;
}

void EventsProcessor::post(const RefObj::Ptr<Event>& event)
{
    ASSERT_ON(m_loop);
    // Noted before the handler takes the line, which may send it to
    // standard output at once (a channel that ended or is still connecting).
    const bool chunk = event->type() == EventType::ListenAudioChunk;
    if (chunk)
        m_blockRoutes[event->callId()].push_back(m_handlerIsStdout ? BlockRoute::Stdout : BlockRoute::Handler);
    m_handler->post(event);
    // The line is out; its block comes through the loop.
    if (chunk && m_handlerIsStdout)
        m_output->expectBlock(event->callId());
}

void EventsProcessor::postRaw(RDEvent& event)
{
    ASSERT_ON(m_loop);
    const auto found = m_blockRoutes.find(event.callId());
    if (found == m_blockRoutes.end()) {
        // No line announced it: the handler's own way.
        m_handler->postRaw(event);
        return;
    }
    const BlockRoute route = found->second.front();
    found->second.pop_front();
    if (found->second.empty())
        m_blockRoutes.erase(found);
    switch (route) {
    case BlockRoute::Stdout:
        event.writeTo(*m_output, true);
        break;
    case BlockRoute::Handler:
        m_handler->postRaw(event);
        break;
    case BlockRoute::Dropped:
        LOG(Log::WRN, "Could not process raw event with call id %u, its ListenAudioChunk went to no output",
            event.callId());
        break;
    }
}

void EventsProcessor::blockToStdout(uint32_t callId)
{
    ASSERT_ON(m_loop);
    std::deque<BlockRoute>& routes = m_blockRoutes[callId];
    const auto route = std::find(routes.begin(), routes.end(), BlockRoute::Handler);
    if (route != routes.end())
        *route = BlockRoute::Stdout;
    else
        routes.push_back(BlockRoute::Stdout); // a line that did not come through post
    m_output->expectBlock(callId);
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
                        "stdout_waiting_since    %lld\n"
                        "stdout_lost             %zu\n",
                        backlog.items, backlog.bytes, static_cast<long long>(backlog.sinceMs / 1000),
                        m_output->lost());
    return out;
}
