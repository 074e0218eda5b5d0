// Length-prefixed packet framing on arbitrary bytes, in memory: the first
// bytes choose the header size, the maximum length and how the input is cut
// into reads; the rest is what the peer sends. Every packet delivered must be
// as long as its header announced and start with that header; a framing
// error must close the stream; nothing may leak or be released twice (some
// packets are kept by the subclass and released at the end).
#include "ASIO/Error.h"
#include "ASIO/IOStream.h"
#include "Exception.h"
#include "Protocols/LPPacket.h"
#include "Protocols/LPProtocol.h"
#include "Utils/IBuffer.h"

#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A stream that completes exact reads from the bytes it is fed.
class FeedStream : public ASIO::IOStream
{
public:
    explicit FeedStream(Protocols::IProtocol* protocol) : IOStream("FeedStream", protocol) {}

    void connect() { onConnected(); }

    // Completes the pending read with as much of bytes as it takes; returns
    // false once reading has stopped.
    bool feed(const char* bytes, size_t n)
    {
        while (n > 0) {
            if (!m_destination || m_state != CONNECTED)
                return false;
            const size_t take = std::min<size_t>(n, m_length - m_filled);
            std::memcpy(m_destination + m_filled, bytes, take);
            m_filled += uint32_t(take);
            bytes += take;
            n -= take;
            if (m_filled < m_length && readMode != 1)
                continue;
            char* position = m_destination;
            size_t length = m_filled;
            m_destination = nullptr;
            try {
                if (onData(position, length))
                    requestData(position, uint32_t(length));
            } catch (const Exception& e) {
                onIOError(READ, ASIO::Error(e.what(), -1));
            }
        }
        return true;
    }

    void requestData(char* buffer, uint32_t length) override
    {
        if (length == 0)
            __builtin_trap(); // the framing never asks for nothing
        m_destination = buffer;
        m_length = length;
        m_filled = 0;
    }
    void sendBuffer(Utils::IBuffer* buffer) override { buffer->release(); }
    std::string getLocalAddress() override { return "local"; }
    std::string getRemoteAddress() override { return "remote"; }
    void setIOTimeOut(unsigned, unsigned) override {}
    unsigned getIOTimeOutSec() override { return 0; }
    void setNoDelay(bool) override {}
    void setSysSNDBuf(int) override {}
    unsigned getSysSNDBuf() override { return 0; }
    void setSysRCVBuf(int) override {}
    unsigned getSysRCVBuf() override { return 0; }
    bool isOutputEmpty() override { return true; }
    unsigned getOutputBuffers() override { return 0; }
    unsigned getOutputBytes() override { return 0; }
    boost::asio::io_context& getIOContext() override { return m_io; }

private:
    boost::asio::io_context m_io;
    char* m_destination = nullptr;
    uint32_t m_length = 0;
    uint32_t m_filled = 0;
};

class Checker : public Protocols::LPProtocol
{
public:
    Checker(uint32_t headerSize, uint32_t maxLength, std::vector<Protocols::LPPacket*>& kept)
        : LPProtocol(headerSize), m_kept(kept)
    {
        m_maxPacketLength = maxLength;
    }

    bool onPacket(Protocols::LPPacket* packet) override
    {
        const uint32_t announced = getPacketLength(packet->data());
        if (packet->size() != announced || announced < headerSize() || announced > maxPacketLength())
            __builtin_trap();
        // Every other packet is taken over by the subclass.
        if (++m_count % 2 == 0)
            return true;
        m_kept.push_back(packet);
        return false;
    }
    void onError(ASIO::IOStream*, unsigned, const ASIO::Error&) override { errors++; }

    unsigned errors = 0;

private:
    std::vector<Protocols::LPPacket*>& m_kept;
    unsigned m_count = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const uint32_t headerSize = 4 + data[0] % 29;
    const uint32_t maxLength = headerSize + uint32_t(data[1]) * 64;
    uint32_t cut = 1u + data[2];
    data += 3;
    size -= 3;

    std::vector<Protocols::LPPacket*> kept;
    auto* checker = new Checker(headerSize, maxLength, kept);
    auto stream = boost::make_shared<FeedStream>(checker);
    stream->connect();
    size_t at = 0;
    bool reading = true;
    while (at < size && reading) {
        const size_t n = std::min<size_t>(size - at, cut);
        reading = stream->feed(reinterpret_cast<const char*>(data) + at, n);
        at += n;
        cut = cut * 5 % 251 + 1; // varied read sizes
    }
    // A framing error is reported once and closes the stream.
    if (checker->errors > 1 || (checker->errors == 1 && stream->getState() != ASIO::IOStream::CLOSED))
        __builtin_trap();
    stream.reset();
    for (Protocols::LPPacket* p : kept)
        p->release();
    return 0;
}
