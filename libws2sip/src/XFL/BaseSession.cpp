/*
 * Keeps a numbered frame stream going across changing connections. Outgoing frames join a linked
 * queue in id order and stay there, sent or not, until an ack covers them; attaching a connection
 * sends the whole queue again. Incoming ids are compared with the last one accepted, which filters
 * out such repeats. The queue holds one reference to each frame and takes another for every send.
 */
#include "XFL/BaseSession.h"

#include "ASIO/ThreadCheck.h"
#include "Exception.h"
#include "Log/Log.h"
#include "Protocols/IProtocol.h"
#include "Utils/functions.h"
#include "XFL/BaseFrameParser.h"
#include "XFL/BaseFrameWriter.h"
#include "XFL/OutFrame.h"

#include <boost/smart_ptr/bad_weak_ptr.hpp>

namespace XFL {

BaseSession::BaseSession()
{
    LOG(Log::MA2, "XFL::BaseSession[%p]::BaseSession()", static_cast<void*>(this));
}

BaseSession::~BaseSession()
{
    LOG(Log::MA2, "XFL::BaseSession[%p]::~BaseSession()", static_cast<void*>(this));
    // Calls the inner variants, which skip the thread check of detachConnection and clearQueue.
    detach(nullptr);
    dropQueue();
}

void BaseSession::setParser(BaseFrameParser* parser)
{
    m_parser.reset(parser);
}

void BaseSession::setWriter(BaseFrameWriter* writer)
{
    m_writer.reset(writer);
}

// Connections ------------------------------------------------------------------

void BaseSession::attachConnection(ASIO::IOStream* stream)
{
    // Checked against the new stream's loop, because m_loop is not updated until the stream is
    // accepted.
    ASSERT_ON(stream ? &stream->getIOContext() : m_loop);
    if (!stream || stream == m_connection.get())
        return;
    ASIO::IOStreamPtr shared;
    try {
        // Obtained before the old connection is detached, so a stream that is not shared raises
        // with the current one still in place.
        shared = stream->shared_from_this();
    } catch (const boost::bad_weak_ptr&) {
        Exception::raise("XFL::BaseSession[%p]::attachConnection() - connection %p is not shared",
                         static_cast<void*>(this), static_cast<void*>(stream));
    }
    if (m_connection) {
        LOG(Log::DBG, "XFL::BaseSession[%p] replace connection %p with new connection %p", static_cast<void*>(this),
            static_cast<void*>(m_connection.get()), static_cast<void*>(stream));
        detach(m_connection.get());
    } else {
        LOG(Log::DBG, "XFL::BaseSession[%p] attach connection %p", static_cast<void*>(this),
            static_cast<void*>(stream));
    }
    m_connection = std::move(shared);
    m_loop = &stream->getIOContext();
    sendQueue();
}

void BaseSession::sendQueue()
{
    // Includes frames already sent on an earlier connection but not acknowledged. The connection
    // is tested again each round, so the loop stops if it goes away during a send.
    for (OutFrame* frame = m_head; frame && m_connection; frame = frame->next) {
        frame->addRef();
        m_connection->sendBuffer(frame);
    }
}

void BaseSession::detachConnection(ASIO::IOStream* stream)
{
    ASSERT_ON(m_loop);
    detach(stream);
}

void BaseSession::detach(ASIO::IOStream* stream)
{
    if (!m_connection)
        return;
    // Null means whichever connection is current. A stream that has since been replaced must not
    // take down its successor.
    if (stream && stream != m_connection.get()) {
        if (Log::enabled(Log::PNC))
            Log::print(Log::PNC, __FILE__, __LINE__,
                       "XFL::BaseSession[%p]::detachConnection() - try detach connection %p but current connection "
                       "is %p:\n%s",
                       static_cast<void*>(this), static_cast<void*>(stream), static_cast<void*>(m_connection.get()),
                       Utils::stackTrace().c_str());
        return;
    }
    // Moved out first: m_connection is already empty while the protocol is told, so a nested
    // detach returns at once, and the local keeps the stream alive until it is closed.
    ASIO::IOStreamPtr connection = std::move(m_connection);
    LOG(Log::DBG, "XFL::BaseSession[%p] detach connection %p", static_cast<void*>(this),
        static_cast<void*>(connection.get()));
    if (Protocols::IProtocol* protocol = connection->protocol) {
        connection->protocol = nullptr;
        protocol->onStreamDetached(connection.get());
        Protocols::IProtocol::postRelease(protocol, connection->getIOContext());
    }
    connection->flushAndClose();
}

// Frames -----------------------------------------------------------------------

bool BaseSession::writeFrame(OutFrame* frame)
{
    ASSERT_ON(m_loop);
    if (frame->id() != m_lastOutId) {
        // Copied before the release, which may free the frame.
        const uint32_t id = frame->id();
        frame->release();
        Exception::raise("XFL::BaseSession[%p]::writeFrame() - lastOutId=%u, frame id=%u", static_cast<void*>(this),
                         m_lastOutId, id);
    }
    frame->prev = m_tail;
    frame->next = nullptr;
    if (m_tail)
        m_tail->next = frame;
    else
        m_head = frame;
    m_tail = frame;
    ++m_queuedFrames;
    m_queuedBytes += frame->size();
    if (!m_connection)
        return false;
    frame->addRef();
    m_connection->sendBuffer(frame);
    return true;
}

void BaseSession::unlinkHead()
{
    OutFrame* frame = m_head;
    m_head = frame->next;
    if (m_head)
        m_head->prev = nullptr;
    else
        m_tail = nullptr;
    --m_queuedFrames;
    m_queuedBytes -= frame->size();
    // Cleared before the release, since a connection may still hold the frame after it leaves the
    // queue.
    frame->prev = frame->next = nullptr;
    frame->release();
}

void BaseSession::onAck(uint32_t ack)
{
    ASSERT_ON(m_loop);
    // Acks are cumulative: with 4, 5 and 6 queued, ack 5 removes 4 and 5. A repeated or older ack
    // removes nothing.
    while (m_head && m_head->id() <= ack)
        unlinkHead();
}

bool BaseSession::onFrameReceived(uint32_t id, uint32_t ack)
{
    ASSERT_ON(m_loop);
    // Applied before the duplicate test, so even an ignored frame can shorten the queue.
    BaseSession::onAck(ack);
    if (id <= m_lastInId) {
        LOG(Log::WRN, "XFL::BaseSession[%p] ignore incomming frame %u, last received %u", static_cast<void*>(this), id,
            m_lastInId);
        return false;
    }
    // A gap is logged but accepted: after 5, frame 8 is taken, and a 6 arriving later counts as a
    // duplicate.
    if (id != m_lastInId + 1)
        LOG(Log::PNC, "XFL::BaseSession[%p] expected incomming frame %u, received %u", static_cast<void*>(this),
            m_lastInId + 1, id);
    m_lastInId = id;
    return true;
}

void BaseSession::clearQueue()
{
    ASSERT_ON(m_loop);
    dropQueue();
}

void BaseSession::dropQueue()
{
    while (m_head)
        unlinkHead();
}

void BaseSession::reset()
{
    ASSERT_ON(m_loop);
    // The queue must be emptied along with the counters: numbering restarts at 1, and old frames
    // left in front would break the ascending order onAck relies on.
    detachConnection(nullptr);
    clearQueue();
    m_lastOutId = 0;
    m_lastInId = 0;
    m_queuedBytes = 0;
    m_queuedFrames = 0;
}

} // namespace XFL
