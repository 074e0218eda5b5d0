// The packet protocol on a byte stream: headers become packet objects of the
// right class through the factory table, complete packets reach the
// processor table whatever the split of the input, and what the tables or
// the length limits refuse closes the stream with the exact error. Once over
// loopback TCP, with a reply sent back through the output queue.

#include "ZwtTestUtil.h"

#include "ASIO/Connection.h"
#include "Log/Log.h"
#include "Utils/Buffer.h"
#include "ZWT/ChatMessageInfo.h"
#include "support/LogCapture.h"
#include "support/LoopThread.h"
#include "support/LoopbackConnection.h"
#include "support/LoopbackPeer.h"
#include "support/MemoryStream.h"
#include "support/RunUntil.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace ZWT;
using namespace ZWT::PKT;
using support::MemoryStream;

// One processor call: the processor, the type and the bytes (their length
// for a large packet).
std::string call(const std::string& what, const BasePacket& p)
{
    // Above 4096 bytes only the length is kept, so two large packets of one type and size give the
    // same text.
    const std::string bytes = p.size() <= 4096 ? p.toHex() : std::to_string(p.size()) + " bytes";
    return what + " " + std::to_string(p.type()) + " " + bytes;
}

// What the protocol saw; outlives the protocol, which its stream owns.
struct Seen
{
    std::vector<std::string> calls;  // call()
    std::vector<std::string> events; // "error:<message>", "closed"
    std::vector<PacketPtr> kept;     // packets a processor took a reference to
};

// Its on... handlers go into the processor table cast to BaseProtocol member pointers, so a table
// filled with them is valid only while the dispatching protocols are TestProtocol objects.
class TestProtocol : public BaseProtocol
{
public:
    explicit TestProtocol(Seen& seen) : m_seen(seen) {}

    // Answers a ping with an Ok for its request id.
    void onPing(BasePacket* p)
    {
        record("ping", p);
        // The reply is not released here; the buffer check in TearDown() depends on send() taking
        // care of it.
        send(new Ok(p->requestId(), 0));
    }
    // Keeps the message past its processing, as a request or a task would.
    void onMessage(BasePacket* p)
    {
        // The cast proves that the factory built a ChatMessage and not merely some packet with
        // that type number; on null the recorded text differs and the test fails instead of
        // crashing.
        auto* m = dynamic_cast<ChatMessage*>(p);
        ChatMessageInfo info;
        if (m)
            info.readPacket(*m);
        record(m ? "message:" + info.text.toString() : "message of another class", p);
        m_seen.kept.emplace_back();
        // The assignment must add a reference of its own: the reader drops the one it holds after
        // the processor returns, and the split test then expects a count of 1.
        m_seen.kept.back() = p;
    }
    void onOther(BasePacket* p) { record("other", p); }

    void onError(ASIO::IOStream* s, unsigned command, const ASIO::Error& error) override
    {
        // Recorded before the base handler runs, so "error" stays ahead of "closed" even if that
        // handler closes the stream at once.
        m_seen.events.push_back("error:" + error.message());
        BaseProtocol::onError(s, command, error);
    }
    void onConnectionClosed(ASIO::IOStream* s) override
    {
        BaseProtocol::onConnectionClosed(s);
        m_seen.events.emplace_back("closed");
    }

private:
    void record(const std::string& what, BasePacket* p) { m_seen.calls.push_back(call(what, *p)); }

    Seen& m_seen;
};


// Builds a bare 16-byte header with the length at offset 0 and the type at offset 8, both little
// endian, and the rest zero. The length counts the header itself, so header(20, 4) announces 4
// more bytes.
std::string header(uint32_t length, uint32_t type)
{
    std::string h(16, '\0');
    Utils::storeLE<uint32_t>(h.data(), length);
    Utils::storeLE<uint32_t>(h.data() + 8, type);
    return h;
}

// The message with "%p" replaced by the protocol's address as printf shows it.
std::string withProtocol(std::string message, const void* protocol)
{
    char address[32];
    std::snprintf(address, sizeof address, "%p", protocol);
    if (const size_t at = message.find("%p"); at != std::string::npos)
        message.replace(at, 2, address);
    return message;
}

// The factory table as the wire library and the session core fill it;
// processors for Ping, ChatMessage, Ok, UserData and RosterItems
// (ClientStatus and the rest have none).
class PacketProtocol : public testing::Test
{
protected:
    // The tables are static and shared by every protocol in the process, so they are cleared
    // before filling and again in TearDown(). A type needs both entries to be delivered: a factory
    // to build the packet and a processor to receive it.
    PacketProtocol()
    {
        BaseProtocol::clearTables();
        registerPacketFactories();
        registerSessionPacketFactories();
        BaseProtocol::setProcessor(Ping::Type, static_cast<BaseProtocol::Processor>(&TestProtocol::onPing));
        BaseProtocol::setProcessor(ChatMessage::Type, static_cast<BaseProtocol::Processor>(&TestProtocol::onMessage));
        for (uint32_t t : {Ok::Type, UserData::Type, RosterItems::Type})
            BaseProtocol::setProcessor(t, static_cast<BaseProtocol::Processor>(&TestProtocol::onOther));
    }
    // The order matters. Closing the stream lets go of the protocol and its queued packets,
    // clearing kept drops the last references, and only then can the buffer count be back at its
    // starting value.
    void TearDown() override
    {
        close();
        seen.kept.clear();
        BaseProtocol::clearTables();
        EXPECT_EQ(Utils::buffersCount.load(), m_buffersAtStart) << "a packet was leaked or released twice";
    }

    // The stream owns the new protocol, so the returned pointer must not be dereferenced after
    // close(). Running the context lets the connection finish, which leaves the first header read
    // pending on return.
    TestProtocol* open()
    {
        auto* protocol = new TestProtocol(seen);
        stream = MemoryStream::create(io, protocol);
        stream->connect();
        MemoryStream::run(io);
        return protocol;
    }
    // May be called twice: when a test has already closed, the call from TearDown() finds no
    // stream and only drains the context.
    void close()
    {
        if (stream) {
            EXPECT_TRUE(support::runOn(io, [this] { stream->close(); }));
            stream.reset();
        }
        MemoryStream::run(io);
    }
    // Runs the handlers these bytes trigger before it returns, so a test can check seen and the
    // written bytes straight away.
    void feed(const std::string& bytes)
    {
        stream->feed(bytes);
        MemoryStream::run(io);
    }

    boost::asio::io_context io;
    MemoryStream::Ptr stream;
    Seen seen;

private:
    // Initialised before the constructor body and before any packet of the test exists, so the
    // final check compares against buffers that were already alive.
    const int32_t m_buffersAtStart = Utils::buffersCount.load();
};

TEST_F(PacketProtocol, ReadsSixteenByteHeadersUpToTwoMegabytes)
{
    const TestProtocol* protocol = open();
    EXPECT_EQ(protocol->headerSize(), 16u);
    EXPECT_EQ(protocol->maxPacketLength(), 0x200000u);
    EXPECT_EQ(stream->pendingReadLength(), 16u);
}

TEST_F(PacketProtocol, DispatchesEveryPacketWhateverTheSplit)
{
    Ping ping;
    ping.setRequestId(7);
    ping.setChannel(2);
    ChatMessageInfo info;
    info.text = Utils::EString("hello");
    info.firstPartyUid = 1001;
    ChatMessage message(ChatID(1, 2), 3, info);
    Ok ok(9, 0); // a header and nothing else
    UserData raw(5, 6, 8, "raw data");
    RosterItems roster(0);
    roster.beginGroup(1);
    roster.addU64(4, 42);
    roster.endGroup();

    // The expected calls hold the senders' own bytes, so one comparison covers class, order and
    // content of all five packets.
    const std::vector<std::string> expected{call("ping", ping), call("message:hello", message), call("other", ok),
                                            call("other", raw), call("other", roster)};
    std::string wire;
    // The casts give the braced list a single element type, without which the loop would not
    // compile.
    for (const BasePacket* p : {static_cast<BasePacket*>(&ping), static_cast<BasePacket*>(&message),
                                static_cast<BasePacket*>(&ok), static_cast<BasePacket*>(&raw),
                                static_cast<BasePacket*>(&roster)})
        wire += zwttest::bytesOf(*p);

    // One byte a piece, then every two-piece split.
    std::vector<std::vector<std::string>> scripts(1);
    for (char c : wire)
        scripts[0].emplace_back(1, c);
    // The cut runs from 1 to size - 1, so neither piece is empty; a 10-byte wire would give 9
    // scripts.
    for (size_t cut = 1; cut < wire.size(); ++cut)
        scripts.push_back({wire.substr(0, cut), wire.substr(cut)});

    for (size_t i = 0; i < scripts.size(); ++i) {
        SCOPED_TRACE(i);
        // Drops the calls and kept packets of the round before; that round's stream is already
        // closed, so no protocol is writing here.
        seen = Seen();
        open();
        for (const std::string& piece : scripts[i])
            feed(piece);
        ASSERT_EQ(seen.calls, expected);
        EXPECT_TRUE(seen.events.empty());
        EXPECT_EQ(stream->pendingReadLength(), 16u) << "the next read is the next header";
        EXPECT_EQ(stream->written(), zwttest::bytesOf(Ok(7, 0))) << "the ping's answer";
        ASSERT_EQ(seen.kept.size(), 1u);
        EXPECT_EQ(seen.kept[0]->refCount(), 1) << "the reader dropped its own reference";
        EXPECT_EQ(zwttest::bytesOf(*seen.kept[0]), zwttest::bytesOf(message));
        close();
    }
}

// Refusals -------------------------------------------------------------------

struct Refusal
{
    const char* name;
    std::string bytes;   // what follows a good ping
    const char* message; // the READ error; "%p" stands for the protocol
};

void PrintTo(const Refusal& r, std::ostream* os)
{
    *os << r.name;
}

class PacketRefusal : public PacketProtocol, public testing::WithParamInterface<Refusal>
{
};

// The good ping, the refused packet and a second ping arrive in one feed. The second has the same
// bytes as the first, so a single recorded call shows that input already received behind the
// refused packet is dropped too.
TEST_P(PacketRefusal, ClosesWithTheErrorAndReadsNothingMore)
{
    const Refusal& r = GetParam();
    support::LogCapture log(Log::FLT);
    const TestProtocol* protocol = open();
    Ping before;
    Ping after;
    feed(zwttest::bytesOf(before) + r.bytes + zwttest::bytesOf(after));

    // Uses the pointer's value only, as the closed stream may have destroyed the object.
    const std::string message = withProtocol(r.message, protocol);
    EXPECT_EQ(seen.calls, std::vector<std::string>{call("ping", before)});
    EXPECT_EQ(seen.events, (std::vector<std::string>{"error:" + message, "closed"}));
    EXPECT_EQ(stream->getState(), ASIO::IOStream::CLOSED);
    EXPECT_EQ(log.matching("error on READ - " + message).size(), 1u);
}

// Three cases miss their limit by one: 15 against the 16-byte header, 2097153 against the maximum
// of 2097152, and 95 against the 96 bytes of header and fixed part in a ChatMessage. The 95 bytes
// (16 + 79) are fed whole, so the refusal comes from the class check and not from waiting for more
// input. A type without a factory and a type without a processor give different texts.
INSTANTIATE_TEST_SUITE_P(
    Packets, PacketRefusal,
    testing::Values(
        Refusal{"UnassignedType", header(20, 4) + "body", "Protocol[%p] unsupported command type 0x000004 (size: 20)"},
        Refusal{"TypeBeyondTable", header(16, 48), "Protocol[%p] unsupported command type 0x000030 (size: 16)"},
        Refusal{"SendOnlyType", header(16, Bye::Type), "Protocol[%p] unsupported command type 0x000008 (size: 16)"},
        Refusal{"NoProcessor", header(44, ClientStatus::Type) + std::string(28, '\0'),
                "Protocol[%p] no packet processor for 0x000006 (size: 44)"},
        Refusal{"BelowClassMinimum", header(95, ChatMessage::Type) + std::string(79, 'x'),
                "Too small ChatMessage packet (95 bytes)"},
        Refusal{"AboveMaximum", header(0x200001, RosterItems::Type),
                "LPProtocol::onDataReceived() - Package too large (2097153 bytes)"},
        Refusal{"BelowHeader", header(15, Ok::Type),
                "LPProtocol::onDataReceived() - Package size (15 bytes) less then packet header size (16 bytes)"}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

TEST_F(PacketProtocol, TakesAPacketOfExactlyTheMaximum)
{
    open();
    RosterItems big(0);
    // 16 bytes go to the header, 4 to the key word and 4 to the length, which leaves 2097128 for
    // the text.
    big.addString(26, std::string(0x200000 - 16 - 8, 'n'));
    ASSERT_EQ(big.size(), 0x200000u);
    feed(zwttest::bytesOf(big));
    EXPECT_EQ(seen.calls, std::vector<std::string>{call("other", big)});
    EXPECT_TRUE(seen.events.empty());
}

// Loopback ---------------------------------------------------------------------

TEST_F(PacketProtocol, RoundTripOverLoopbackTcp)
{
    support::LoopThread loop;
    support::LoopbackListener listener;
    Seen remote;
    // The protocol writes to remote and not to the fixture's seen, because its handlers run on the
    // loop thread. remote is declared before the pair and so outlives it.
    auto pair = support::connectPair(loop, listener, new TestProtocol(remote));

    ChatMessageInfo info;
    info.text = Utils::EString("over the wire");
    ChatMessage message(ChatID(3, 4), 5, info);
    Ping ping;
    ping.setRequestId(0x1234);
    ASSERT_TRUE(pair.peer->sendAll(zwttest::bytesOf(message) + zwttest::bytesOf(ping)));

    const std::string answer = zwttest::bytesOf(Ok(0x1234, 0));
    EXPECT_EQ(pair.peer->recvExactly(answer.size()), answer);
    // The calls are copied on the loop thread, where the handlers fill them. The ping was sent
    // last, so its answer shows that the message has been processed as well.
    const std::vector<std::string> calls = loop.run([&] { return remote.calls; });
    EXPECT_EQ(calls, (std::vector<std::string>{call("message:over the wire", message), call("ping", ping)}));
    pair.closeOn(loop);
    // Runs after the connection is closed and on the thread that filled the list, so no handler
    // can still be adding to it.
    loop.run([&] { remote.kept.clear(); });
}

} // namespace
