#pragma once
// The packet protocol of the benchmarks reading from memory: each feed
// completes its exact reads as a socket read would, with one copy into the
// place the protocol asked for; what it sends is dropped. The packet tables
// are filled on first use.
//
// Thread: the benchmark's own.

#include "ZWT/BaseProtocol.h"
#include "ZWT/PKT/Packets.h"
#include "support/FeedStream.h"

#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>

#include <string>

namespace bench {

// Keeps the last packet it read.
class Receiver : public ZWT::BaseProtocol
{
public:
    Receiver()
    {
        static const bool s_registered = [] {
            ZWT::registerPacketFactories();
            ZWT::registerSessionPacketFactories();
            return true;
        }();
        (void)s_registered;
    }
    bool processPacket(ZWT::PKT::BasePacket* packet) override
    {
        last = packet;
        return true;
    }
    ZWT::PKT::PacketPtr last;
};

// The packet protocol reading from memory: each feed completes its exact
// reads as a socket read would, with one copy into the place the protocol
// asked for; what it sends is dropped.
struct Decoder
{
    Decoder() : receiver(new Receiver), stream(boost::make_shared<support::FeedStream>(io, receiver, support::FeedStream::Output::Drop))
    {
        stream->onConnected();
    }
    // The packet the bytes make.
    ZWT::PKT::PacketPtr read(const std::string& bytes)
    {
        stream->feed(bytes.data(), bytes.size());
        return std::move(receiver->last);
    }

    boost::asio::io_context io;
    Receiver* receiver; // owned by the stream
    boost::shared_ptr<support::FeedStream> stream;
};

} // namespace bench
