#pragma once
// EventChannel: one TCP event channel, the stream of events of one call,
// chat or meeting to the event consumer at the SET-HANDLER address.
//
// The program connects to the consumer; the first line on the connection is
// the channel's NewChannel event. Events of the call, chat or meeting queue
// and are released one per pump (PUMP-QUEUE with the channel id): the oldest
// queued one, or with an empty queue the next one to arrive. Answers to
// commands (channel events), raw blocks and the channel's own NewChannel and
// CloseChannel go out at once. Lines the consumer sends are read and
// ignored; the consumer ends the channel by closing the connection.
//
// The queue is bounded (queueLimit events): a consumer that stops pumping
// does not make the program's memory grow without end. When an event would
// pass the limit, post reports the overflow and the owner closes the channel
// as on a connection error: the connection is closed without CloseChannel,
// every queued event is dropped, and a later event of the same call, chat
// or meeting opens a new channel. The connection's output queue is bounded
// the same way (kSendQueueLimit bytes) against a consumer that stops reading.
//
// Thread: the UI thread (the connection runs on the UI loop).
// Ownership: reference counted, held by EventHandlerChannel; the connection
// is shared with the loop's pending operations. The connection's protocol is
// a small link owned by the connection, which forwards to the channel while
// the channel lives: destroying the channel cuts the link and closes the
// connection.

#include "ASIO/Fwd.h"
#include "ASIO/ThreadCheck.h"
#include "RefObj.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <deque>
#include <string>

class Event;
class RDEvent;

namespace ASIO {
class ClientConnection;
}

class EventChannel : public RefObj
{
public:
    enum Kind : uint32_t {
        KindCall = 0,
        KindChat = 1,
        KindMeeting = 2,
    };

    // Bytes a connection may hold unsent before it is closed as failed.
    static constexpr uint32_t kSendQueueLimit = 64u << 20;

    // key: the call id (4 bytes), chat id (16) or meeting id (8) that opened
    // the channel, in the first bytes of a 16-byte slot.
    EventChannel(uint32_t id, uint32_t kind, const uint8_t* key, uint64_t personaUid);
    // Closes the connection and drops every queued event unsent.
    ~EventChannel() override;

    // Starts connecting to host:port on the loop (no time-out of its own).
    void connect(boost::asio::io_context& loop, const std::string& host, int port);

    // A channel event goes out at once; any other is written at once when a
    // pump is pending (writable), else queued. Returns false when the queue
    // is full: the event is not kept and the owner must close the channel.
    [[nodiscard]] bool post(const RefObj::Ptr<Event>& event);
    // The raw block goes out at once, whatever the queue holds.
    void postRaw(RDEvent& event);
    // A pump: writes the oldest queued event, or makes the channel writable.
    void sendNext();
    // Writes a CloseChannel event at once; the consumer closes the connection.
    void close();
    // True when nothing was posted for longer than the kind's limit.
    bool isIdle(int64_t nowSec) const noexcept;

    uint32_t id() const noexcept { return m_id; }
    uint32_t kind() const noexcept { return m_kind; }
    const uint8_t* key() const noexcept { return m_key; }
    uint64_t personaUid() const noexcept { return m_personaUid; }
    size_t queueSize() const noexcept
    {
        ASSERT_ON(m_loop);
        return m_queue.size();
    }
    bool writable() const noexcept
    {
        ASSERT_ON(m_loop);
        return m_writable;
    }
    int64_t lastActivity() const noexcept
    {
        ASSERT_ON(m_loop);
        return m_lastActivity;
    }

    // Seconds of the monotonic clock that lastActivity and isIdle use.
    static int64_t nowSec() noexcept;
    // Live channels, for the memory report.
    static int32_t liveCount() noexcept;

    // Settings of every channel. Idle limits in seconds by kind (call, chat,
    // meeting): 21600, 300, 60; queue limit: 10000 events. Changed only by
    // tests, while no channel exists.
    static void setIdleLimits(uint32_t call, uint32_t chat, uint32_t meeting) noexcept;
    static void setQueueLimit(uint32_t events) noexcept;
    // The process-wide error filter every channel's connection reports to
    // (ends of stream and resets by the consumer are normal closes); not
    // owned. Set once at start-up.
    static void setErrorFilter(ASIO::IErrorFilter* filter) noexcept;
    static uint32_t queueLimit() noexcept;

private:
    class Link;
    friend class Link;

    void onConnected();
    void onConnectionClosed();
    void writeEvent(const Event& event, const RefObj::Ptr<Event>& holder);

    // The loop the connection runs on; null (any thread) before connect.
    boost::asio::io_context* m_loop = nullptr;
    boost::shared_ptr<ASIO::ClientConnection> m_connection;
    Link* m_link = nullptr; // owned by m_connection
    std::deque<RefObj::Ptr<Event>> m_queue;
    uint64_t m_personaUid;
    int64_t m_lastActivity;
    const uint32_t m_id;
    const uint32_t m_kind;
    uint8_t m_key[16] = {};
    bool m_writable = false;
};
