#include "Events/EventChannel.h"

#include "ASIO/ClientConnection.h"
#include "ASIO/Post.h"
#include "ASIO/IErrorFilter.h"
#include "Events/Event.h"
#include "Events/EventsProcessor.h"
#include "Log/Log.h"
#include "Protocols/TxtProtocol.h"
#include "Events/RDEvent.h"
#include "Utils/IBuffer.h"

#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <cstring>

namespace {

std::atomic<int32_t> g_live{0};
uint32_t g_idleLimits[3] = {21600, 300, 60};
uint32_t g_queueLimit = 10000;
ASIO::IErrorFilter* g_errorFilter = nullptr;

constexpr int kLineBufferSize = 4096;

// Bytes that live in a counted object (an event line, a raw block), handed
// to the output queue without a copy: the buffer keeps the object alive
// until the bytes are written.
class HeldBytes final : public Utils::IBuffer
{
public:
    HeldBytes(RefObj::Ptr<RefObj> owner, const char* bytes, size_t length)
        : m_owner(std::move(owner)), m_bytes(bytes), m_length(static_cast<uint32_t>(length))
    {
    }
    const char* data() const override { return m_bytes; }
    uint32_t size() const override { return m_length; }
    void release() override { delete this; }

private:
    RefObj::Ptr<RefObj> m_owner;
    const char* m_bytes;
    uint32_t m_length;
};

const char* causeName(uint32_t kind)
{
    switch (kind) {
    case EventChannel::KindCall:
        return "Call";
    case EventChannel::KindChat:
        return "Chat";
    default:
        return "Meeting";
    }
}

} // namespace

// The connection's protocol: reads and ignores the consumer's lines and
// forwards the connection's news to the channel while it lives.
class EventChannel::Link final : public Protocols::TxtProtocol
{
public:
    explicit Link(EventChannel* channel) : TxtProtocol(kLineBufferSize), m_channel(channel)
    {
        errorFilter = g_errorFilter;
    }

    void onConnected(ASIO::IOStream* s) override
    {
        TxtProtocol::onConnected(s);
        if (m_channel)
            m_channel->onConnected();
    }

    void onConnectionClosed(ASIO::IOStream*) override
    {
        if (m_channel)
            m_channel->onConnectionClosed();
    }

    // The connection owns the link; the channel is owned elsewhere.
    void release() override
    {
        LOG(Log::MA1, "EventChannel[%p]::destroyProtocol()", static_cast<void*>(m_channel));
        delete this;
    }

    // Queues bytes of owner on the connection; false when there is none.
    bool send(RefObj* owner, const char* bytes, size_t length)
    {
        if (!stream)
            return false;
        owner->addRef();
        stream->sendBuffer(new HeldBytes(RefObj::Ptr<RefObj>(owner), bytes, length));
        return true;
    }

    EventChannel* m_channel;

protected:
    bool applyLine(char*, uint32_t) override { return true; }
};

EventChannel::EventChannel(uint32_t id, uint32_t kind, const uint8_t* key, uint64_t personaUid)
    : m_personaUid(personaUid), m_lastActivity(nowSec()), m_id(id), m_kind(kind)
{
    std::memcpy(m_key, key, sizeof m_key);
    g_live.fetch_add(1);
    LOG(Log::MA1, "EventChannel[%p]::EventChannel(%u)", static_cast<void*>(this), id);
}

EventChannel::~EventChannel()
{
    if (m_link)
        m_link->m_channel = nullptr;
    if (m_connection)
        m_connection->close();
    g_live.fetch_sub(1);
    LOG(Log::MA1, "EventChannel[%p]::~EventChannel()", static_cast<void*>(this));
}

void EventChannel::connect(boost::asio::io_context& loop, const std::string& host, int port)
{
    ASSERT_ON(loop);
    m_loop = &loop;
    m_link = new Link(this);
    m_connection = boost::make_shared<ASIO::ClientConnection>(loop, m_link, "EventChannel");
    m_connection->setSendQueueLimit(kSendQueueLimit);
    m_connection->connect(host, port, 0);
}

int64_t EventChannel::nowSec() noexcept
{
    using namespace std::chrono;
    return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

int32_t EventChannel::liveCount() noexcept
{
    return g_live.load();
}

void EventChannel::setIdleLimits(uint32_t call, uint32_t chat, uint32_t meeting) noexcept
{
    g_idleLimits[0] = call;
    g_idleLimits[1] = chat;
    g_idleLimits[2] = meeting;
}

void EventChannel::setErrorFilter(ASIO::IErrorFilter* filter) noexcept
{
    g_errorFilter = filter;
}

void EventChannel::setQueueLimit(uint32_t events) noexcept
{
    g_queueLimit = events;
}

uint32_t EventChannel::queueLimit() noexcept
{
    return g_queueLimit;
}

void EventChannel::writeEvent(const Event& event, const RefObj::Ptr<Event>& holder)
{
    const std::string& line = event.text();
    if (!m_link || !m_link->send(holder.get(), line.data(), line.size()))
        LOG(Log::PNC, "TxtProtocol[%p]::sendText(%s) - no connection fro this protocol", static_cast<void*>(m_link),
            line.c_str());
}

bool EventChannel::post(const RefObj::Ptr<Event>& event)
{
    ASSERT_ON(m_loop);
    m_lastActivity = nowSec();
    if (event->kind() == Event::KindChannel) {
        writeEvent(*event, event);
    } else if (m_writable) {
        m_writable = false;
        writeEvent(*event, event);
    } else {
        if (m_queue.size() >= g_queueLimit) {
            LOG(Log::WRN, "EventChannel[%p] : channel %u queue full (%zu events), closing it",
                static_cast<void*>(this), m_id, m_queue.size());
            return false;
        }
        m_queue.push_back(event);
    }
    return true;
}

void EventChannel::postRaw(RDEvent& event)
{
    ASSERT_ON(m_loop);
    m_lastActivity = nowSec();
    const std::string& header = event.header();
    if (!m_link || !m_link->send(&event, header.data(), header.size())) {
        LOG(Log::PNC, "TxtProtocol[%p]::sendText(%s) - no connection fro this protocol", static_cast<void*>(m_link),
            header.c_str());
        return;
    }
    if (event.data().size() > 0)
        m_link->send(&event, event.data().data(), event.data().size());
}

void EventChannel::sendNext()
{
    ASSERT_ON(m_loop);
    if (m_queue.empty()) {
        m_writable = true;
        return;
    }
    RefObj::Ptr<Event> event = std::move(m_queue.front());
    m_queue.pop_front();
    m_writable = false;
    writeEvent(*event, event);
}

void EventChannel::close()
{
    ASSERT_ON(m_loop);
    RefObj::Ptr<Event> event(new ChannelEvent(EventType::CloseChannel, m_id));
    event->finish();
    writeEvent(*event, event);
}

bool EventChannel::isIdle(int64_t now) const noexcept
{
    ASSERT_ON(m_loop);
    const int64_t limit = m_kind < 3 ? g_idleLimits[m_kind] : 0;
    return now - m_lastActivity > limit;
}

void EventChannel::onConnected()
{
    ASSERT_ON(m_loop);
    LOG(Log::EVT, "EventChannel[%p] : channel %u connected", static_cast<void*>(this), m_id);
    RefObj::Ptr<Event> event(new ChannelEvent(EventType::NewChannel, m_id));
    event->addHeader("Cause", causeName(m_kind));
    uint32_t u32;
    uint64_t u64;
    switch (m_kind) {
    case KindCall:
        std::memcpy(&u32, m_key, sizeof u32);
        event->addHeaderU64("CallID", u32);
        break;
    case KindChat:
        event->addHeaderChatId("ChatID", m_key);
        break;
    default:
        std::memcpy(&u64, m_key, sizeof u64);
        event->addHeaderU64("MeetingID", u64);
        break;
    }
    event->addHeaderU64("PersonaUID", m_personaUid);
    event->finish();
    writeEvent(*event, event);
}

void EventChannel::onConnectionClosed()
{
    ASSERT_ON(m_loop);
    LOG(Log::DBG, "EventChannel[%p] : channel %u closed", static_cast<void*>(this), m_id);
    ASIO::postTo(m_connection->getIOContext(), retain(this), [](EventChannel& channel) {
        if (EventsProcessor* processor = EventsProcessor::instance())
            processor->closeChannel(channel.id());
    });
}
