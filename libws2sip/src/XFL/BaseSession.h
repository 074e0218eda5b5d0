#pragma once
// XFL::BaseSession: one end of an XFL link (numbered XML frames with
// acknowledgements over a message connection). It numbers the frames it
// sends, keeps them queued until the peer acknowledges them, sends the whole
// queue again on every new connection, and checks the numbers of the frames
// it receives (duplicates skipped, gaps accepted). Frame numbers and the
// queue survive any number of connections; reset() starts afresh.
//
// Subclasses encode the frames for their connection (newOutFrame) and set
// the parser and the writer, which the session owns from then on.
//
// Thread: the loop of its connections (all of them run on one loop); no
// lock. Until the first connection is attached the session, its parser and
// its writer may be used from any thread.
// Ownership: held by its owner (the control channel) as a member or a plain
// pointer. It holds a shared reference to the current connection; queued
// frames are reference counted (XFL::OutFrame).

#include "ASIO/IOStream.h"

#include <cstdint>
#include <memory>

namespace XFL {

class BaseFrameParser;
class BaseFrameWriter;
class OutFrame;

class BaseSession
{
public:
    BaseSession();
    // Detaches the connection, clears the queue, destroys parser and writer.
    virtual ~BaseSession();
    BaseSession(const BaseSession&) = delete;
    BaseSession& operator=(const BaseSession&) = delete;

    // Makes stream the current connection (detaching another one first) and
    // sends every queued frame on it again, in order. Raises Exception when
    // the stream is not owned by a shared pointer.
    virtual void attachConnection(ASIO::IOStream* stream);
    // Null or the current connection: takes the protocol off it (its release
    // is posted), flushes and closes it and forgets it. Another stream: a PNC
    // line with a stack trace, nothing else.
    virtual void detachConnection(ASIO::IOStream* stream);
    // A new frame numbered id holding the encoded data (the frame text of
    // length bytes), ready for the connection.
    virtual OutFrame* newOutFrame(const char* data, uint32_t length, uint32_t id) = 0;
    // The peer has accepted every frame up to ack: they leave the queue.
    virtual void onAck(uint32_t ack);

    // Queues the frame, whose number must be lastOutId (else Exception, and
    // the frame is released), and sends it when connected. True when it went
    // to a connection, false when it waits for the next one.
    bool writeFrame(OutFrame* frame);
    // The envelope of a received frame: its ack releases queued frames; true
    // when the frame is to be read (new or after a gap), false for a
    // duplicate.
    bool onFrameReceived(uint32_t id, uint32_t ack);

    void clearQueue();
    // Detaches, clears the queue and numbers from 0 again.
    void reset();

    ASIO::IOStream* connection() const noexcept { return m_connection.get(); }
    // The loop of its connections (the last attached one's); null before
    // the first.
    boost::asio::io_context* loop() const noexcept { return m_loop; }
    uint32_t lastOutId() const noexcept { return m_lastOutId; }
    uint32_t lastInId() const noexcept { return m_lastInId; }
    uint32_t queuedBytes() const noexcept { return m_queuedBytes; }
    uint32_t queuedFrames() const noexcept { return m_queuedFrames; }
    BaseFrameParser* parser() const noexcept { return m_parser.get(); }
    BaseFrameWriter* writer() const noexcept { return m_writer.get(); }

protected:
    // Parser and writer are owned by the session from here on.
    void setParser(BaseFrameParser* parser);
    void setWriter(BaseFrameWriter* writer);

    ASIO::IOStreamPtr m_connection;

private:
    friend class BaseFrameWriter; // numbers the frames it builds

    void unlinkHead();
    void sendQueue();
    // detachConnection and clearQueue without the thread checks, for the
    // destructor, which runs where the owner lets go.
    void detach(ASIO::IOStream* stream);
    void dropQueue();

    OutFrame* m_head = nullptr;
    OutFrame* m_tail = nullptr;
    boost::asio::io_context* m_loop = nullptr;
    uint32_t m_lastOutId = 0;
    uint32_t m_lastInId = 0;
    uint32_t m_queuedBytes = 0;
    uint32_t m_queuedFrames = 0;
    std::unique_ptr<BaseFrameParser> m_parser;
    std::unique_ptr<BaseFrameWriter> m_writer;
};

} // namespace XFL
