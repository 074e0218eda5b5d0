/*
 * Routes events through two lookups: the id of a call, chat or meeting gives a channel id, and the
 * channel id gives the channel. The two levels must stay in step, so opening fills both and
 * closing clears both, with the key bytes stored in the channel leading back to its first-level
 * entry. Posting opens channels on demand, while the periodic tick asks idle or drained ones to
 * close. The entries go later, when closeChannel is called with the id. All this state is unlocked
 * and relies on every call running on the loop's thread.
 */
#include "Events/EventHandlerChannel.h"

#include "ASIO/ThreadCheck.h"
#include "ASIO/Timer.h"
#include "Events/Event.h"
#include "Events/EventChannel.h"
#include "Events/EventText.h"
#include "Log/Log.h"
#include "Events/RDEvent.h"

#include <atomic>
#include <cstring>
#include <vector>

namespace {

// Set on the main thread before the UI loop makes a handler.
std::atomic<uint32_t> g_tickMs{EventHandlerChannel::kDefaultTickMs};

// One process-wide sequence: a channel id is never 0 and never reused
// before the counter wraps.
uint32_t g_lastChannelId = 0;

uint32_t nextChannelId()
{
    // After 4294967295 the increment gives 0, which is skipped, so the next id is 1. A plain
    // integer is enough because channels are opened only from post, on the loop's thread.
    if (++g_lastChannelId == 0)
        g_lastChannelId = 1;
    return g_lastChannelId;
}

const char* lowerCause(uint32_t kind)
{
    switch (kind) {
    case EventChannel::KindCall:
        return "call";
    case EventChannel::KindChat:
        return "chat";
    // Any kind other than call or chat counts as a meeting, as in forget and channelList.
    default:
        return "meeting";
    }
}

} // namespace

// Members are initialised in the order the class declares them, so m_output copies the writer
// before m_stdout moves it away. Declaring m_stdout first would leave m_output null.
EventHandlerChannel::EventHandlerChannel(boost::asio::io_context& loop, std::string host, int port,
                                         std::shared_ptr<StdoutWriter> stdoutWriter)
    : m_loop(loop), m_host(std::move(host)), m_port(port), m_output(stdoutWriter),
      m_stdout(std::move(stdoutWriter)), m_timer(makeRef<ASIO::Timer>(loop))
{
    // The callback holds a bare this, so the timer must not outlive the handler; the destructor
    // stops it before anything else. The period is read once here.
    m_timer->startPeriodic(tickMs(), [this] { tick(); });
    LOG(Log::MA1, "EventHandlerChannel[%p]::EventHandlerChannel(%s, %d)", static_cast<void*>(this), m_host.c_str(),
        m_port);
}

void EventHandlerChannel::setTickMs(uint32_t ms) noexcept
{
    // A period of 0 is raised to 1 ms. Relaxed order is enough because the value stands alone and
    // publishes no other data.
    g_tickMs.store(ms == 0 ? 1 : ms, std::memory_order_relaxed);
}

uint32_t EventHandlerChannel::tickMs() noexcept
{
    return g_tickMs.load(std::memory_order_relaxed);
}

EventHandlerChannel::~EventHandlerChannel()
{
    LOG(Log::MA1, "EventHandlerChannel[%p]:;~EventHandlerChannel", static_cast<void*>(this));
    m_timer->stop();
    // What the channels hold goes to standard output in the order it was
    // posted, whichever channel holds it, not one channel after the other.
    std::vector<EventChannel*> channels;
    channels.reserve(m_channels.size());
    for (const auto& [id, channel] : m_channels)
        channels.push_back(channel.get());
    // The bare pointers stay valid because m_channels keeps its references until the clear that
    // follows.
    EventChannel::endAll(channels);
    m_channels.clear();
}

void EventHandlerChannel::post(const RefObj::Ptr<Event>& event)
{
    ASSERT_ON(m_loop);
    switch (event->kind()) {
    case Event::KindChannel:
        sendTo(event->channelId(), event);
        break;
    case Event::KindCall:
        postKeyed(m_callChannels, event->callId(), EventChannel::KindCall, event);
        break;
    case Event::KindChat: {
        ChatKey key;
        // The 16 id bytes become two integers in the machine's own byte order. They serve only as
        // a map key, so the order doesn't matter as long as forget builds the key the same way.
        std::memcpy(&key.first, event->chatId(), 8);
        std::memcpy(&key.second, event->chatId() + 8, 8);
        postKeyed(m_chatChannels, key, EventChannel::KindChat, event);
        break;
    }
    case Event::KindMeeting:
        postKeyed(m_meetingChannels, event->meetingId(), EventChannel::KindMeeting, event);
        break;
    default:
        m_stdout.post(event);
        break;
    }
}

template <class Map, class Key>
void EventHandlerChannel::postKeyed(Map& map, const Key& key, uint32_t kind, const RefObj::Ptr<Event>& event)
{
    auto found = map.find(key);
    // An existing channel keeps receiving events in shutdown mode too; the mode is checked only
    // when a channel would have to be opened, and the event is then dropped without a log line.
    if (found != map.end()) {
        sendTo(found->second, event);
        return;
    }
    if (m_noNewChannels)
        return;
    RefObj::Ptr<EventChannel> channel = open(kind, event);
    // The key is entered only after open returns, since open may first remove another channel's
    // entry from the same map.
    map[key] = channel->id();
    channel->post(event);
}

void EventHandlerChannel::sendTo(uint32_t channelId, const RefObj::Ptr<Event>& event)
{
    auto found = m_channels.find(channelId);
    if (found == m_channels.end()) {
        LOG(Log::PNC, "Channel %u doesn't exists for event %s", channelId, event->text().c_str());
        return;
    }
    found->second->post(event);
}

RefObj::Ptr<EventChannel> EventHandlerChannel::open(uint32_t kind, const RefObj::Ptr<Event>& event)
{
    const uint32_t id = nextChannelId();
    uint64_t persona = event->personaUid();
    if (kind == EventChannel::KindCall) {
        // Only the call's first event names its persona; a later channel of
        // the call names the same one.
        if (persona != 0)
            m_callPersonas[event->callId()] = persona;
        else if (auto known = m_callPersonas.find(event->callId()); known != m_callPersonas.end())
            persona = known->second;
    }
    // The id bytes given here are what key() returns later: forget and channelList read 4 of them
    // for a call, 8 for a meeting and 16 for a chat.
    RefObj::Ptr<EventChannel> channel(new EventChannel(id, kind, event->idBytes(), persona, m_output));
    // A channel still holding a wrapped-around id is replaced.
    auto old = m_channels.find(id);
    if (old != m_channels.end()) {
        // Must come before the erase, which drops the map's reference to the channel whose key is
        // read here.
        forget(*old->second);
        m_channels.erase(old);
    }
    m_channels.emplace(id, channel);
    LOG(Log::EVT, "EventChannel[%p] try to connect %s:%d", static_cast<void*>(channel.get()), m_host.c_str(), m_port);
    channel->connect(m_loop, m_host, m_port);
    return channel;
}

void EventHandlerChannel::postRaw(RDEvent& event)
{
    ASSERT_ON(m_loop);
    auto found = m_callChannels.find(event.callId());
    if (found == m_callChannels.end()) {
        LOG(Log::WRN, "Could not process raw event with call id %u, channel not found", event.callId());
        return;
    }
    auto channel = m_channels.find(found->second);
    if (channel == m_channels.end()) {
        LOG(Log::PNC, "Channel %u doesn't exists for raw event", found->second);
        return;
    }
    channel->second->postRaw(event);
}

void EventHandlerChannel::pumpQueue(uint32_t channelId)
{
    ASSERT_ON(m_loop);
    auto found = m_channels.find(channelId);
    if (found == m_channels.end()) {
        LOG(Log::PNC, "Channel %u doesn't exists for pump queue", channelId);
        return;
    }
    found->second->sendNext();
}

void EventHandlerChannel::forget(const EventChannel& channel)
{
    uint32_t callId;
    uint64_t meetingId;
    ChatKey chat;
    switch (channel.kind()) {
    case EventChannel::KindCall:
        std::memcpy(&callId, channel.key(), sizeof callId);
        m_callChannels.erase(callId);
        break;
    case EventChannel::KindChat:
        std::memcpy(&chat.first, channel.key(), 8);
        std::memcpy(&chat.second, channel.key() + 8, 8);
        m_chatChannels.erase(chat);
        break;
    default:
        std::memcpy(&meetingId, channel.key(), sizeof meetingId);
        m_meetingChannels.erase(meetingId);
        break;
    }
}

void EventHandlerChannel::closeChannel(uint32_t channelId)
{
    ASSERT_ON(m_loop);
    auto found = m_channels.find(channelId);
    if (found == m_channels.end())
        return;
    // Taking over the reference keeps the channel alive past the erase, so that forget can still
    // read its key. An id that is already gone has returned above, which makes a repeated close
    // harmless.
    RefObj::Ptr<EventChannel> channel = std::move(found->second);
    m_channels.erase(found);
    forget(*channel);
}

void EventHandlerChannel::noNewChannels()
{
    ASSERT_ON(m_loop);
    m_noNewChannels = true;
}

void EventHandlerChannel::allowNewChannels()
{
    ASSERT_ON(m_loop);
    m_noNewChannels = false;
    // Clearing the flag lets the next shutdown report again. Channels still open are kept along
    // with their keys and go on receiving events.
    m_shutdownReported = false;
    // A new session: the calls of the last one and their timers are gone.
    m_callPersonas.clear();
}

void EventHandlerChannel::tick()
{
    ASSERT_ON(m_loop);
    const int64_t now = EventChannel::nowSec();
    for (auto& [id, channel] : m_channels) {
        // In shutdown mode a chat or meeting channel with an empty queue is closed as soon as it
        // is writable. A call channel is exempt, as its call may still produce events, and ends
        // here only by being idle.
        const bool drained = m_noNewChannels && channel->kind() != EventChannel::KindCall &&
                             channel->queueSize() == 0 && channel->writable();
        // The loop is walking m_channels, so close() must not remove the entry itself; removal
        // belongs to closeChannel.
        if (drained || channel->isIdle(now))
            channel->close();
    }
    // Checked on each tick, so the report follows the last removal by up to one period, and comes
    // even if no channel was open when shutdown began.
    if (m_noNewChannels && m_channels.empty() && !m_shutdownReported) {
        m_shutdownReported = true;
        RefObj::Ptr<Event> done(new ClientEvent(EventType::ShutdownComplete));
        done->finish();
        m_stdout.post(done);
    }
}

std::string EventHandlerChannel::channelList()
{
    ASSERT_ON(m_loop);
    std::string out = "[";
    // One clock reading serves the whole list, so the ages, in seconds, are comparable with each
    // other.
    const int64_t now = EventChannel::nowSec();
    for (const auto& [id, channel] : m_channels) {
        // Only the opening bracket is there before the first entry, so a length above 1 means a
        // comma is due.
        if (out.size() > 1)
            out.push_back(',');
        out += "{\"id\":";
        EventText::appendDecimal(out, id);
        out += ",\"queue\":";
        EventText::appendDecimal(out, channel->queueSize());
        out += ",\"age\":";
        EventText::appendDecimal(out, static_cast<uint64_t>(now - channel->lastActivity()));
        out += ",\"persona_uid\":";
        EventText::appendDecimal(out, channel->personaUid());
        out += ",\"cause\":\"";
        // The quotation mark after the cause is left open here, and each case below begins by
        // closing it: call 5 ends as "cause":"call","call_id":5.
        out += lowerCause(channel->kind());
        uint32_t callId;
        uint64_t meetingId;
        switch (channel->kind()) {
        case EventChannel::KindCall:
            std::memcpy(&callId, channel->key(), sizeof callId);
            out += "\",\"call_id\":";
            EventText::appendDecimal(out, callId);
            break;
        case EventChannel::KindChat:
            out += "\",\"chat_id\":\"";
            EventText::appendChatId(out, channel->key());
            out += "\"";
            break;
        default:
            std::memcpy(&meetingId, channel->key(), sizeof meetingId);
            out += "\",\"meeting_id\":";
            EventText::appendDecimal(out, meetingId);
            break;
        }
        out += "}";
    }
    out += "]";
    return out;
}
