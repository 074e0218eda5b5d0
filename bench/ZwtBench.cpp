// Wire packet speed: decoding (the packet read by the packet protocol from a
// stream in memory, then its records read) and encoding of a typical 1 KB
// chat message and of a roster of 200 contact records, beside a plain copy
// of the same bytes.
//
// Reported per benchmark: bytes/s, packets/s and allocations per packet on
// the benchmark's own thread (AllocationCount.h).
#include "AllocationCount.h"

#include "ASIO/IOStream.h"
#include "Utils/IBuffer.h"
#include "ZWT/BaseProtocol.h"
#include "ZWT/ChatMessageInfo.h"
#include "ZWT/PKT/Packets.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace ZWT;
using namespace ZWT::PKT;

const std::string kText(780, 'm');
const std::string kMeta = R"({"type":"text","client":"robot","thread":"0123456789abcdef","flags":3})";
const std::string kSenderName = "Alice Example";
const std::string kSenderKey = "alice@example.org";
const std::string kPeerName = "Bob Example";
const std::string kPeerKey = "bob@example.org";

ChatMessageInfo chatMessageInfo()
{
    ChatMessageInfo info;
    info.valueA = 0x5F0000000000002Aull;
    info.valueB = 7;
    info.text = kText;
    info.text16 = kMeta;
    info.firstPartyFlag = true;
    info.firstPartyUid = 1001;
    info.firstText1 = kSenderKey;
    info.firstText2 = kSenderName;
    info.secondPartyUid = 1002;
    info.secondText1 = kPeerKey;
    info.secondText2 = kPeerName;
    info.value216 = 1;
    return info;
}

std::string chatMessageBytes()
{
    ChatMessage p(ChatID(0x1000000000000001ull, 77), 3, chatMessageInfo());
    return std::string(p.data(), p.size());
}

// The 200 contact records of the roster, their texts made beforehand.
struct Roster
{
    std::string names[200];
    std::string keys[200];

    Roster()
    {
        for (int i = 0; i < 200; ++i) {
            names[i] = "Contact number " + std::to_string(i);
            keys[i] = "contact" + std::to_string(i) + "@example.org";
        }
    }
    void addTo(RosterItems& p) const
    {
        for (uint64_t i = 0; i < 200; ++i) {
            p.beginGroup(1);
            p.addU64(4, 100000 + i);
            p.addString(26, names[i]);
            p.addString(3, keys[i]);
            p.addU32(7, 1);
            p.endGroup();
        }
    }
};

std::string rosterBytes()
{
    RosterItems p(0);
    Roster().addTo(p);
    return std::string(p.data(), p.size());
}

// Keeps the last packet it read.
class Receiver : public BaseProtocol
{
public:
    Receiver()
    {
        static const bool s_registered = [] {
            registerPacketFactories();
            registerSessionPacketFactories();
            return true;
        }();
        (void)s_registered;
    }
    bool processPacket(BasePacket* packet) override
    {
        last = packet;
        return true;
    }
    PacketPtr last;
};

// Completes exact reads from the bytes it is fed, as a socket read would:
// one copy into the place the protocol asked for.
class FeedStream : public ASIO::IOStream
{
public:
    explicit FeedStream(Protocols::IProtocol* protocol) : IOStream("FeedStream", protocol) {}
    void connect() { onConnected(); }
    void feed(const std::string& bytes)
    {
        const char* at = bytes.data();
        size_t n = bytes.size();
        while (n > 0 && m_destination) {
            const size_t take = std::min<size_t>(n, m_length);
            std::memcpy(m_destination, at, take);
            at += take;
            n -= take;
            char* position = m_destination;
            size_t length = take;
            m_destination = nullptr;
            if (onData(position, length))
                requestData(position, uint32_t(length));
        }
    }
    void requestData(char* buffer, uint32_t length) override
    {
        m_destination = buffer;
        m_length = length;
    }
    void sendBuffer(Utils::IBuffer* buffer) override { buffer->release(); }
    std::string getLocalAddress() override { return {}; }
    std::string getRemoteAddress() override { return {}; }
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
};

void report(benchmark::State& state, size_t bytes, uint64_t allocationsBefore)
{
    const auto n = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["packets/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    state.counters["allocs/packet"] = static_cast<double>(bench::allocations() - allocationsBefore) / n;
    state.counters["bytes/packet"] = static_cast<double>(bytes);
}

void BM_ChatMessageDecode(benchmark::State& state)
{
    const std::string bytes = chatMessageBytes();
    auto* receiver = new Receiver;
    auto stream = boost::make_shared<FeedStream>(receiver);
    stream->connect();
    const uint64_t before = bench::allocations();
    for (auto _ : state) {
        stream->feed(bytes);
        PacketPtr p = std::move(receiver->last);
        ChatMessageInfo info;
        info.readPacket(static_cast<const AMessage&>(*p));
        benchmark::DoNotOptimize(info.text.data());
        benchmark::DoNotOptimize(info.secondText2.length());
    }
    report(state, bytes.size(), before);
}
BENCHMARK(BM_ChatMessageDecode);

void BM_ChatMessageEncode(benchmark::State& state)
{
    const size_t size = chatMessageBytes().size();
    const ChatMessageInfo info = chatMessageInfo();
    const uint64_t before = bench::allocations();
    for (auto _ : state) {
        PacketPtr p(new ChatMessage(ChatID(0x1000000000000001ull, 77), 3, info));
        benchmark::DoNotOptimize(p->data());
    }
    report(state, size, before);
}
BENCHMARK(BM_ChatMessageEncode);

void BM_RosterDecode(benchmark::State& state)
{
    const std::string bytes = rosterBytes();
    auto* receiver = new Receiver;
    auto stream = boost::make_shared<FeedStream>(receiver);
    stream->connect();
    const uint64_t before = bench::allocations();
    for (auto _ : state) {
        stream->feed(bytes);
        PacketPtr p = std::move(receiver->last);
        uint64_t uids = 0;
        uint32_t nameBytes = 0;
        for (KVReader r = static_cast<const KVPacket&>(*p).entries(); r.valid(); r.next()) {
            if (r.isGroupMarker())
                continue;
            if (r.key() == 4)
                uids += r.getU64();
            else if (r.key() == 26)
                nameBytes += static_cast<uint32_t>(r.getString().length());
        }
        benchmark::DoNotOptimize(uids);
        benchmark::DoNotOptimize(nameBytes);
    }
    report(state, bytes.size(), before);
}
BENCHMARK(BM_RosterDecode);

void BM_RosterEncode(benchmark::State& state)
{
    const size_t size = rosterBytes().size();
    const Roster roster;
    const uint64_t before = bench::allocations();
    for (auto _ : state) {
        PacketPtr p(new RosterItems(static_cast<uint32_t>(size)));
        roster.addTo(static_cast<RosterItems&>(*p));
        benchmark::DoNotOptimize(p->data());
    }
    report(state, size, before);
}
BENCHMARK(BM_RosterEncode);

// The floor: copying the same bytes into a fresh heap block.
void copyBaseline(benchmark::State& state, const std::string& bytes)
{
    const uint64_t before = bench::allocations();
    for (auto _ : state) {
        char* block = static_cast<char*>(std::malloc(bytes.size()));
        std::memcpy(block, bytes.data(), bytes.size());
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
    report(state, bytes.size(), before);
}

void BM_ChatMessageMemcpy(benchmark::State& state)
{
    copyBaseline(state, chatMessageBytes());
}
BENCHMARK(BM_ChatMessageMemcpy);

void BM_RosterMemcpy(benchmark::State& state)
{
    copyBaseline(state, rosterBytes());
}
BENCHMARK(BM_RosterMemcpy);

} // namespace
