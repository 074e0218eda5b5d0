/*
 * A stream that moves bytes through memory, with its reads and writes run as handlers posted to
 * the io_context. Input from feed waits in pieces until pump copies it into the pending read and
 * completeRead passes it to the protocol. Output goes through the queue to writeDone, which feeds
 * the peer of a pair or, without one, collects it in m_written. Closing one end ends the other's
 * input once the bytes already fed are used up.
 */
#include "support/MemoryStream.h"

#include "ASIO/Post.h"
#include "ASIO/ThreadCheck.h"
#include "Exception.h"
#include "Log/Log.h"
#include "Utils/IBuffer.h"
#include "support/RunUntil.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstring>

namespace support {

MemoryStream::Ptr MemoryStream::create(boost::asio::io_context& io, Protocols::IProtocol* protocol, const char* name)
{
    return boost::make_shared<MemoryStream>(io, protocol, name);
}

std::pair<MemoryStream::Ptr, MemoryStream::Ptr> MemoryStream::createPair(boost::asio::io_context& io,
                                                                         Protocols::IProtocol* a,
                                                                         Protocols::IProtocol* b)
{
    Ptr first = create(io, a, "MemoryStreamA");
    Ptr second = create(io, b, "MemoryStreamB");
    first->m_peer = second;
    second->m_peer = first;
    return {first, second};
}

size_t MemoryStream::run(boost::asio::io_context& io)
{
    size_t total = 0;
    for (;;) {
        // A context that ran out of work is stopped and would run nothing more until restarted.
        // Passes repeat until one runs no handler, so work posted by either end has settled.
        io.restart();
        const size_t n = io.poll();
        if (n == 0)
            return total;
        total += n;
    }
}

MemoryStream::MemoryStream(boost::asio::io_context& io, Protocols::IProtocol* protocol, const char* name)
    : BaseIOStream(io, name, protocol)
{
}

MemoryStream::~MemoryStream() = default;

void MemoryStream::onLoop(boost::asio::io_context& io, const std::function<void()>& step)
{
    // On the context's own thread the step runs directly; from elsewhere it goes through runOn,
    // and a step that did not run raises instead of passing unnoticed.
    if (ASIO::onThreadOf(io)) {
        step();
        return;
    }
    if (!runOn(io, step))
        Exception::raise("MemoryStream::onLoop() - the step did not run");
}

void MemoryStream::connect()
{
    onLoop(getIOContext(), [this] {
        onConnected();
        // Sends what was queued before the connection, which sendBuffer holds back until then.
        startWrite();
    });
}

size_t MemoryStream::inputLeft() const noexcept
{
    size_t n = 0;
    for (const std::string& piece : m_input)
        n += piece.size();
    // The offset counts the used bytes of the front piece and returns to 0 when that piece is
    // removed, so the difference cannot go below zero.
    return n - m_inputOffset;
}

void MemoryStream::feed(std::string_view bytes)
{
    // An empty piece would count as waiting input and let a read of length zero complete.
    if (bytes.empty())
        return;
    m_input.emplace_back(bytes);
    schedule();
}

void MemoryStream::feedEnd()
{
    m_inputEnded = true;
    schedule();
}

void MemoryStream::failReadAt(unsigned n, ASIO::Error error)
{
    // The number is compared with m_reads, the reads completed so far, and a later call replaces
    // the earlier failure.
    m_readFailure.emplace(n, std::move(error));
}

void MemoryStream::failWriteAt(unsigned n, ASIO::Error error)
{
    m_writeFailure.emplace(n, std::move(error));
}

void MemoryStream::requestData(char* buffer, uint32_t length)
{
    if (m_pending)
        Exception::raise("%s[%p]::requestData(%u) while a read of %u bytes is pending", getName(),
                         static_cast<void*>(this), length, m_pending->length);
    m_pending = Read{buffer, length, 0};
    // Bytes pushed back earlier come first and count as filled, so a read in mode 1 may complete
    // without any new input.
    m_pending->filled = readPushedBack(buffer, length);
    schedule();
}

void MemoryStream::schedule()
{
    // One posted pump serves all calls made before it runs. Posting keeps feed and requestData
    // from re-entering the protocol, and the captured pointer keeps the stream alive until the
    // handler has run.
    if (m_pumpPosted)
        return;
    m_pumpPosted = true;
    ASIO::postTo(getIOContext(), [self = boost::static_pointer_cast<MemoryStream>(shared_from_this())] {
        self->pump();
    });
}

void MemoryStream::pump()
{
    m_pumpPosted = false;
    if (!m_pending)
        return;
    // Tested before any input is copied, so the failure wins over bytes already waiting.
    if (m_readFailure && m_readFailure->first == m_reads) {
        completeRead(m_readFailure->second);
        return;
    }
    Read& read = *m_pending;
    const bool exact = readMode != 1;
    // Read mode 1 takes from one piece only; mode 2 fills across pieces.
    while (!m_input.empty() && read.filled < read.length && (exact || read.filled == 0)) {
        const std::string& piece = m_input.front();
        const size_t n = std::min<size_t>(read.length - read.filled, piece.size() - m_inputOffset);
        std::memcpy(read.buffer + read.filled, piece.data() + m_inputOffset, n);
        read.filled += static_cast<uint32_t>(n);
        m_inputOffset += n;
        if (m_inputOffset == piece.size()) {
            m_input.pop_front();
            m_inputOffset = 0;
        }
    }
    // With pieces of 5 and 6 bytes, an exact read of 8 takes 5 and then 3, leaving 3 for the next
    // read; in mode 1 the same read completes with 5.
    const bool done = exact ? read.filled == read.length : read.filled > 0 || (read.length == 0 && !m_input.empty());
    if (done)
        completeRead(std::nullopt);
    else if (m_input.empty() && m_inputEnded)
        completeRead(ASIO::Error(boost::system::error_code(boost::asio::error::eof)));
}

void MemoryStream::completeRead(const std::optional<ASIO::Error>& failure)
{
    const Read read = *m_pending;
    // Reset before onData, because the protocol may request the next read from inside it, and
    // requestData raises while one is pending.
    m_pending.reset();
    ++m_reads;
    m_readIdleTicks = 0;
    if (m_state != CONNECTED)
        return;
    if (failure) {
        onIOError(READ, *failure);
        return;
    }
    char* position = read.buffer;
    size_t length = read.filled;
    bool more = false;
    // Exceptions from the protocol become read errors on this stream, so they do not escape
    // through the io_context into the code that runs it.
    try {
        more = onData(position, length);
    } catch (const Exception& e) {
        LOG(Log::FLT, "%s in %s::onDataReceived - %s", e.typeName(), getName(), e.what());
        onIOError(READ, ASIO::Error(e.what(), -1));
        return;
    } catch (const std::exception& e) {
        LOG(Log::FLT, "STD::EXCEPTION in %s::onDataReceived - %s", getName(), e.what());
        onIOError(READ, ASIO::Error(e.what(), -1));
        return;
    }
    // The protocol may have closed the stream within onData while still asking for more.
    if (more && m_state != CLOSED)
        requestData(position, static_cast<uint32_t>(length));
}

void MemoryStream::sendBuffer(Utils::IBuffer* buffer)
{
    if (m_state > CONNECTED) {
        LOG(Log::WRN, "%s[%p]::sendBuffer() ignore data for connection state %u", getName(), static_cast<void*>(this),
            m_state);
        buffer->release();
        return;
    }
    m_outputQueue.append(buffer);
    if (m_state == CONNECTED)
        startWrite();
}

void MemoryStream::startWrite()
{
    // One write is under way at a time; writeDone starts the next one while the queue still holds
    // data.
    if (m_writePosted || m_outputQueue.writing() || m_outputQueue.empty())
        return;
    m_writePosted = true;
    ASIO::postTo(getIOContext(), [self = boost::static_pointer_cast<MemoryStream>(shared_from_this())] {
        self->writeDone();
    });
}

void MemoryStream::writeDone()
{
    m_writePosted = false;
    // Flushing still writes, so output queued before that state gets out.
    if (m_state != CONNECTED && m_state != FLUSHING)
        return;
    m_outputQueue.pumpQueue();
    std::string bytes;
    for (const ASIO::OutputQueue::Piece& piece : m_outputQueue.sending())
        bytes.append(piece.data, piece.size);
    // The number is taken before counting, so failWriteAt compares with the writes before this
    // one. A failing write passes none of its bytes on.
    const unsigned index = m_writes++;
    m_writeIdleTicks = 0;
    if (m_writeFailure && m_writeFailure->first == index) {
        onIOError(WRITE, m_writeFailure->second);
        return;
    }
    if (MemoryStream::Ptr peer = m_peer.lock())
        peer->feed(bytes);
    else
        m_written += bytes;
    // A buffer marked CloseAfter closes the stream only once its bytes have been passed on.
    const uint32_t flags = m_outputQueue.iosWriteComplete();
    if (flags & ASIO::OutputQueue::CloseAfter)
        close();
    else if (m_outputQueue.empty())
        onAllBuffersWriten();
    else
        startWrite();
}

void MemoryStream::close()
{
    ASSERT_ON(getIOContext());
    // A second close does nothing, so the peer is told of the end once.
    if (m_state == CLOSED)
        return;
    m_pending.reset();
    m_outputQueue.clear();
    if (MemoryStream::Ptr peer = m_peer.lock())
        peer->feedEnd();
    BaseIOStream::close();
}

} // namespace support
