// Length-prefixed packet framing on arbitrary bytes, in memory: the first
// bytes choose the header size, the maximum length and how the input is cut
// into reads; the rest is what the peer sends. Every packet delivered must be
// as long as its header announced and start with that header; a framing
// error must close the stream; nothing may leak or be released twice (some
// packets are kept by the subclass and released at the end).
#include "ASIO/IOStream.h"
#include "Protocols/LPPacket.h"
#include "Protocols/LPProtocol.h"
#include "support/FeedStream.h"
#include "support/RunUntil.h"

#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// The stream in memory; the fuzzer is the network.
class CheckedStream : public support::FeedStream
{
public:
    using support::FeedStream::FeedStream;

    void requestData(char* buffer, uint32_t length) override
    {
        if (length == 0)
            __builtin_trap(); // the framing never asks for nothing
        support::FeedStream::requestData(buffer, length);
    }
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

    boost::asio::io_context io;
    std::vector<Protocols::LPPacket*> kept;
    auto* checker = new Checker(headerSize, maxLength, kept);
    auto stream = boost::make_shared<CheckedStream>(io, checker, CheckedStream::Output::Drop);
    // The stream's work runs on its loop, as a socket's would.
    support::runOn(io, [&] {
        stream->onConnected();
        size_t at = 0;
        bool reading = true;
        while (at < size && reading) {
            const size_t n = std::min<size_t>(size - at, cut);
            reading = stream->feed(data + at, n);
            at += n;
            cut = cut * 5 % 251 + 1; // varied read sizes
        }
    });
    // A framing error is reported once and closes the stream.
    if (checker->errors > 1 || (checker->errors == 1 && stream->getState() != ASIO::IOStream::CLOSED))
        __builtin_trap();
    stream.reset();
    for (Protocols::LPPacket* p : kept)
        p->release();
    return 0;
}
