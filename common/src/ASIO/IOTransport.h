#pragma once
// ASIO::IOTransport: a byte stream stacked on another byte stream.
//
// Towards the layer above it is an IOStream: an upper protocol is attached to
// it, reads, writes and is notified through it. Towards the layer below it is
// the IProtocol attached to the lower stream (a TCP connection or another
// transport). This base keeps the lower stream and itself alive, passes
// settings, errors and closing down and notifications up; what the data
// becomes on the way (TLS records, a proxy's CONNECT exchange) is the derived
// transport's.
//
// A derived transport supplies requestData and sendBuffer (stream side) and
// onDataReceived (protocol side), usually overrides onConnected(lower) to run
// its opening exchange after this base's, and then calls its own
// IOStream::onConnected() to tell the upper protocol. It passes data up with
// onData and down with the lower stream's requestData / sendBuffer.
//
//   auto tcp = boost::make_shared<ASIO::Connection>(io, transport, "Connection");
//   // transport = new MyTransport(io, "MyTransport", upperProtocol);
//
// Closing from above: the upper protocol's close posts a close on the
// transport, which closes the lower stream, whose close notification closes
// the transport and tells the upper protocol. From below: the lower stream's
// error reaches the upper protocol's onError (with the transport as the
// stream), then its close closes the transport.
//
// Thread: the loop thread of the stack; no lock.
// Ownership: the lower stream owns the transport as its protocol (its
// destructor calls release()); the transport owns its upper protocol as
// every stream does. The transport holds itself (until release()) and the
// lower stream (until that closes) through shared pointers, so a stack tears
// down bottom-up: the lower stream closes, is destroyed, releases the
// transport, which is destroyed and releases the upper protocol.

#include "ASIO/IOStream.h"
#include "Protocols/IProtocol.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace ASIO {

class IOTransport : public IOStream, public virtual Protocols::IProtocol
{
public:
    // name: as IOStream (a string literal). upper: the upper protocol or
    // null; attached when the transport connects.
    IOTransport(boost::asio::io_context& ioContext, const char* name, Protocols::IProtocol* upper);
    ~IOTransport() override;

    // Both sides' names stay visible beside the overrides below.
    using IOStream::close;
    using IOStream::getTopStream;
    using IOStream::onAllBuffersWriten;
    using IOStream::onConnected;
    using Protocols::IProtocol::close;
    using Protocols::IProtocol::onConnected;

    // Stream side ------------------------------------------------------------

    // "READ", "WRITE", else the upper protocol's name, else "UNKNOWN"; also
    // answers the lower stream's question.
    const char* getCommandName(unsigned command) override;
    // The lower stream's base stream; this transport without one.
    IOStream* getBaseStream() override;
    // The lower stream's addresses; "LOST_IO_TRANSPORT" without one.
    std::string getLocalAddress() override;
    std::string getRemoteAddress() override;
    // Settings go to the lower stream; without one they are logged at PNC
    // and ignored (getters give 0).
    void setIOTimeOut(unsigned seconds, unsigned checks) override;
    unsigned getIOTimeOutSec() override;
    void setNoDelay(bool on) override;
    void setSysSNDBuf(int bytes) override;
    unsigned getSysSNDBuf() override;
    void setSysRCVBuf(int bytes) override;
    unsigned getSysRCVBuf() override;
    // The lower stream's output; false / 0 without one.
    bool isOutputEmpty() override;
    unsigned getOutputBuffers() override;
    unsigned getOutputBytes() override;
    // A transport cannot take bytes back: logs at PNC and raises Exception.
    void returnData(const char* bytes, uint32_t length) override;
    // Errors go to the lower stream, and come back up as onError; without a
    // lower stream the transport reports to its upper protocol and closes.
    void onProtocolError(unsigned command, const Error& error) override;
    void onIOError(unsigned command, const Error& error) override;
    // Closes the lower stream (whose close notification closes this one);
    // without a lower stream closes at once.
    void close() override;
    boost::asio::io_context& getIOContext() override;

    // Protocol side (called by the lower stream) ----------------------------

    // The top of the whole stack.
    IOStream* getTopStream(IOStream* s) override;
    // Attaches to the lower stream and holds it. The upper protocol is not
    // told: the derived transport does that once its opening exchange is
    // done.
    void onConnected(IOStream* lower) override;
    // An IO-timeout tick of the lower stream: the upper protocol's answer
    // while this transport is connected or flushing; false otherwise.
    bool onIdle(unsigned readTicksLeft, unsigned writeTicksLeft) override;
    // The lower stream's output has drained: the upper protocol is told; a
    // flushing transport closes.
    void onAllBuffersWriten(IOStream* lower) override;
    // The lower stream's error, relayed to the upper protocol with this
    // transport as the stream; without one, the default report.
    void onError(IOStream* lower, unsigned command, const Error& error) override;
    // The lower stream has closed: this transport closes and tells the upper
    // protocol, then drops the lower stream.
    void onConnectionClosed(IOStream* lower) override;
    // Drops the lower stream and the transport's hold on itself, which
    // destroys it unless somebody else still holds it.
    void release() override;

    // The lower stream while connected; empty before and after.
    const boost::shared_ptr<IOStream>& lower() const noexcept { return m_lowerStream; }

private:
    // Deletes the transport when the last reference goes, except when the
    // transport is already being destroyed (a derived constructor threw).
    struct SelfDeleter
    {
        void operator()(IOTransport* t) const;
    };

    boost::asio::io_context& m_ioContext;
    boost::shared_ptr<IOStream> m_lowerStream;
    boost::shared_ptr<IOTransport> m_self;
    bool m_destroying = false;
};

} // namespace ASIO
