#pragma once
// ASIO::IOStream: the byte stream with one attached protocol.
//
// Whatever carries the bytes (a TCP socket, a transport stacked on another
// stream), a conversation is an IOStream. The stream keeps the connection
// state and tells its protocol (Protocols::IProtocol) when it connects, when
// a read has completed, when its output has drained, when the line is idle
// and when it closes. Every I/O or protocol error is reported once to the
// protocol and then closes the stream; nothing is retried here.
//
// Reading is driven by the protocol: it asks with requestData (where, how
// much; readMode says whether any amount or the whole length completes a
// read), the stream hands the bytes over through onData, and the protocol's
// answer says where the next read goes. Writing goes through sendBuffer into
// the output queue, which the concrete stream drains.
//
// States: 0 new, 1 connecting, 2 connected, 3 flushing (no more input,
// queued output still goes out, then close), 4 closing (a close is posted,
// no new output), 5 closed (final; the protocol has been told).
//
// Thread: the loop thread of getIOContext(), for every operation; no lock.
// Other threads post to getIOContext().
// Ownership: always owned through boost::shared_ptr; every pending read,
// write, timer wait and posted step holds a shared reference, so the stream
// outlives its pending operations. The stream owns its attached protocol and
// releases it in its destructor.

#include "ASIO/Fwd.h"
#include "Utils/Buffer.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Protocols {
class IProtocol;
} // namespace Protocols

namespace ASIO {

class IOStream : public boost::enable_shared_from_this<IOStream>
{
public:
    enum State : uint32_t {
        NEW = 0,
        CONNECTING = 1,
        CONNECTED = 2,
        FLUSHING = 3,
        CLOSING = 4,
        CLOSED = 5,
    };

    // Command codes of error reports; protocols name codes above these.
    enum Command : unsigned {
        READ = 1,
        WRITE = 2,
        RESOLVE = 3,
        CONNECT = 4,
    };

    // name: printed in every "<name>[<stream>]" log prefix; not copied, so
    // it must outlive the stream (callers pass string literals). The
    // protocol is not called here; it attaches itself in onConnected.
    IOStream(const char* name, Protocols::IProtocol* protocol);
    // Releases the attached protocol and the pushed-back data.
    virtual ~IOStream();
    IOStream(const IOStream&) = delete;
    IOStream& operator=(const IOStream&) = delete;

    // Notifications from the concrete stream -------------------------------

    // The stream is live: a state below 2 becomes 2 and the protocol's
    // onConnected runs. Later calls are logged and ignored.
    virtual void onConnected();
    // A read has completed: in connected state the protocol's
    // onDataReceived, whose answer (true: read again at the position and
    // length it stored) is returned; false in any other state.
    virtual bool onData(char*& position, size_t& length);
    // The output queue has drained: closes a flushing stream, tells the
    // protocol of a connected one.
    virtual void onAllBuffersWriten();
    // An IO time-out tick: the protocol's onIdle when it is attached to this
    // stream; false otherwise.
    virtual bool onIdle(unsigned readTicksLeft, unsigned writeTicksLeft);
    // The stream has reached state 5: the protocol's onConnectionClosed.
    virtual void onClosed();

    // Names and stacking ----------------------------------------------------

    // "READ", "WRITE", else the protocol's name for the code, else "UNKNOWN".
    virtual const char* getCommandName(unsigned command);
    // The stream at the bottom of a stack (this one for a plain stream).
    virtual IOStream* getBaseStream();
    // The stream at the top of a stack, as the protocol says.
    virtual IOStream* getTopStream();

    // Socket-level operations of the concrete stream ------------------------

    // The endpoint as text ("1.2.3.4:80", "[::1]:80").
    virtual std::string getLocalAddress() = 0;
    virtual std::string getRemoteAddress() = 0;
    // IO time-out: with seconds > 0 the stream ticks `checks` times a period,
    // asks the protocol (onIdle) on every tick and fails with a READ error
    // "IO Timeout" (code 110) when nothing was read for a whole period.
    // Seconds 0 switches it off.
    virtual void setIOTimeOut(unsigned seconds, unsigned checks) = 0;
    virtual unsigned getIOTimeOutSec() = 0;
    virtual void setNoDelay(bool on) = 0;
    virtual void setSysSNDBuf(int bytes) = 0;
    virtual unsigned getSysSNDBuf() = 0;
    virtual void setSysRCVBuf(int bytes) = 0;
    virtual unsigned getSysRCVBuf() = 0;
    virtual bool isOutputEmpty() = 0;
    virtual unsigned getOutputBuffers() = 0;
    virtual unsigned getOutputBytes() = 0;

    // Data path ------------------------------------------------------------

    // Asks for the next input to be placed at buffer (at most length bytes in
    // read mode 1, exactly length in read mode 2). Bytes given back with
    // returnData are served first. The completion is always asynchronous.
    virtual void requestData(char* buffer, uint32_t length) = 0;
    // Gives bytes back (copied): the next requestData is served from them
    // before any new input. A length of 0 does nothing.
    virtual void returnData(const char* bytes, uint32_t length);
    // Takes ownership of buffer and queues it for sending (refused, and
    // released, in states 3 to 5 and when the send-queue limit is reached).
    virtual void sendBuffer(Utils::IBuffer* buffer) = 0;
    // A new buffer of size bytes whose tag is the send flags
    // (OutputQueue::SendFlags).
    virtual Utils::IMutableBuffer* newBuffer(uint32_t size, uint32_t flags);
    // Sends a copy of the bytes with the given send flags.
    virtual void sendData(const void* bytes, uint32_t length, uint32_t flags);
    // Sends the text without copying it: a non-empty text is moved out of
    // the caller's string, which is left empty. An empty text sends nothing.
    virtual void sendString(std::string& text);

    // Errors and closing ----------------------------------------------------

    // Reports the error to the protocol (onError; without a protocol it is
    // printed) and closes the stream. Errors on a closed stream are not
    // reported again.
    virtual void onProtocolError(unsigned command, const Error& error);
    virtual void onIOError(unsigned command, const Error& error);
    // Closes now: state 5, then onClosed. A second close does nothing.
    virtual void close();
    virtual boost::asio::io_context& getIOContext() = 0;

    // Closes from the loop, later; with markClosing the stream takes no new
    // output meanwhile (state 4). Protocols use it to close their stream
    // from inside one of its notifications.
    void postClose(bool markClosing);
    // Closes now when nothing is queued; otherwise a connected stream
    // becomes flushing and closes once its output is written.
    void flushAndClose();
    // As flushAndClose, but the immediate close is posted.
    void flushAndPostClose();
    // Posts flushAndClose to the loop.
    void postFlushAndClose();

    // Maximum of queued output bytes a connected stream accepts; when the
    // queued bytes have reached it, the next sendBuffer drops its buffer and
    // closes the stream. 0 (the default) means no limit.
    void setSendQueueLimit(uint32_t bytes) noexcept { m_sendQueueLimit = bytes; }
    uint32_t getSendQueueLimit() const noexcept { return m_sendQueueLimit; }

    const char* getName() const noexcept { return m_name; }
    uint64_t getSerial() const noexcept { return m_serial; }
    uint32_t getState() const noexcept { return m_state; }

    // The attached protocol; may be null. An owner that takes the protocol
    // away clears it; a protocol that hands the stream on stores the new one.
    Protocols::IProtocol* protocol;
    // 1: a read completes with whatever has arrived; 2: only when the whole
    // requested length has arrived. Set by the protocol before requestData.
    uint32_t readMode = 1;
    // Storage a detached buffered protocol parks here, so that a read still
    // landing in it stays valid as long as the stream.
    Utils::Buffer spareBuffer;

protected:
    // Serves pushed-back bytes first: copies up to length of them to
    // destination and returns how many.
    uint32_t readPushedBack(char* destination, uint32_t length);
    // A shared reference to this stream while it runs a notification that
    // may drop the owner's last one; empty when not owned by shared_ptr.
    boost::shared_ptr<IOStream> keepAlive() noexcept;

    uint32_t m_state = NEW;

private:
    // Hands the error to the protocol (without one, prints it under the
    // stream's name, with its address when printAddress is set) and closes;
    // handler names the handler in the log line of an exception it raises.
    void reportAndClose(unsigned command, const Error& error, const char* handler, bool printAddress);

    const uint64_t m_serial;
    const char* const m_name;
    Utils::Buffer* m_pushedBack = nullptr;
    uint32_t m_pushedOffset = 0;
    uint32_t m_sendQueueLimit = 0;
};

using IOStreamPtr = boost::shared_ptr<IOStream>;

} // namespace ASIO
