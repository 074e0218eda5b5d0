#pragma once
// A stream without a socket for protocol tests: the test plays the network.
// It hands bytes to the protocol as a completed read would (deliver), and
// keeps what the protocol sends and where it asks to read next.
//
//   boost::asio::io_context io;
//   auto s = boost::make_shared<NetTest::FakeStream>(io, new MyProtocol);
//   s->onConnected();            // the protocol attaches and asks to read
//   s->deliver("help\r\n");
//   EXPECT_EQ(s->takeOutput(), "...");
//
// Thread: the test thread, which also runs io (poll) for posted steps.

#include "ASIO/IOStream.h"
#include "Utils/IBuffer.h"

#include <boost/asio/io_context.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace NetTest {

class FakeStream : public ASIO::IOStream
{
public:
    FakeStream(boost::asio::io_context& io, Protocols::IProtocol* protocol) : IOStream("Fake", protocol), m_io(io) {}
    ~FakeStream() override
    {
        for (Utils::IBuffer* b : m_sent)
            b->release();
    }

    // Copies bytes to where the protocol asked to read and completes the
    // read. Returns the protocol's answer; readAt/readLength show the next
    // read it asked for.
    bool deliver(const std::string& bytes)
    {
        if (bytes.size() > readLength)
            throw std::runtime_error("delivery larger than the requested read");
        std::memcpy(readAt, bytes.data(), bytes.size());
        char* position = readAt;
        size_t length = bytes.size();
        const bool more = onData(position, length);
        if (more) {
            readAt = position;
            readLength = length;
        }
        return more;
    }

    // Everything sent since the last call, as one text.
    std::string takeOutput()
    {
        std::string out;
        for (Utils::IBuffer* b : m_sent) {
            out.append(b->data(), b->size());
            b->release();
        }
        m_sent.clear();
        return out;
    }
    // The OR of the send flags of everything sent so far.
    uint32_t flags = 0;
    char* readAt = nullptr;
    size_t readLength = 0;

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
    void requestData(char* buffer, uint32_t length) override
    {
        readAt = buffer;
        readLength = length;
    }
    void sendBuffer(Utils::IBuffer* buffer) override
    {
        if (m_state >= FLUSHING) {
            buffer->release();
            return;
        }
        flags |= static_cast<uint32_t>(buffer->tag());
        m_sent.push_back(buffer);
    }
    boost::asio::io_context& getIOContext() override { return m_io; }

private:
    boost::asio::io_context& m_io;
    std::vector<Utils::IBuffer*> m_sent;
};

} // namespace NetTest
