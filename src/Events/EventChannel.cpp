#include "Events/EventChannel.h"

#include "ASIO/ClientConnection.h"
#include "ASIO/Error.h"
#include "ASIO/Post.h"
#include "ASIO/IErrorFilter.h"
#include "Events/Event.h"
#include "Events/EventText.h"
#include "Events/EventsProcessor.h"
#include "Events/RDEvent.h"
#include "Events/StdoutWriter.h"
#include "Log/Log.h"
#include "Protocols/TxtProtocol.h"
#include "Utils/IBuffer.h"
#include "Utils/functions.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <utility>

namespace {

std::atomic<int32_t> g_live{0};
uint32_t g_idleLimits[3] = {21600, 300, 60};
uint32_t g_queueLimit = 10000;
uint32_t g_sendLimit = EventChannel::kDefaultSendLimit;
ASIO::IErrorFilter* g_errorFilter = nullptr;
// The last seq given to a posted event, on the UI thread: the order of
// posting across channels, so that channels that end together write what
// they hold in that order.
uint64_t g_lastSeq = 0;

constexpr int kLineBufferSize = 4096;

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

    void onError(ASIO::IOStream* s, unsigned command, const ASIO::Error& error) override
    {
        if (m_channel)
            m_channel->onError(command, s->getCommandName(command), error.message());
        TxtProtocol::onError(s, command, error);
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
    bool send(RefObj* owner, const char* bytes, size_t length, Piece piece, uint64_t seq = 0)
    {
        if (!stream)
            return false;
        owner->addRef();
        stream->sendBuffer(new HeldBytes(this, RefObj::Ptr<RefObj>(owner), bytes, length, piece, seq));
        return true;
    }

    // The size of the largest piece waiting on the connection that alone
    // reaches the byte bound; 0 when none does.
    uint32_t largestWaiting() const noexcept
    {
        return m_large.empty() ? 0 : *std::max_element(m_large.begin(), m_large.end());
    }

    EventChannel* m_channel;

protected:
    bool applyLine(char*, uint32_t) override { return true; }

private:
    // Bytes that live in a counted object (an event line, a raw block),
    // handed to the output queue without a copy: the buffer keeps the object
    // alive until the bytes are written, and tells the channel then, or
    // gives an event line back to the channel when they are not. The link
    // outlives every buffer of its connection's queue: the connection
    // releases its protocol last.
    class HeldBytes final : public Utils::IBuffer
    {
    public:
        HeldBytes(Link* link, RefObj::Ptr<RefObj> owner, const char* bytes, size_t length, Piece piece,
                  uint64_t seq)
            : m_link(link), m_owner(std::move(owner)), m_bytes(bytes), m_seq(seq),
              m_length(static_cast<uint32_t>(length)), m_piece(piece), m_large(m_length >= g_sendLimit)
        {
            if (m_large)
                m_link->m_large.push_back(m_length);
        }
        ~HeldBytes() override
        {
            if (m_large)
                m_link->m_large.erase(std::find(m_link->m_large.begin(), m_link->m_large.end(), m_length));
        }
        const char* data() const override { return m_bytes; }
        uint32_t size() const override { return m_length; }
        void release() override
        {
            if (EventChannel* channel = m_link->m_channel)
                channel->onWritten(m_piece, m_seq, m_owner.get());
            delete this;
        }
        // A raw block given back stays with its chunk (EventChannel::spill).
        void discard() override
        {
            EventChannel* channel = m_link->m_channel;
            if (channel && m_piece == Piece::Line)
                channel->m_returned.push_back(Held{m_seq, RefObj::Ptr<Event>(static_cast<Event*>(m_owner.detach()))});
            delete this;
        }

    private:
        Link* const m_link;
        RefObj::Ptr<RefObj> m_owner;
        const char* m_bytes;
        const uint64_t m_seq;
        const uint32_t m_length;
        const Piece m_piece;
        const bool m_large;
    };

    // The sizes of the pieces in the connection's queue that alone reach the
    // byte bound (rarely more than one).
    std::vector<uint32_t> m_large;
};

EventChannel::EventChannel(uint32_t id, uint32_t kind, const uint8_t* key, uint64_t personaUid,
                           std::shared_ptr<StdoutWriter> fallback)
    : m_fallback(std::move(fallback)), m_personaUid(personaUid), m_lastActivity(nowSec()), m_id(id), m_kind(kind)
{
    std::memcpy(m_key, key, sizeof m_key);
    g_live.fetch_add(1);
    LOG(Log::MA1, "EventChannel[%p]::EventChannel(%u)", static_cast<void*>(this), id);
}

EventChannel::~EventChannel()
{
    if (!m_closed)
        endAll({this});
    if (m_link)
        m_link->m_channel = nullptr;
    if (m_connection)
        m_connection->close();
    g_live.fetch_sub(1);
    LOG(Log::MA1, "EventChannel[%p]::~EventChannel()", static_cast<void*>(this));
}

std::vector<EventChannel::Held> EventChannel::endWithOwner()
{
    // The close gives back what the connection still holds, while the link
    // still leads here; the owner is gone, so nothing is posted after it.
    m_closed = true;
    m_writable = false;
    m_ending = "ended with its event handler";
    if (m_connection)
        m_connection->close();
    return takeLeft();
}

void EventChannel::endAll(const std::vector<EventChannel*>& channels)
{
    struct Left
    {
        EventChannel* channel;
        Held held;
    };
    std::vector<Left> left;
    for (EventChannel* channel : channels) {
        if (channel->m_closed)
            continue; // ended before: what it held went out then
        for (Held& held : channel->endWithOwner())
            left.push_back(Left{channel, std::move(held)});
    }
    std::sort(left.begin(), left.end(), [](const Left& a, const Left& b) { return a.held.seq < b.held.seq; });
    for (const Left& item : left)
        item.channel->toStdout(item.held);
    for (EventChannel* channel : channels)
        channel->m_heldAudio = 0;
}

void EventChannel::connect(boost::asio::io_context& loop, const std::string& host, int port)
{
    ASSERT_ON(loop);
    m_loop = &loop;
    m_address = host + ":" + std::to_string(port);
    m_link = new Link(this);
    m_connection = boost::make_shared<ASIO::ClientConnection>(loop, m_link, "EventChannel");
    try {
        m_connection->connect(host, port, 0);
    } catch (const std::exception& e) {
        onError(ASIO::IOStream::CONNECT, "CONNECT", e.what());
        m_connection->close();
    }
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

void EventChannel::setSendLimit(uint32_t bytes) noexcept
{
    g_sendLimit = bytes;
}

uint32_t EventChannel::sendLimit() noexcept
{
    return g_sendLimit;
}

bool EventChannel::hasRoom(uint32_t items)
{
    ASIO::IOStream* stream = m_link ? m_link->stream : nullptr;
    if (!stream)
        return true; // nothing is taken without a connection
    const uint32_t held = stream->getOutputBuffers();
    const uint32_t bytes = stream->getOutputBytes();
    // The bound is on what waits besides one item that alone reaches it: a
    // consumer that reads has not got such an item all the moment the next
    // ones come, however many they are, and one that stops reading still
    // ends the channel once what waits behind it reaches the bound.
    const uint32_t large = m_link->largestWaiting();
    const uint32_t besides = bytes > large ? bytes - large : 0;
    if (held + items <= g_queueLimit && besides < g_sendLimit)
        return true;
    std::string reason = "the consumer does not read: ";
    Utils::appendFormat(reason, "%u items (%u bytes) wait to be written", held, bytes);
    fail(std::move(reason));
    return false;
}

bool EventChannel::send(const RefObj::Ptr<Event>& event, uint64_t seq)
{
    const std::string& line = event->text();
    if (!hasRoom(1))
        return false;
    if (m_link && m_link->send(event.get(), line.data(), line.size(), seq ? Piece::Line : Piece::Own, seq))
        return true;
    if (!seq) {
        LOG(Log::PNC, "TxtProtocol[%p]::sendText(%s) - no connection for this protocol", static_cast<void*>(m_link),
            line.c_str());
        return true;
    }
    // Still connecting: the event goes where it would go without channels.
    LOG(Log::WRN, "EventChannel[%p] : channel %u is not connected yet, the event goes to standard output: %s",
        static_cast<void*>(this), m_id, line.c_str());
    toStdout(Held{seq, event});
    return true;
}

void EventChannel::post(const RefObj::Ptr<Event>& event)
{
    ASSERT_ON(m_loop);
    m_lastActivity = nowSec();
    const uint64_t seq = ++g_lastSeq;
    if (event->type() == EventType::ListenAudioChunk)
        m_chunks.push_back(Chunk{seq, event, {}});
    if (!m_closed) {
        if (event->kind() == Event::KindChannel) {
            if (send(event, seq))
                return;
        } else if (m_writable) {
            m_writable = false;
            if (send(event, seq))
                return;
        } else if (m_queue.size() < g_queueLimit) {
            m_queue.push_back(Held{seq, event});
            return;
        } else {
            std::string reason = "the consumer does not pump: ";
            Utils::appendFormat(reason, "%zu events queued", m_queue.size());
            fail(std::move(reason));
        }
    }
    // The channel has ended (maybe just now, with everything before this
    // event): its events go where they would go without channels.
    toStdout(Held{seq, event});
}

void EventChannel::postRaw(RDEvent& event)
{
    ASSERT_ON(m_loop);
    m_lastActivity = nowSec();
    if (m_closed) {
        // The chunks went to standard output with the channel, and their
        // blocks with them: this one was announced by no chunk.
        // Its FLT line is written already: this line carries the count on.
        ++m_rawDropped;
        LOG(Log::WRN, "EventChannel[%p] : channel %u has ended, raw block of call %u dropped; %zu raw blocks dropped",
            static_cast<void*>(this), m_id, event.callId(), m_rawDropped);
        return;
    }
    // The blocks come in the order of their chunks: this one is the oldest
    // chunk's that has none yet. Those are the last ones.
    auto chunk = m_chunks.end();
    while (chunk != m_chunks.begin() && !std::prev(chunk)->block)
        --chunk;
    if (chunk == m_chunks.end())
        chunk = m_chunks.insert(m_chunks.end(), Chunk{0, {}, {}, true});
    event.addRef();
    chunk->block = RefObj::Ptr<RDEvent>(&event);
    const size_t size = event.data().size();
    const size_t heldBefore = m_heldAudio;
    if (!chunk->lineWritten)
        m_heldAudio += size;
    if (m_connected && !sendBlock(*chunk))
        return;
    // Checked after the block joined its chunk, so that a failure spills it
    // with its line.
    if (heldBefore >= g_sendLimit && size > 0 && !chunk->lineWritten) {
        std::string reason = "the consumer does not pump: ";
        Utils::appendFormat(reason, "%zu bytes of audio wait for their ListenAudioChunk", heldBefore);
        fail(std::move(reason));
    }
}

bool EventChannel::sendBlock(Chunk& chunk)
{
    const RDEvent& block = *chunk.block;
    const std::string& header = block.header();
    const size_t size = block.data().size();
    if (!hasRoom(size > 0 ? 2 : 1))
        return false;
    chunk.blockSent = true;
    RDEvent* owner = chunk.block.get();
    m_link->send(owner, header.data(), header.size(), Piece::RawHeader);
    if (size > 0)
        m_link->send(owner, block.data().data(), size, Piece::RawBytes);
    return true;
}

void EventChannel::onWritten(Piece piece, uint64_t seq, const RefObj* owner)
{
    if (piece == Piece::Own || (piece == Piece::RawHeader && static_cast<const RDEvent*>(owner)->data().size() > 0))
        return;
    const auto chunk = std::find_if(m_chunks.begin(), m_chunks.end(), [&](const Chunk& c) {
        return piece == Piece::Line ? c.line && c.seq == seq : c.block.get() == owner;
    });
    if (chunk == m_chunks.end())
        return; // an event that is no chunk
    if (piece == Piece::Line) {
        chunk->lineWritten = true;
        if (chunk->block)
            m_heldAudio -= chunk->block->data().size();
    } else {
        chunk->blockWritten = true;
    }
    if (chunk->lineWritten && chunk->blockWritten)
        m_chunks.erase(chunk);
}

void EventChannel::sendNext()
{
    ASSERT_ON(m_loop);
    if (m_closed)
        return;
    if (m_queue.empty()) {
        m_writable = true;
        return;
    }
    // Checked before the event leaves the queue, so that a failure spills
    // it in its place.
    if (!hasRoom(1))
        return;
    Held next = std::move(m_queue.front());
    m_queue.pop_front();
    m_writable = false;
    send(next.event, next.seq);
}

void EventChannel::close()
{
    ASSERT_ON(m_loop);
    if (m_closed)
        return;
    RefObj::Ptr<Event> event(new ChannelEvent(EventType::CloseChannel, m_id));
    event->finish();
    send(event, 0);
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
    m_connected = true;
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
    send(event, 0);
    // The blocks that came while the connection was being made, in order.
    for (size_t i = 0; i < m_chunks.size(); ++i) {
        Chunk& chunk = m_chunks[i];
        if (chunk.block && !chunk.blockSent && !sendBlock(chunk))
            return; // the channel failed: the spill took them
    }
}

void EventChannel::onError(unsigned command, const char* commandName, const std::string& message)
{
    ASSERT_ON(m_loop);
    if (!m_failure.empty())
        return; // the channel's own close after its failure
    if (!m_connected)
        m_failure = "can't connect - " + message;
    else if (command == ASIO::IOStream::READ)
        m_ending = "was closed by the consumer (" + message + ")"; // its way to end a channel
    else
        m_failure = std::string(commandName) + " error - " + message;
}

void EventChannel::fail(std::string reason)
{
    if (m_closed)
        return;
    m_failure = std::move(reason);
    // A consumer that still reads learns that the channel ends, when nothing
    // else waits to be written: the close below drops what is not written. A
    // copy, so that it is not given back should the close find it unwritten.
    if (m_link && m_link->stream) {
        RefObj::Ptr<Event> event(new ChannelEvent(EventType::CloseChannel, m_id));
        event->finish();
        m_link->stream->sendData(event->text().data(), static_cast<uint32_t>(event->text().size()), 0);
    }
    // Closing tells the link, which spills what the channel holds.
    if (m_connection)
        m_connection->close();
    if (!m_closed)
        onConnectionClosed();
}

void EventChannel::onConnectionClosed()
{
    ASSERT_ON(m_loop);
    LOG(Log::DBG, "EventChannel[%p] : channel %u closed", static_cast<void*>(this), m_id);
    if (m_closed)
        return;
    m_closed = true;
    m_writable = false;
    spill();
    ASIO::postTo(*m_loop, retain(this), [](EventChannel& channel) {
        if (EventsProcessor* processor = EventsProcessor::instance())
            processor->closeChannel(channel.id());
    });
}

void EventChannel::spill()
{
    for (const Held& held : takeLeft())
        toStdout(held);
    m_heldAudio = 0;
}

std::vector<EventChannel::Held> EventChannel::takeLeft()
{
    std::vector<Held> left = std::move(m_returned);
    m_returned.clear();
    for (Held& held : m_queue)
        left.push_back(std::move(held));
    m_queue.clear();
    // A chunk whose line the consumer had, but not its block whole, goes
    // again with its block; a block that no chunk announced is dropped.
    for (const Chunk& chunk : m_chunks) {
        if (chunk.line && chunk.lineWritten)
            left.push_back(Held{chunk.seq, chunk.line});
        else if (!chunk.line)
            ++m_rawDropped;
    }
    std::erase_if(m_chunks, [](const Chunk& chunk) { return !chunk.line; });
    if (!m_failure.empty() || !left.empty() || m_rawDropped > 0) {
        const std::string ending = m_failure.empty() ? m_ending : "failed: " + m_failure;
        LOG(Log::FLT,
            "Event channel %u (%s) to %s %s; %zu waiting events go to standard output, %zu raw blocks dropped",
            m_id, describe().c_str(), m_address.c_str(), ending.c_str(), left.size(), m_rawDropped);
    }
    std::sort(left.begin(), left.end(), [](const Held& a, const Held& b) { return a.seq < b.seq; });
    return left;
}

void EventChannel::toStdout(const Held& held)
{
    if (m_fallback)
        m_fallback->write(held.event, held.event->text());
    if (held.event->type() != EventType::ListenAudioChunk)
        return;
    const auto chunk =
        std::find_if(m_chunks.begin(), m_chunks.end(), [&](const Chunk& c) { return c.line && c.seq == held.seq; });
    if (chunk == m_chunks.end())
        return;
    if (!chunk->block) {
        // Not come yet: the block follows the line there when it comes.
        if (EventsProcessor* processor = EventsProcessor::instance())
            processor->blockToStdout(held.event->callId());
    } else {
        if (!chunk->lineWritten)
            m_heldAudio -= chunk->block->data().size();
        if (m_fallback)
            chunk->block->writeTo(*m_fallback);
    }
    m_chunks.erase(chunk);
}

std::string EventChannel::describe() const
{
    std::string out;
    uint32_t callId;
    uint64_t meetingId;
    switch (m_kind) {
    case KindCall:
        std::memcpy(&callId, m_key, sizeof callId);
        Utils::appendFormat(out, "call %u", callId);
        break;
    case KindChat:
        out = "chat ";
        EventText::appendChatId(out, m_key);
        break;
    default:
        std::memcpy(&meetingId, m_key, sizeof meetingId);
        Utils::appendFormat(out, "meeting %llu", static_cast<unsigned long long>(meetingId));
        break;
    }
    return out;
}
