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
// does not make the program's memory grow without end. So is what the
// connection holds unwritten (queueLimit items or sendLimit bytes, raw
// blocks counting two items): a consumer that stops reading does not either.
// The bound is on what waits: an item is taken while fewer than sendLimit
// bytes wait before it, not counting one item that alone reaches the bound,
// so one item larger than the bound goes out while any number of items wait
// behind it up to the bound.
// Past either bound the channel fails: it queues CloseChannel and closes
// the connection at once, which drops what the connection has not written,
// so the consumer gets CloseChannel only when nothing else waited to be
// written.
//
// No event is lost with a channel. When the connection closes for whatever
// reason (it could not connect, a bound was passed, the consumer closed it,
// an error), and when the channel is destroyed, every event it still holds
// (queued, or given to the connection and not written) goes to standard
// output instead, in the order the events were posted, and so does every
// event posted to it until the owner forgets it; a failure, and any close
// with events left, is logged at FLT with the channel and the reason. A
// later event of the same call, chat or meeting opens a new channel. The
// events of the write under way when the connection closed (one write takes
// all the connection held when it began) may reach both the consumer and
// standard output: the program cannot know how much of them the consumer
// got. An event counts as delivered once written: what the consumer's own
// close leaves unread reaches neither. The channel's own NewChannel and CloseChannel do not go
// to standard output. Channels that end together with their owner (endAll)
// write what they hold in the order it was posted across all of them.
//
// A ListenAudioChunk and its raw block stay together: the n-th raw block
// posted belongs to the n-th ListenAudioChunk. The block goes out at once
// (once the connection is made: blocks that come while it is being made go
// out right after NewChannel, in order), while its line waits for a pump,
// and the channel keeps both until the consumer has had them whole. A
// chunk whose line or block the consumer did not get whole goes to
// standard output, its block after the line: the block it holds, or, when
// the block has not come yet, that block as soon as it comes
// (EventsProcessor sends it there). Standard output's writer keeps the
// blocks there in the order of their lines, whichever channel or handler
// wrote each line and however the channels ended (StdoutWriter::
// expectBlock): the k-th block there belongs to the k-th ListenAudioChunk.
// The blocks a channel keeps count against the byte bound too (past it:
// "the consumer does not pump"). A raw block that no
// ListenAudioChunk announced is dropped when the channel ends before it was
// written; the FLT line counts those, and a WRN line for each one dropped
// after it gives the count so far.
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
#include <memory>
#include <string>
#include <vector>

class Event;
class RDEvent;
class StdoutWriter;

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

    // Bytes that may wait unwritten on a connection (and, apart, in the raw
    // blocks kept for queued chunks) before the next item fails the channel,
    // unless set otherwise.
    static constexpr uint32_t kDefaultSendLimit = 16u << 20;

    // key: the call id (4 bytes), chat id (16) or meeting id (8) that opened
    // the channel, in the first bytes of a 16-byte slot. fallback: standard
    // output's writer, where the events of a channel that ends go.
    EventChannel(uint32_t id, uint32_t kind, const uint8_t* key, uint64_t personaUid,
                 std::shared_ptr<StdoutWriter> fallback);
    // Closes the connection; the events still held go to the fallback.
    ~EventChannel() override;

    // Ends the channels together, as their owner goes (a new SET-HANDLER,
    // the end of the run): what they hold goes to standard output in the
    // order it was posted across all of them, not one channel after the
    // other; the blocks there keep the order of their lines, as always.
    // Each channel logs its FLT line as at any end; destroying them later
    // writes nothing more.
    static void endAll(const std::vector<EventChannel*>& channels);

    // Starts connecting to host:port on the loop (no time-out of its own).
    // A connection that cannot even start fails the channel at once.
    void connect(boost::asio::io_context& loop, const std::string& host, int port);

    // A channel event goes out at once; any other is written at once when a
    // pump is pending (writable), else queued. An event that would go out
    // before the connection is made, and any after it closed, goes to
    // standard output.
    void post(const RefObj::Ptr<Event>& event);
    // The raw block goes out at once, whatever the queue holds (once the
    // connection is made); see the class comment for the chunk it belongs to.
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
    // meeting): 21600, 300, 60; queue limit: 10000 events; send limit:
    // kDefaultSendLimit bytes. Set at start-up (the queue and send limits
    // from the environment) or by tests, while no channel exists.
    static void setIdleLimits(uint32_t call, uint32_t chat, uint32_t meeting) noexcept;
    static void setQueueLimit(uint32_t events) noexcept;
    static void setSendLimit(uint32_t bytes) noexcept;
    static uint32_t sendLimit() noexcept;
    // The process-wide error filter every channel's connection reports to
    // (ends of stream and resets by the consumer are normal closes); not
    // owned. Set once at start-up.
    static void setErrorFilter(ASIO::IErrorFilter* filter) noexcept;
    static uint32_t queueLimit() noexcept;

private:
    class Link;
    friend class Link;

    // What a piece given to the connection is to the channel.
    enum class Piece { Own, Line, RawHeader, RawBytes };

    // An event with its place in the order of posting, which runs across
    // every channel of the process.
    struct Held
    {
        uint64_t seq;
        RefObj::Ptr<Event> event;
    };

    // A ListenAudioChunk and its raw block, from the line's posting until the
    // consumer has had both whole or both went to standard output.
    struct Chunk
    {
        uint64_t seq; // the line's; 0 for a block that no line announced
        RefObj::Ptr<Event> line;
        RefObj::Ptr<RDEvent> block; // null until it comes
        bool lineWritten = false;
        bool blockSent = false; // given to the connection
        bool blockWritten = false;
    };

    void onConnected();
    // A piece the connection has written whole (see Link).
    void onWritten(Piece piece, uint64_t seq, const RefObj* owner);
    // Gives the chunk's block to the connection; false when the channel
    // failed on its bound instead (the chunk is then gone with the spill).
    bool sendBlock(Chunk& chunk);
    void onError(unsigned command, const char* commandName, const std::string& message);
    void onConnectionClosed();
    // Hands an event to the connection (seq 0: the channel's own line, which
    // is not given back unwritten); while there is no connection yet, the
    // event goes to standard output and the own line is dropped. False when
    // the connection holds too much already: the channel has failed and the
    // event is not taken.
    bool send(const RefObj::Ptr<Event>& event, uint64_t seq);
    // Whether the connection may take items more items (fewer than
    // sendLimit bytes wait on it); fails the channel when not.
    bool hasRoom(uint32_t items);
    // Ends the channel for the reason: CloseChannel, then the connection
    // closes, which sends the channel's events to standard output.
    void fail(std::string reason);
    // Writes every event still held to standard output, in posting order
    // (takeLeft).
    void spill();
    // Takes every event still held, in posting order, and logs the FLT line
    // when something failed or events were left; they are to go to
    // toStdout in that order.
    std::vector<Held> takeLeft();
    // Ends the channel as its owner goes: closes the connection, which gives
    // back what it holds, and takes what is left (takeLeft).
    std::vector<Held> endWithOwner();
    // Writes the event to standard output; a ListenAudioChunk's block follows
    // it there.
    void toStdout(const Held& held);
    std::string describe() const;

    // The loop the connection runs on; null (any thread) before connect.
    boost::asio::io_context* m_loop = nullptr;
    boost::shared_ptr<ASIO::ClientConnection> m_connection;
    Link* m_link = nullptr; // owned by m_connection
    const std::shared_ptr<StdoutWriter> m_fallback;
    std::deque<Held> m_queue;
    // Events the connection gave back unwritten, until they are spilled.
    std::vector<Held> m_returned;
    // Chunks the consumer has not had whole, in posting order.
    std::deque<Chunk> m_chunks;
    // Bytes of the blocks of chunks whose line the consumer has not had.
    size_t m_heldAudio = 0;
    std::string m_address;
    std::string m_failure; // why the channel failed; empty while it has not
    std::string m_ending = "was closed"; // how it ended, when not failed
    size_t m_rawDropped = 0;
    uint64_t m_personaUid;
    int64_t m_lastActivity;
    const uint32_t m_id;
    const uint32_t m_kind;
    uint8_t m_key[16] = {};
    bool m_writable = false;
    bool m_connected = false;
    bool m_closed = false;
};
