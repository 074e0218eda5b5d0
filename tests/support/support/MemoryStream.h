#pragma once
// An in-memory byte stream for protocol tests: the test scripts what the peer
// sends (in which pieces, and where the line fails) and reads what the
// protocol wrote. Two streams can be linked so that each one's output is the
// other's input.
//
//   boost::asio::io_context io;
//   auto s = support::MemoryStream::create(io, new MyProtocol);
//   s->connect();                       // the protocol's onConnected
//   s->feed("abc");                     // one piece of input
//   s->failReadAt(3);                   // the 4th read completion fails
//   support::MemoryStream::run(io); // deliver everything that is due
//
// Like a TCP connection, every completion is posted to the loop, a read in
// read mode 1 completes with what one piece holds (at most the requested
// length; pieces are never joined), a read in read mode 2 only once the
// whole length has arrived, and output goes out in gather writes of the
// whole queue. Exceptions out of the protocol's onDataReceived become READ
// errors with code -1.
//
// Thread: the loop thread of its io_context (tests drive the loop with run()
// on their own thread). Ownership: boost::shared_ptr, as every stream.

#include "ASIO/BaseIOStream.h"
#include "ASIO/Error.h"

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace support {

class MemoryStream : public ASIO::BaseIOStream
{
public:
    using Ptr = boost::shared_ptr<MemoryStream>;

    static Ptr create(boost::asio::io_context& io, Protocols::IProtocol* protocol, const char* name = "MemoryStream");
    // Two linked streams: what one writes, the other reads; closing one ends
    // the other's input.
    static std::pair<Ptr, Ptr> createPair(boost::asio::io_context& io, Protocols::IProtocol* a,
                                          Protocols::IProtocol* b);
    // Runs the loop until nothing is due; returns the number of handlers run.
    static size_t run(boost::asio::io_context& io);
    // Closes the stream (of any type) when there is one, lets go of it and
    // runs the loop: the end of a test, after which the stream and its
    // protocol are gone unless someone else holds them. The close runs on
    // the loop.
    template <class Stream>
    static void closeAndRun(boost::asio::io_context& io, boost::shared_ptr<Stream>& stream)
    {
        if (stream) {
            onLoop(io, [&stream] { stream->close(); }); // any stream type
            stream.reset();
        }
        run(io);
    }

    MemoryStream(boost::asio::io_context& io, Protocols::IProtocol* protocol, const char* name);
    ~MemoryStream() override;

    // Script ------------------------------------------------------------------

    // The line is up: the protocol's onConnected; output queued before goes
    // out. Runs on the loop: called from the test thread, it runs the loop
    // until that is done.
    void connect();
    // One piece of input from the peer.
    void feed(std::string_view bytes);
    void feed(const void* bytes, size_t length) { feed(std::string_view(static_cast<const char*>(bytes), length)); }
    // The peer closes: once the input is used up, the pending read fails with
    // end of file.
    void feedEnd();
    // The read completion number n (0 = the first) fails with error instead of
    // delivering; so does write completion number n.
    void failReadAt(unsigned n, ASIO::Error error = ASIO::Error("injected read failure", 104));
    void failWriteAt(unsigned n, ASIO::Error error = ASIO::Error("injected write failure", 32));

    // Observation ----------------------------------------------------------------

    // What the protocol wrote (of a stream that is not linked).
    const std::string& written() const noexcept { return m_written; }
    void clearWritten() { m_written.clear(); }
    // Read completions so far (failed ones included) and write completions.
    unsigned readCompletions() const noexcept { return m_reads; }
    unsigned writeCompletions() const noexcept { return m_writes; }
    // The read that is waiting for input: its length (0 when none is).
    bool readPending() const noexcept { return m_pending.has_value(); }
    uint32_t pendingReadLength() const noexcept { return m_pending ? m_pending->length : 0; }
    // Input bytes not read yet.
    size_t inputLeft() const noexcept;
    bool noDelay() const noexcept { return m_noDelay; }

    // IOStream -------------------------------------------------------------------

    std::string getLocalAddress() override { return "memory:local"; }
    std::string getRemoteAddress() override { return "memory:remote"; }
    void setNoDelay(bool on) override { m_noDelay = on; }
    void setSysSNDBuf(int bytes) override { m_sndBuf = bytes; }
    unsigned getSysSNDBuf() override { return static_cast<unsigned>(m_sndBuf); }
    void setSysRCVBuf(int bytes) override { m_rcvBuf = bytes; }
    unsigned getSysRCVBuf() override { return static_cast<unsigned>(m_rcvBuf); }
    // A second read while one is pending is a protocol fault: raises.
    void requestData(char* buffer, uint32_t length) override;
    void sendBuffer(Utils::IBuffer* buffer) override;
    void close() override;

private:
    // Runs step on the loop (the stream's operations check that they run
    // there): at once inside a handler of it, else in a handler that the
    // calling thread runs the loop for. Raises when the step did not run.
    static void onLoop(boost::asio::io_context& io, const std::function<void()>& step);

    struct Read
    {
        char* buffer;
        uint32_t length;
        uint32_t filled;
    };

    void schedule();
    void pump();
    void completeRead(const std::optional<ASIO::Error>& failure);
    void startWrite();
    void writeDone();

    std::deque<std::string> m_input;
    size_t m_inputOffset = 0; // into m_input.front()
    bool m_inputEnded = false;
    std::optional<Read> m_pending;
    bool m_pumpPosted = false;
    bool m_writePosted = false;
    std::optional<std::pair<unsigned, ASIO::Error>> m_readFailure;
    std::optional<std::pair<unsigned, ASIO::Error>> m_writeFailure;
    unsigned m_reads = 0;
    unsigned m_writes = 0;
    std::string m_written;
    boost::weak_ptr<MemoryStream> m_peer;
    bool m_noDelay = false;
    int m_sndBuf = 0;
    int m_rcvBuf = 0;
};

} // namespace support
