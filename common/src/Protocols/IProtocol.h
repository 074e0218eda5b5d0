#pragma once
// Protocols::IProtocol: whatever interprets the bytes of a stream.
//
// A stream (ASIO::IOStream) has at most one attached protocol. The stream
// calls it when it connects (onConnected attaches it), when a read has
// completed (onDataReceived), when its output has drained, on every IO
// time-out tick, on an error (once, just before it closes) and when it has
// closed. The protocol calls the stream to read (requestData), to send
// (sendBuffer and friends), to report a protocol violation (reportError) and
// to close.
//
// The read contract: onDataReceived gets where the completed read put its
// bytes and how many arrived; to go on reading it stores where and how much
// to read next in the same two arguments and returns true. Returning false
// leaves no read outstanding until the protocol calls requestData itself.
//
// Thread: the loop thread of its stream; no lock.
// Ownership: the stream owns its attached protocol and releases it in its
// destructor. An owner that takes a protocol off a live stream clears the
// stream's protocol pointer, calls onStreamDetached, postRelease's the
// protocol and then closes the stream; from then on the protocol is its own.

#include "ASIO/Fwd.h"
#include "Exception.h" // VELMORA_PRINTF

#include <cstddef>

namespace Protocols {

class IProtocol
{
public:
    IProtocol() = default;
    IProtocol(const IProtocol&) = delete;
    IProtocol& operator=(const IProtocol&) = delete;
    // Releases the error filter, when one is set.
    virtual ~IProtocol();

    // Name of a command code other than READ (1) and WRITE (2); null when
    // unknown (the stream then prints "UNKNOWN").
    virtual const char* getCommandName(unsigned command);

    // The stream at the top of the stack this protocol belongs to; a plain
    // protocol answers with its argument, a transport with its own top.
    virtual ASIO::IOStream* getTopStream(ASIO::IOStream* s);

    // An IO time-out tick before the time-out expires. Returns true to count
    // the line as alive (both idle counts start over). Default: false.
    virtual bool onIdle(unsigned readTicksLeft, unsigned writeTicksLeft);

    // The stream has connected: attaches (stream = s). Overrides call this
    // first and then usually set the read mode and call requestData.
    virtual void onConnected(ASIO::IOStream* s);

    // A read has completed: length bytes at buffer. Store the next read's
    // place and size in the arguments and return true to read on; false
    // stops reading. An exception thrown here is reported as a READ error
    // and closes the stream.
    virtual bool onDataReceived(ASIO::IOStream* s, char*& buffer, size_t& length) = 0;

    // The output queue has drained (connected state only). Default: nothing.
    virtual void onAllBuffersWriten(ASIO::IOStream* s);

    // Reports a protocol violation to the attached stream, which calls
    // onError and closes. Without an attached stream it is only logged.
    virtual void reportError(unsigned command, const ASIO::Error& error);
    // The same with a printf-style text, as a READ error (code 0).
    void reportError(const char* format, ...) VELMORA_PRINTF(2, 3);

    // The stream's error report, made once just before the stream closes.
    // Default: the error filter may take it over; otherwise one FLT line
    // "<name>[<stream>] error on <command> - <message>".
    virtual void onError(ASIO::IOStream* s, unsigned command, const ASIO::Error& error);

    // The stream has closed. Default: nothing (the protocol stays attached
    // until the stream is destroyed or the owner detaches it).
    virtual void onConnectionClosed(ASIO::IOStream* s);

    // The owner has taken the protocol off s: detaches (stream = null). A
    // protocol that never attached (its stream's connect never came) only
    // logs a DBG line; for a stream other than the attached one only a PNC
    // line is logged.
    virtual void onStreamDetached(ASIO::IOStream* s);

    // Ends the protocol. Default: delete this.
    virtual void release();

    // Closes s from the loop, later (postClose with true), so that the
    // protocol may close its stream from inside one of its notifications.
    virtual void close(ASIO::IOStream* s);

    // Posts protocol->release() to ioService: it runs after the handler in
    // progress has returned, so an owner may detach a protocol from inside
    // one of its own notifications. Null is ignored.
    static void postRelease(IProtocol* protocol, boost::asio::io_context& ioService);

    // The attached stream; not owned; null while detached.
    ASIO::IOStream* stream = nullptr;
    // Takes errors over before the default report; released by the
    // destructor. Subclasses assign it in their constructor.
    ASIO::IErrorFilter* errorFilter = nullptr;
};

} // namespace Protocols
