#pragma once
// A stream without a socket, for protocol tests, fuzz targets and
// benchmarks: the caller plays the network. Every read completes at once,
// inside the caller's deliver() or feed(); what the
// protocol sends is kept for takeOutput() (or dropped).
//
//   boost::asio::io_context io;
//   auto s = boost::make_shared<support::FeedStream>(io, new MyProtocol);
//   ASSERT_TRUE(support::runOn(io, [&] {
//       s->onConnected();        // the protocol attaches and asks to read
//       s->deliver("help\r\n");  // one read completion with these bytes
//   }));
//   EXPECT_EQ(s->takeOutput(), "...");
//
// deliver() is one read completion with exactly the given bytes, whatever
// the read mode; the protocol's exceptions pass through. feed() behaves as a
// socket would: it fills the pending reads from the bytes (read mode 1
// completes with what one call has, read mode 2 only once the whole length
// has arrived) and turns the protocol's Exception into a READ error with
// code -1, which closes the stream.
//
// Unlike support::MemoryStream, nothing is posted and nothing is copied but
// into the protocol's buffer, so the protocol alone is what runs: the tool
// for stepping a parser read by read, for fuzzing and for measuring.
// support::MemoryStream models the loop instead (posted completions,
// injected failures, linked pairs).
//
// Thread: the loop thread of its io_context, as every stream (the stream's
// and the protocol's operations check it): the caller drives the loop and
// plays the network from inside it (support::runOn); steps the protocol
// posts (postClose...) run when the caller runs the io_context. Ownership:
// boost::shared_ptr, as every stream; the stream keeps what was sent until
// takeOutput() or its destruction.

#include "ASIO/IOStream.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace support {

class FeedStream : public ASIO::IOStream
{
public:
    // Keep: sent buffers are kept for takeOutput(). Drop: they are released
    // at once and the output always counts as empty.
    enum class Output { Keep, Drop };

    FeedStream(boost::asio::io_context& io, Protocols::IProtocol* protocol, Output output = Output::Keep);
    ~FeedStream() override;

    // Copies bytes to where the protocol asked to read and completes that
    // read with them; returns the protocol's answer (true: the next read is
    // at readAt()/readLength()). Raises std::runtime_error when the bytes do
    // not fit the pending read.
    bool deliver(std::string_view bytes);
    // Fills and completes reads from the n bytes as they arrive; returns
    // false once the stream no longer reads (not connected, or the protocol
    // stopped asking), leaving the rest unread.
    bool feed(const void* bytes, size_t n);

    // The pending read: where and how much (null and 0 when none is).
    char* readAt() const noexcept { return m_readAt; }
    size_t readLength() const noexcept { return m_readLength; }

    // Everything sent since the last call, as one text.
    std::string takeOutput();
    // The OR of the send flags of everything sent so far.
    uint32_t sentFlags() const noexcept { return m_sentFlags; }

    std::string getLocalAddress() override { return "127.0.0.1:1"; }
    std::string getRemoteAddress() override { return "127.0.0.1:2"; }
    void setIOTimeOut(unsigned, unsigned) override {}
    unsigned getIOTimeOutSec() override { return 0; }
    void setNoDelay(bool) override {}
    void setSysSNDBuf(int) override {}
    unsigned getSysSNDBuf() override { return 0; }
    void setSysRCVBuf(int) override {}
    unsigned getSysRCVBuf() override { return 0; }
    bool isOutputEmpty() override { return m_sent.empty(); }
    unsigned getOutputBuffers() override { return static_cast<unsigned>(m_sent.size()); }
    unsigned getOutputBytes() override { return 0; }
    void requestData(char* buffer, uint32_t length) override;
    void sendBuffer(Utils::IBuffer* buffer) override;
    boost::asio::io_context& getIOContext() override { return m_io; }

private:
    // Completes the pending read with its first `filled` bytes.
    bool complete(size_t filled);

    boost::asio::io_context& m_io;
    const Output m_output;
    char* m_readAt = nullptr;
    size_t m_readLength = 0;
    size_t m_filled = 0; // of the pending read, by feed()
    uint32_t m_sentFlags = 0;
    std::vector<Utils::IBuffer*> m_sent;
};

} // namespace support
