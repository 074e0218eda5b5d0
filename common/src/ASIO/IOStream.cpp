/*
 * Carries a stream's events to its protocol and back, leaving the socket work to the concrete
 * stream. Connects, reads, drained output and idle ticks pass through here, and m_state decides
 * which of them the protocol hears. The close paths, whether direct, posted, after a flush or
 * after an error, meet in close(), which moves to state 5 before the protocol is told. Bytes given
 * back wait in one buffer until readPushedBack() has served them.
 */
#include "ASIO/IOStream.h"

#include "ASIO/Error.h"
#include "ASIO/Post.h"
#include "ASIO/ThreadCheck.h"
#include "Exception.h"
#include "Log/Log.h"
#include "Protocols/IProtocol.h"
#include "Utils/StrBuffer.h"
#include "Utils/functions.h"

#include <boost/asio/io_context.hpp>
#include <boost/exception/diagnostic_information.hpp>

#include <atomic>
#include <cstring>

namespace ASIO {

namespace {

// Atomic because streams of several loops may be constructed at once. The first stream gets serial
// 1, and the serial tells apart two streams that used the same address in the log.
std::atomic<uint64_t> g_serials{0};

std::string streamPrefix(const char* name, const void* stream)
{
    std::string who;
    Utils::appendFormat(who, "%s[%p]", name, stream);
    return who;
}

} // namespace

IOStream::IOStream(const char* name, Protocols::IProtocol* proto)
    : protocol(proto), m_serial(g_serials.fetch_add(1) + 1), m_name(name)
{
    LOG(Log::MA1, "%s[%p:%lu]::IOStream()", m_name, static_cast<void*>(this), static_cast<unsigned long>(m_serial));
}

IOStream::~IOStream()
{
    LOG(Log::MA1, "%s[%p:%lu]::~IOStream()", m_name, static_cast<void*>(this), static_cast<unsigned long>(m_serial));
    if (protocol) {
        Protocols::IProtocol* p = protocol;
        // The field is cleared before release(), so code that reaches this stream from there finds
        // no protocol to release again.
        protocol = nullptr;
        p->release();
    }
    if (m_pushedBack)
        m_pushedBack->release();
}

boost::shared_ptr<IOStream> IOStream::keepAlive() noexcept
{
    // lock() gives an empty pointer where shared_from_this() would throw, which this noexcept
    // method relies on.
    return weak_from_this().lock();
}

void IOStream::onConnected()
{
    ASSERT_ON(getIOContext());
    // The comparison also covers states 3 to 5, so a late connect cannot revive a stream that is
    // flushing or closing.
    if (m_state >= CONNECTED) {
        LOG(Log::FLT, "%s[%p] Ignore onConnected in state %u", m_name, static_cast<void*>(this), m_state);
        return;
    }
    // The state changes before the call: the protocol may close the stream inside onConnected, and
    // setting 2 afterwards would overwrite that.
    m_state = CONNECTED;
    if (protocol)
        protocol->onConnected(this);
}

bool IOStream::onData(char*& position, size_t& length)
{
    ASSERT_ON(getIOContext());
    switch (m_state) {
    case CONNECTED:
        return protocol != nullptr && protocol->onDataReceived(this, position, length);
    case FLUSHING:
        LOG(Log::WRN, "%s[%p] Ignore data on flushing state", m_name, static_cast<void*>(this));
        return false;
    default:
        LOG(Log::PNC, "%s[%p] Ignore data on state %u", m_name, static_cast<void*>(this), m_state);
        return false;
    }
}

void IOStream::onAllBuffersWriten()
{
    ASSERT_ON(getIOContext());
    // Second half of flushAndClose(): it left the stream in state 3, and the drained queue now
    // completes the close.
    if (m_state == FLUSHING)
        close();
    else if (m_state == CONNECTED) {
        if (protocol)
            protocol->onAllBuffersWriten(this);
    } else
        LOG(Log::PNC, "%s[%p]::onAllBuffersWriten connection state is %u", m_name, static_cast<void*>(this), m_state);
}

bool IOStream::onIdle(unsigned readTicksLeft, unsigned writeTicksLeft)
{
    ASSERT_ON(getIOContext());
    if (protocol && protocol->stream)
        return protocol->onIdle(readTicksLeft, writeTicksLeft);
    return false;
}

void IOStream::onClosed()
{
    ASSERT_ON(getIOContext());
    LOG(Log::EVT, "%s[%p] closed", m_name, static_cast<void*>(this));
    if (protocol)
        protocol->onConnectionClosed(this);
}

const char* IOStream::getCommandName(unsigned command)
{
    if (command == READ)
        return "READ";
    if (command == WRITE)
        return "WRITE";
    // A null name from the protocol falls through to "UNKNOWN", so callers can print the result
    // unchecked.
    const char* name = protocol ? protocol->getCommandName(command) : nullptr;
    return name ? name : "UNKNOWN";
}

IOStream* IOStream::getBaseStream()
{
    return this;
}

IOStream* IOStream::getTopStream()
{
    return protocol ? protocol->getTopStream(this) : this;
}

void IOStream::returnData(const char* bytes, uint32_t length)
{
    ASSERT_ON(getIOContext());
    if (length == 0)
        return;
    // Bytes given back while earlier ones still wait go behind them; m_pushedOffset stays, as it
    // marks what was already read.
    if (m_pushedBack)
        m_pushedBack->append(bytes, length);
    else {
        m_pushedBack = new Utils::Buffer(length, bytes, 0);
        m_pushedOffset = 0;
    }
}

uint32_t IOStream::readPushedBack(char* destination, uint32_t length)
{
    if (!m_pushedBack)
        return 0;
    // With 10 bytes given back, a request for 4 copies 4 and moves the offset to 4; a request for
    // 20 then finds 6 left, copies 6 and frees the buffer.
    const uint32_t left = m_pushedBack->size() - m_pushedOffset;
    const uint32_t count = length < left ? length : left;
    if (count > 0)
        std::memcpy(destination, m_pushedBack->data() + m_pushedOffset, count);
    m_pushedOffset += count;
    if (m_pushedOffset >= m_pushedBack->size()) {
        m_pushedBack->release();
        m_pushedBack = nullptr;
        m_pushedOffset = 0;
    }
    return count;
}

Utils::IMutableBuffer* IOStream::newBuffer(uint32_t size, uint32_t flags)
{
    return new Utils::Buffer(size, nullptr, static_cast<int32_t>(flags));
}

void IOStream::sendData(const void* bytes, uint32_t length, uint32_t flags)
{
    ASSERT_ON(getIOContext());
    Utils::IMutableBuffer* buffer = newBuffer(length, flags);
    // memcpy must not get a null pointer even for zero bytes. Unlike sendString(), an empty send
    // still hands a buffer to sendBuffer().
    if (length > 0)
        std::memcpy(buffer->data(), bytes, length);
    sendBuffer(buffer);
}

void IOStream::sendString(std::string& text)
{
    ASSERT_ON(getIOContext());
    if (text.empty())
        return;
    auto* buffer = new Utils::StrBuffer(std::move(text));
    text.clear(); // a moved-from string is only "valid"; callers rely on empty
    sendBuffer(buffer);
}

void IOStream::onProtocolError(unsigned command, const Error& error)
{
    ASSERT_ON(getIOContext());
    if (m_state == CLOSED) {
        // The protocol already heard of the close; a second report would make
        // it handle one failure twice.
        LOG(Log::DBG, "%s[%p] protocol error on closed stream: %s", m_name, static_cast<void*>(this),
            error.message().c_str());
        return;
    }
    reportAndClose(command, error, "Protocol error handler", false);
}

void IOStream::onIOError(unsigned command, const Error& error)
{
    ASSERT_ON(getIOContext());
    if (m_state == CLOSED) {
        LOG(Log::DBG, "%s[%p] IO error on closed stream: %s", m_name, static_cast<void*>(this),
            error.message().c_str());
        return;
    }
    reportAndClose(command, error, "IO Error handler", true);
}

void IOStream::reportAndClose(unsigned command, const Error& error, const char* handler, bool printAddress)
{
    // The protocol's onError may drop the owner's last reference, and close() below still needs
    // the stream.
    const boost::shared_ptr<IOStream> self = keepAlive();
    // Whatever the handler throws is logged and goes no further, so the close below runs in each
    // case.
    try {
        if (protocol)
            protocol->onError(this, command, error);
        else if (printAddress)
            error.print(streamPrefix(m_name, this).c_str(), getCommandName(command));
        else
            error.print(m_name, getCommandName(command));
    } catch (const boost::exception& e) {
        LOG(Log::FLT, "Boost exception in %s: %s", handler, boost::diagnostic_information(e).c_str());
    } catch (const std::exception& e) {
        LOG(Log::FLT, "Exception in %s: %s", handler, e.what());
    } catch (...) {
        LOG(Log::FLT, "Exception in %s: UNKNOWN", handler);
    }
    // Does nothing when the handler has already closed the stream.
    close();
}

void IOStream::close()
{
    ASSERT_ON(getIOContext());
    if (m_state == CLOSED)
        return;
    // The protocol's close handler may drop the owner's last reference; the
    // stream (and with it the protocol) must outlive that call.
    const boost::shared_ptr<IOStream> self = keepAlive();
    // Set before the notification, so a close() made from the protocol's close handler returns at
    // the check above and the protocol is not told twice.
    m_state = CLOSED;
    onClosed();
}

void IOStream::postClose(bool markClosing)
{
    ASSERT_ON(getIOContext());
    if (m_state == CLOSED) {
        LOG(Log::DBG, "%s[%p]::postClose() ignored, connection state is %u", m_name, static_cast<void*>(this),
            m_state);
        return;
    }
    // Unlike keepAlive(), this throws when no shared_ptr owns the stream: the posted step needs a
    // real reference to outlive this call.
    boost::shared_ptr<IOStream> self = shared_from_this();
    // State 4 does not stop the posted close, since close() returns early only in state 5. Should
    // another close run first, the posted one finds state 5 and does nothing.
    if (markClosing)
        m_state = CLOSING;
    ASIO::postTo(getIOContext(), [self = std::move(self)] { self->close(); });
}

void IOStream::flushAndClose()
{
    ASSERT_ON(getIOContext());
    // The queue is checked before the state, so with nothing queued even an unconnected stream
    // closes. With 300 bytes queued in state 2 the stream goes to 3 and onAllBuffersWriten()
    // closes it later; in other states the call only logs.
    if (isOutputEmpty())
        close();
    else if (m_state == CONNECTED)
        m_state = FLUSHING;
    else
        LOG(Log::DBG, "%s[%p]::flushAndClose connection state is %u", m_name, static_cast<void*>(this), m_state);
}

void IOStream::flushAndPostClose()
{
    ASSERT_ON(getIOContext());
    if (isOutputEmpty())
        postClose(true);
    else if (m_state == CONNECTED)
        m_state = FLUSHING;
    else
        LOG(Log::DBG, "%s[%p]::flushAndPostClose connection state is %u", m_name, static_cast<void*>(this),
            m_state);
}

void IOStream::postFlushAndClose()
{
    ASSERT_ON(getIOContext());
    // The queue is examined when the step runs, not now, so output queued in the meantime is still
    // flushed first.
    ASIO::postTo(getIOContext(), [self = shared_from_this()] { self->flushAndClose(); });
}

} // namespace ASIO
