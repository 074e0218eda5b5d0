/*
 * Runs one TCP stream as two independent cycles on the loop thread, one for reading and one for
 * writing. A read goes from requestData through its completion to the protocol's onData, whose
 * result decides whether and where the next read lands. A write takes a batch from the output
 * queue, and its completion either starts the next batch, reports that everything is written or
 * closes. Both completions check the stream state first, so that results arriving after a close
 * have no effect, and both turn exceptions from the layers above into IO errors. Completion
 * handlers hold a shared reference, which is why starting a read or write needs a stream already
 * owned by a shared_ptr.
 */
#include "ASIO/Connection.h"

#include "ASIO/ConnectionSocket.h"
#include "ASIO/Error.h"
#include "ASIO/Post.h"
#include "ASIO/ThreadCheck.h"
#include "Exception.h"
#include "Log/Log.h"
#include "Utils/IBuffer.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/exception/diagnostic_information.hpp>

#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace ASIO {

// Atomic because connections on different loop threads are created and destroyed at the same time.
std::atomic<int32_t> Connection::s_inUse{0};

namespace {

using boost::asio::ip::tcp;

// A view of the gather list: cheap to copy into the composed write, which
// keeps its own copy of the buffer sequence for the whole operation.
struct GatherView
{
    // These point into Impl::gather, so that vector must not change until the write using the view
    // has completed.
    const boost::asio::const_buffer* first;
    const boost::asio::const_buffer* last;
    const boost::asio::const_buffer* begin() const { return first; }
    const boost::asio::const_buffer* end() const { return last; }
};

std::string endpointText(const tcp::endpoint& ep)
{
    const boost::asio::ip::address address = ep.address();
    std::string text = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return text + ":" + std::to_string(ep.port());
}

// The error a completion reports for an exception that left it; the log line
// is written here. `what` names the completion in the log line.
template <class Run>
std::optional<Error> guarded(const char* streamName, const char* what, const char* boostTag, Run run)
{
    // The first matching handler wins, so the order goes from the most specific type to the least.
    // An exception deriving from both boost::exception and std::exception is caught by the former
    // and keeps its full diagnostic text. An empty result means that run returned normally.
    try {
        run();
        return std::nullopt;
    } catch (const Exception& e) {
        LOG(Log::FLT, "%s in %s::%s - %s", e.typeName(), streamName, what, e.what());
        return Error(e.what(), -1);
    } catch (const boost::exception& e) {
        const std::string text = boost::diagnostic_information(e);
        LOG(Log::FLT, "%s in %s::%s - %s", boostTag, streamName, what, text.c_str());
        return Error(text.c_str(), -1);
    } catch (const std::exception& e) {
        LOG(Log::FLT, "STD::EXCEPTION in %s::%s - %s", streamName, what, e.what());
        return Error(e.what(), -1);
    } catch (...) {
        LOG(Log::FLT, "STD::EXCEPTION in %s::%s - UNKNOWN", streamName, what);
        return Error("UNKNOWN", -1);
    }
}

} // namespace

struct Connection::Impl
{
    explicit Impl(boost::asio::io_context& io) : socket(io) {}
    Socket socket;
    // Rebuilt for every write from the output queue's pieces; its storage is
    // reused, so a write allocates nothing here.
    std::vector<boost::asio::const_buffer> gather;
    // Changed only by holdReading; requestData parks reads while it is set, and onIdle then
    // reports the stream as alive.
    bool readHeld = false;
    // The read requested while reading is held; buffer null when none.
    char* heldBuffer = nullptr;
    uint32_t heldLength = 0;
};

Connection::Connection(boost::asio::io_context& ioContext, Protocols::IProtocol* protocol, const char* name)
    : BaseIOStream(ioContext, name, protocol), m_impl(std::make_unique<Impl>(ioContext))
{
    // Counted only once the base and Impl are built: a constructor that throws earlier gets no
    // destructor call, so the count stays balanced.
    s_inUse.fetch_add(1);
}

Connection::~Connection()
{
    s_inUse.fetch_sub(1);
    // The overload with an error code is used because an exception must not leave a destructor.
    if (m_impl->socket.is_open()) {
        boost::system::error_code ignored;
        m_impl->socket.close(ignored);
    }
}

Connection::Socket& Connection::socket() noexcept
{
    return m_impl->socket;
}

// Endpoints and options ----------------------------------------------------

std::string Connection::getLocalAddress()
{
    ASSERT_ON(getIOContext());
    return endpointText(m_impl->socket.local_endpoint());
}

std::string Connection::getRemoteAddress()
{
    ASSERT_ON(getIOContext());
    return endpointText(m_impl->socket.remote_endpoint());
}

// Uses the error code form, unlike the buffer size setters, so a refused option cannot break off
// the write cycle that calls this from startWrite and iosWriteComplete.
void Connection::setNoDelay(bool on)
{
    ASSERT_ON(getIOContext());
    boost::system::error_code ec;
    m_impl->socket.set_option(tcp::no_delay(on), ec);
    if (ec)
        LOG(Log::FLT, "%s::setNoDetaly() - set option fail: %s", getName(), ec.message().c_str());
}

void Connection::setSysSNDBuf(int bytes)
{
    ASSERT_ON(getIOContext());
    m_impl->socket.set_option(boost::asio::socket_base::send_buffer_size(bytes));
}

// On Linux, setting 65536 within the system's limit makes the kernel report 131072, and this
// returns 65536 again.
unsigned Connection::getSysSNDBuf()
{
    ASSERT_ON(getIOContext());
    boost::asio::socket_base::send_buffer_size option;
    m_impl->socket.get_option(option);
    return static_cast<unsigned>(option.value()) / 2;
}

void Connection::setSysRCVBuf(int bytes)
{
    ASSERT_ON(getIOContext());
    m_impl->socket.set_option(boost::asio::socket_base::receive_buffer_size(bytes));
}

unsigned Connection::getSysRCVBuf()
{
    ASSERT_ON(getIOContext());
    boost::asio::socket_base::receive_buffer_size option;
    m_impl->socket.get_option(option);
    return static_cast<unsigned>(option.value()) / 2;
}

uint32_t Connection::getRemoteIPv4()
{
    ASSERT_ON(getIOContext());
    return m_impl->socket.remote_endpoint().address().to_v4().to_uint();
}

uint16_t Connection::getRemotePort()
{
    ASSERT_ON(getIOContext());
    return m_impl->socket.remote_endpoint().port();
}

uint32_t Connection::getLocalIPv4()
{
    ASSERT_ON(getIOContext());
    return m_impl->socket.local_endpoint().address().to_v4().to_uint();
}

uint16_t Connection::getLocalPort()
{
    ASSERT_ON(getIOContext());
    return m_impl->socket.local_endpoint().port();
}

bool Connection::isLocalIPv6()
{
    ASSERT_ON(getIOContext());
    return m_impl->socket.local_endpoint().address().is_v6();
}

// The bytes are in network order: ::1 gives fifteen zero bytes followed by a 1.
std::array<uint8_t, 16> Connection::getLocalIPv6()
{
    ASSERT_ON(getIOContext());
    const auto bytes = m_impl->socket.local_endpoint().address().to_v6().to_bytes();
    std::array<uint8_t, 16> out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

std::array<uint8_t, 16> Connection::getRemoteIPv6()
{
    ASSERT_ON(getIOContext());
    const auto bytes = m_impl->socket.remote_endpoint().address().to_v6().to_bytes();
    std::array<uint8_t, 16> out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

// Reading ------------------------------------------------------------------

void Connection::holdReading(bool held)
{
    ASSERT_ON(getIOContext());
    // Repeating the current setting does nothing, so a second resume cannot start another read.
    if (held == m_impl->readHeld)
        return;
    m_impl->readHeld = held;
    LOG(Log::DBG, "%s[%p] reading %s", getName(), static_cast<void*>(this), held ? "held" : "resumed");
    // A read already under way when the hold begins is not cancelled; its data still reaches
    // onData, and only the following request is parked. If the hold ends before that, there is
    // nothing to restart here.
    if (held || m_impl->heldBuffer == nullptr)
        return;
    // The slot is emptied before the request goes out, so the same read is not started again by a
    // later resume. On a stream that is no longer connected the parked read is dropped.
    char* const buffer = std::exchange(m_impl->heldBuffer, nullptr);
    if (m_state == CONNECTED)
        requestData(buffer, m_impl->heldLength);
}

bool Connection::onIdle(unsigned readTicksLeft, unsigned writeTicksLeft)
{
    ASSERT_ON(getIOContext());
    // The base is asked even while reading is held, so the protocol still gets its idle call; only
    // a negative answer is overruled.
    const bool alive = BaseIOStream::onIdle(readTicksLeft, writeTicksLeft);
    return alive || m_impl->readHeld;
}

// Serves a request from the first source that applies: the hold slot, bytes pushed back earlier,
// then the socket. The buffer has to stay valid until the completion, since the operations write
// straight into it.
void Connection::requestData(char* buffer, uint32_t length)
{
    ASSERT_ON(getIOContext());
    // There is one slot, so a second request during the same hold replaces the first; the read
    // cycle keeps one request outstanding at a time.
    if (m_impl->readHeld) {
        m_impl->heldBuffer = buffer;
        m_impl->heldLength = length;
        return;
    }
    auto self = boost::static_pointer_cast<Connection>(shared_from_this());
    const uint32_t served = readPushedBack(buffer, length);
    if (served > 0) {
        LOG(Log::IO2, "%s[%p]::requestData re-read %u returned bytes ...", getName(), static_cast<void*>(this),
            served);
        // Read mode 1 is content with whatever is there: with 100 bytes wanted and 40 pushed back,
        // it completes with 40 and leaves the socket alone. Any other mode completes here only if
        // all 100 were served.
        if (served == length || readMode == 1) {
            // Posted, not called: the protocol must not re-enter itself.
            ASIO::postTo(getIOContext(), [self = std::move(self), buffer, served] {
                self->onReadComplete(buffer, boost::system::error_code(), served);
            });
            return;
        }
        LOG(Log::PNC, "Connection::requestData() - untested CASE");
        // An exact read: the rest lands after the served bytes and the
        // completion reports the whole requested span, as every exact read does.
        boost::asio::async_read(
            m_impl->socket, boost::asio::buffer(buffer + served, length - served),
            [self = std::move(self), buffer, served](const boost::system::error_code& ec, size_t n) {
                self->onReadComplete(buffer, ec, served + n);
            });
        return;
    }
    auto done = [self = std::move(self), buffer](const boost::system::error_code& ec, size_t n) {
        self->onReadComplete(buffer, ec, n);
    };
    // The zero length case needs a wait of its own, because async_read_some with an empty buffer
    // completes at once whether or not data has arrived.
    if (readMode == 1 && length > 0)
        m_impl->socket.async_read_some(boost::asio::buffer(buffer, length), std::move(done));
    else if (readMode == 1)
        m_impl->socket.async_wait(tcp::socket::wait_read,
                                  [done = std::move(done)](const boost::system::error_code& ec) { done(ec, 0); });
    else
        boost::asio::async_read(m_impl->socket, boost::asio::buffer(buffer, length), std::move(done));
}

void Connection::onReadComplete(char* buffer, const boost::system::error_code& error, size_t bytes)
{
    ASSERT_ON(getIOContext());
    m_readIdleTicks = 0;
    // This also ends the read cycle when the stream has left CONNECTED in order to flush: the
    // bytes are dropped and no new read is requested.
    if (m_state != CONNECTED)
        return;
    // The peer closing its side arrives here too, as an end-of-file error. Bytes an exact read
    // collected before the failure are not passed to onData.
    if (error) {
        onIOError(READ, Error(error));
        return;
    }
    std::optional<Error> failure = guarded(getName(), "onDataReceived", "STD::EXCEPTION", [&] {
        // Both start out describing the bytes just received; after onData they describe the next
        // read.
        char* position = buffer;
        size_t length = bytes;
        // onData may have closed the stream itself, so the socket is checked before another read
        // is started on it.
        if (!onData(position, length) || !m_impl->socket.is_open())
            return;
        // The cast below would cut a larger value short, 4294967296 becoming 0. The exception
        // raised is caught by guarded and ends up as a READ error.
        if (length > std::numeric_limits<uint32_t>::max())
            Exception::raise("read of %zu bytes requested", length);
        requestData(position, static_cast<uint32_t>(length));
    });
    if (failure)
        onIOError(READ, *failure);
}

// Writing ------------------------------------------------------------------

void Connection::sendBuffer(Utils::IBuffer* buffer)
{
    ASSERT_ON(getIOContext());
    if (!buffer)
        return;
    switch (m_state) {
    case CONNECTED: {
        const uint32_t limit = getSendQueueLimit();
        // The limit is compared with what is already queued, not with the new total. With a limit
        // of 1000 and 999 bytes queued, a 5000 byte buffer is still accepted; the next one is
        // discarded and the stream closed.
        if (limit != 0 && m_outputQueue.bytes() >= limit) {
            LOG(Log::FLT, "%s[%p] send queue overflow (have %u limit %u)", getName(), static_cast<void*>(this),
                m_outputQueue.bytes(), limit);
            buffer->discard();
            postClose(true);
            return;
        }
        // Only the append that finds the queue empty starts a write. Otherwise a write is under
        // way and iosWriteComplete picks up the rest; two overlapping async_write calls on one
        // socket could interleave their bytes.
        const bool wasEmpty = m_outputQueue.empty();
        m_outputQueue.append(buffer);
        if (wasEmpty)
            startWrite();
        return;
    }
    case NEW:
    case CONNECTING:
        m_outputQueue.append(buffer);
        return;
    default:
        // FLUSHING lands here as well: output queued earlier is still written, but new buffers are
        // refused.
        LOG(Log::WRN, "%s[%p]::sendBuffer() ignore data for connection state %u", getName(),
            static_cast<void*>(this), m_state);
        buffer->discard();
        return;
    }
}

bool Connection::startWrite()
{
    ASSERT_ON(getIOContext());
    // The comparison depends on the numeric order of the states. iosWriteComplete calls this while
    // FLUSHING too, so that state must stay below CLOSING for a flush to continue.
    if (m_outputQueue.empty() || m_state >= CLOSING)
        return false;
    if (m_outputQueue.writing()) {
        (void)m_outputQueue.pumpQueue(); // logs the broken precondition, changes nothing
        return true;
    }
    // TCP_NODELAY is set before the batch is handed to the socket so that it affects this write;
    // iosWriteComplete switches it off when the finished batch carries the flag.
    const uint32_t flags = m_outputQueue.pumpQueue();
    if (flags & OutputQueue::NoDelay)
        setNoDelay(true);
    auto self = boost::static_pointer_cast<Connection>(shared_from_this());
    auto done = [self = std::move(self)](const boost::system::error_code& ec, size_t n) {
        self->iosWriteComplete(ec, n);
    };
    const std::vector<OutputQueue::Piece>& pieces = m_outputQueue.sending();
    if (pieces.size() == 1) {
        // The common case of one buffer: a plain send, without the gather
        // list's bookkeeping.
        boost::asio::async_write(m_impl->socket, boost::asio::const_buffer(pieces[0].data, pieces[0].size),
                                 std::move(done));
        return true;
    }
    // Reusing the vector is possible because the check of writing() above keeps this point from
    // being reached while an earlier write still refers to it.
    std::vector<boost::asio::const_buffer>& gather = m_impl->gather;
    gather.clear();
    for (const OutputQueue::Piece& piece : pieces)
        gather.emplace_back(piece.data, piece.size);
    boost::asio::async_write(m_impl->socket, GatherView{gather.data(), gather.data() + gather.size()},
                             std::move(done));
    return true;
}

void Connection::iosWriteComplete(const boost::system::error_code& error, size_t bytes)
{
    ASSERT_ON(getIOContext());
    m_writeIdleTicks = 0;
    // FLUSHING is let through, unlike in onReadComplete, because the remaining output has to go
    // out in that state.
    if (m_state != CONNECTED && m_state != FLUSHING)
        return;
    if (error) {
        onIOError(WRITE, Error(error));
        return;
    }
    std::optional<Error> failure = guarded(getName(), "iosWriteComplete", "BOOST::EXCEPTION", [&] {
        const uint32_t flags = m_outputQueue.iosWriteComplete();
        if (flags & OutputQueue::NoDelay)
            setNoDelay(false);
        // Tested first: a batch marked CloseAfter ends the stream even if more is queued, and
        // close() drops that remainder without onAllBuffersWriten being called.
        if (flags & OutputQueue::CloseAfter)
            close();
        else if (m_outputQueue.empty())
            onAllBuffersWriten();
        else
            startWrite();
    });
    if (failure)
        onIOError(WRITE, *failure);
}

// Life cycle ---------------------------------------------------------------

void Connection::onSocketConnected()
{
    ASSERT_ON(getIOContext());
    if (m_state == CLOSING)
        return; // the posted close follows and closes the socket
    if (m_state == CLOSED) {
        // A connect that completed after close: the socket must not live on.
        boost::system::error_code ignored;
        m_impl->socket.close(ignored);
        return;
    }
    resetIOTimer();
    startIOTimer(true);
    // Queued output starts before onConnected, so it precedes whatever the protocol sends from
    // there; those buffers join a queue that is not empty and start no second write.
    if (!m_outputQueue.empty()) {
        LOG(Log::IO1, "%s[%p] connected start sending pending data now ...", getName(), static_cast<void*>(this));
        startWrite();
    }
    onConnected();
}

void Connection::close()
{
    ASSERT_ON(getIOContext());
    // The socket goes first, which cancels the pending operations before the queue they may be
    // sending from is cleared. A repeated close finds it shut and skips this step.
    if (m_impl->socket.is_open()) {
        boost::system::error_code ec;
        m_impl->socket.close(ec);
        if (ec)
            LOG(Log::PNC, "%s[%p]::close - %s", getName(), static_cast<void*>(this), ec.message().c_str());
    }
    // Nothing writes from the queue any more; a closed stream sends nothing.
    m_outputQueue.clear();
    BaseIOStream::close();
}

} // namespace ASIO
