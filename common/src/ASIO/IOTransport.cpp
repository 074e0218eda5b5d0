/*
 * Joins an upper protocol to a lower stream: settings, errors and closing go down, and the lower
 * stream's notifications come back up. onConnected(lower) takes the reference to the lower stream,
 * and onConnectionClosed() or release() drops it; without it the calls fall back to a log line, a
 * fixed answer or IOStream's own handling. The transport also holds itself from construction until
 * release().
 */
#include "ASIO/IOTransport.h"

#include "ASIO/Error.h"
#include "ASIO/ThreadCheck.h"
#include "Exception.h"
#include "Log/Log.h"

namespace ASIO {

namespace {

const char* const kLost = "LOST_IO_TRANSPORT";

} // namespace

void IOTransport::SelfDeleter::operator()(IOTransport* t) const
{
    // When a derived constructor throws, the destructor below resets m_self while the object is
    // already being destroyed; deleting it here would destroy it twice.
    if (!t->m_destroying)
        delete t;
}

// Creating m_self here also makes shared_from_this() and keepAlive() work from now on, before any
// lower stream is attached.
IOTransport::IOTransport(boost::asio::io_context& ioContext, const char* name, Protocols::IProtocol* upper)
    : IOStream(name, upper), m_ioContext(ioContext), m_self(this, SelfDeleter())
{
}

IOTransport::~IOTransport()
{
    // Must come before m_self.reset(), because SelfDeleter reads the flag.
    m_destroying = true;
    // Still holding the lower stream means release() never ran (a derived
    // constructor threw): that stream must not release us again.
    if (m_lowerStream && m_lowerStream->protocol == static_cast<Protocols::IProtocol*>(this))
        m_lowerStream->protocol = nullptr;
    m_lowerStream.reset();
    m_self.reset();
}

const char* IOTransport::getCommandName(unsigned command)
{
    return IOStream::getCommandName(command);
}

IOStream* IOTransport::getBaseStream()
{
    // Goes down one layer per call: with two transports on a TCP connection, the upper one asks
    // the lower one, which asks the connection.
    return m_lowerStream ? m_lowerStream->getBaseStream() : this;
}

std::string IOTransport::getLocalAddress()
{
    ASSERT_ON(m_ioContext);
    return m_lowerStream ? m_lowerStream->getLocalAddress() : kLost;
}

std::string IOTransport::getRemoteAddress()
{
    ASSERT_ON(m_ioContext);
    return m_lowerStream ? m_lowerStream->getRemoteAddress() : kLost;
}

void IOTransport::setIOTimeOut(unsigned seconds, unsigned checks)
{
    ASSERT_ON(m_ioContext);
    if (m_lowerStream)
        m_lowerStream->setIOTimeOut(seconds, checks);
    else
        LOG(Log::PNC, "%s::setIOTimeOut(%u, %u) - stream not defined for this transport", getName(), seconds, checks);
}

unsigned IOTransport::getIOTimeOutSec()
{
    ASSERT_ON(m_ioContext);
    if (m_lowerStream)
        return m_lowerStream->getIOTimeOutSec();
    LOG(Log::PNC, "%s::getIOTimeOutSec() - stream not defined for this transport", getName());
    return 0;
}

void IOTransport::setNoDelay(bool on)
{
    ASSERT_ON(m_ioContext);
    if (m_lowerStream)
        m_lowerStream->setNoDelay(on);
    else
        LOG(Log::PNC, "%s::setNoDelay() - stream not defined for this transport", getName());
}

void IOTransport::setSysSNDBuf(int bytes)
{
    ASSERT_ON(m_ioContext);
    if (m_lowerStream)
        m_lowerStream->setSysSNDBuf(bytes);
    else
        LOG(Log::PNC, "%s::setSysSNDBuf(%i) - stream not defined for this transport", getName(), bytes);
}

unsigned IOTransport::getSysSNDBuf()
{
    ASSERT_ON(m_ioContext);
    if (m_lowerStream)
        return m_lowerStream->getSysSNDBuf();
    LOG(Log::PNC, "%s::getSysSNDBuf() - stream not defined for this transport", getName());
    return 0;
}

void IOTransport::setSysRCVBuf(int bytes)
{
    ASSERT_ON(m_ioContext);
    if (m_lowerStream)
        m_lowerStream->setSysRCVBuf(bytes);
    else
        LOG(Log::PNC, "%s::setSysRCVBuf(%i) - stream not defined for this transport", getName(), bytes);
}

unsigned IOTransport::getSysRCVBuf()
{
    ASSERT_ON(m_ioContext);
    if (m_lowerStream)
        return m_lowerStream->getSysRCVBuf();
    LOG(Log::PNC, "%s::getSysRCVBuf() - stream not defined for this transport", getName());
    return 0;
}

bool IOTransport::isOutputEmpty()
{
    ASSERT_ON(m_ioContext);
    // Without a lower stream the answer is false, so flushAndClose() does not close at once then.
    return m_lowerStream && m_lowerStream->isOutputEmpty();
}

unsigned IOTransport::getOutputBuffers()
{
    ASSERT_ON(m_ioContext);
    return m_lowerStream ? m_lowerStream->getOutputBuffers() : 0;
}

unsigned IOTransport::getOutputBytes()
{
    ASSERT_ON(m_ioContext);
    return m_lowerStream ? m_lowerStream->getOutputBytes() : 0;
}

void IOTransport::returnData(const char* bytes, uint32_t length)
{
    ASSERT_ON(m_ioContext);
    LOG(Log::PNC, "IOTransport::returnData(%p, %u) - not supported", static_cast<const void*>(bytes), length);
    Exception::raise("IOTransport::returnData(%p, %u) - not supported", static_cast<const void*>(bytes), length);
}

void IOTransport::onProtocolError(unsigned command, const Error& error)
{
    ASSERT_ON(m_ioContext);
    // The local copy keeps the lower stream alive through its own error handling: that reports to
    // onError() here, then closes, and the close resets m_lowerStream before the call returns.
    if (const boost::shared_ptr<IOStream> lower = m_lowerStream)
        lower->onProtocolError(command, error);
    else
        IOStream::onProtocolError(command, error);
}

void IOTransport::onIOError(unsigned command, const Error& error)
{
    ASSERT_ON(m_ioContext);
    if (const boost::shared_ptr<IOStream> lower = m_lowerStream)
        lower->onIOError(command, error);
    else
        IOStream::onIOError(command, error);
}

void IOTransport::close()
{
    ASSERT_ON(m_ioContext);
    // Copied because closing the lower stream comes back through onConnectionClosed(), which
    // resets m_lowerStream, while its state is still read below.
    const boost::shared_ptr<IOStream> lower = m_lowerStream;
    if (!lower) {
        IOStream::close();
        return;
    }
    lower->close();
    // A lower stream that was already closed does not tell us again.
    if (m_state != CLOSED && lower->getState() == CLOSED)
        onConnectionClosed(lower.get());
}

boost::asio::io_context& IOTransport::getIOContext()
{
    return m_ioContext;
}

IOStream* IOTransport::getTopStream(IOStream*)
{
    // Asks this transport's own upper protocol, so the search climbs layer by layer from the lower
    // stream to the top.
    return getTopStream();
}

void IOTransport::onConnected(IOStream* lower)
{
    ASSERT_ON(m_ioContext);
    Protocols::IProtocol::onConnected(lower);
    // From here the two hold each other: the lower stream owns this transport as its protocol, and
    // this reference holds the lower stream. The close notification or release() breaks the ring;
    // otherwise neither would be destroyed. m_state is left alone, so the later
    // IOStream::onConnected() is not ignored.
    m_lowerStream = lower->shared_from_this();
}

bool IOTransport::onIdle(unsigned readTicksLeft, unsigned writeTicksLeft)
{
    ASSERT_ON(m_ioContext);
    // During the opening exchange the state is below 2 and the upper protocol has not been told of
    // a connection, so it is not asked.
    if (m_state == CONNECTED || m_state == FLUSHING)
        return IOStream::onIdle(readTicksLeft, writeTicksLeft);
    return false;
}

// Output drained during the opening exchange, before state 2, stops here: it was the transport's
// own, and IOStream's handler would log it as a wrong state.
void IOTransport::onAllBuffersWriten(IOStream*)
{
    ASSERT_ON(m_ioContext);
    // A flushing transport waits for exactly this to close.
    if (m_state == CONNECTED || m_state == FLUSHING)
        IOStream::onAllBuffersWriten();
}

void IOTransport::onError(IOStream* lower, unsigned command, const Error& error)
{
    ASSERT_ON(m_ioContext);
    // Only the report is passed on. The lower stream closes itself after this call, and that
    // brings onConnectionClosed().
    if (protocol)
        protocol->onError(this, command, error);
    else
        Protocols::IProtocol::onError(lower, command, error);
}

void IOTransport::onConnectionClosed(IOStream* lower)
{
    ASSERT_ON(m_ioContext);
    // Both ends of this call outlive it, whatever the upper protocol does in
    // its close handler.
    const boost::shared_ptr<IOStream> keepLower = m_lowerStream ? m_lowerStream : lower->weak_from_this().lock();
    const boost::shared_ptr<IOStream> keepSelf = weak_from_this().lock();
    stream = nullptr;
    // Named in full because the virtual close() would go to the lower stream again; this one sets
    // state 5 here and tells the upper protocol.
    IOStream::close();
    // Reset last, so the upper protocol's close handler can still ask for the addresses, which
    // come from the lower stream.
    m_lowerStream.reset();
}

void IOTransport::release()
{
    // Our hold on ourselves goes last, when this call returns (it may destroy
    // the transport). Dropping the lower stream may destroy it, and its
    // destructor may call release() again; that call finds nothing to do.
    const boost::shared_ptr<IOTransport> self = std::move(m_self);
    // Already empty after a normal close; it still matters when an owner takes the protocol away
    // and releases it while the lower stream is open.
    m_lowerStream.reset();
}

} // namespace ASIO
