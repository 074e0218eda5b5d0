// Wire packet speed: decoding (the packet read by the packet protocol from a
// stream in memory, then its records read) and encoding of a typical 1 KB
// chat message and of a roster of 200 contact records, beside a plain copy
// of the same bytes.
//
// Reported per benchmark: bytes/s, packets/s and allocations per packet on
// the benchmark's own thread (AllocationCount.h, in the counting pass).
#include "AllocationCount.h"
#include "PacketDecoder.h"

#include "ZWT/BaseProtocol.h"
#include "ZWT/ChatMessageInfo.h"
#include "ZWT/PKT/Packets.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using bench::Decoder;
using namespace ZWT;
using namespace ZWT::PKT;

// The six texts come to 906 characters (780 + 70 + 13 + 17 + 11 + 15); the ids and the packet's
// own framing bring the message to about 1 KB.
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

// The bytes are copied out with an explicit size, as a packet may contain zero bytes. The id and
// the 3 are the same as in BM_ChatMessageEncode_Own, so the size taken from here fits the packets
// built there.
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
    // Writes one group of four entries per contact. BM_RosterDecode_Own looks for keys 4 and 26,
    // so a change of keys here must be made there too.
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
    // The final size is not known yet, so this packet starts with 0; BM_RosterEncode_Own passes
    // the size that results from here.
    RosterItems p(0);
    Roster().addTo(p);
    return std::string(p.data(), p.size());
}

// Call it after the timing loop, when state.iterations() is final. The packet count n becomes a
// rate over the measured time and is also handed to the allocation report, while bytes/packet is a
// plain value.
void report(benchmark::State& state, size_t bytes, const bench::AllocationCount& allocations)
{
    const auto n = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["packets/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    allocations.report(state, "allocs/packet", n);
    state.counters["bytes/packet"] = static_cast<double>(bytes);
}

void BM_ChatMessageDecode_Own(benchmark::State& state)
{
    const std::string bytes = chatMessageBytes();
    Decoder decoder;
    // Declared after the input and the decoder are made, directly before the loop, to leave that
    // setup out of the count.
    const bench::AllocationCount allocations;
    for (auto _ : state) {
        PacketPtr p = decoder.read(bytes);
        // A new record for each packet: a reused one would carry over what the previous pass left
        // in it and make the work smaller.
        ChatMessageInfo info;
        // The cast checks nothing at run time; it relies on bytes holding a chat message packet.
        info.readPacket(static_cast<const AMessage&>(*p));
        benchmark::DoNotOptimize(info.text.data());
        benchmark::DoNotOptimize(info.secondText2.length());
    }
    report(state, bytes.size(), allocations);
}
BENCHMARK(BM_ChatMessageDecode_Own);

void BM_ChatMessageEncode_Own(benchmark::State& state)
{
    // Taken from a packet built beforehand, as those in the loop are gone by the time of the
    // report.
    const size_t size = chatMessageBytes().size();
    const ChatMessageInfo info = chatMessageInfo();
    const bench::AllocationCount allocations;
    for (auto _ : state) {
        // The packet is made on the heap and released at the end of each pass, so the time covers
        // allocation, encoding and release.
        PacketPtr p(new ChatMessage(ChatID(0x1000000000000001ull, 77), 3, info));
        benchmark::DoNotOptimize(p->data());
    }
    report(state, size, allocations);
}
BENCHMARK(BM_ChatMessageEncode_Own);

void BM_RosterDecode_Own(benchmark::State& state)
{
    const std::string bytes = rosterBytes();
    Decoder decoder;
    const bench::AllocationCount allocations;
    for (auto _ : state) {
        PacketPtr p = decoder.read(bytes);
        uint64_t uids = 0;
        uint32_t nameBytes = 0;
        // The entries are walked as one flat sequence, with the groups visible only as markers.
        // Keys 3 and 7 are stepped over without reading their values. For this roster uids ends at
        // 20019900 (200 * 100000 + 19900) and nameBytes at 3490 (200 * 15 for the prefix + 490
        // digits).
        for (KVReader r = static_cast<const KVPacket&>(*p).entries(); r.valid(); r.next()) {
            // Tested before the key, so that a marker is not taken for a uid or a name.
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
    report(state, bytes.size(), allocations);
}
BENCHMARK(BM_RosterDecode_Own);

void BM_RosterEncode_Own(benchmark::State& state)
{
    const size_t size = rosterBytes().size();
    const Roster roster;
    const bench::AllocationCount allocations;
    for (auto _ : state) {
        // Passes the size of the finished packet, measured above, where rosterBytes passes 0.
        PacketPtr p(new RosterItems(static_cast<uint32_t>(size)));
        // PacketPtr gives only the base type; the cast back holds because the object was made as
        // RosterItems just above.
        roster.addTo(static_cast<RosterItems&>(*p));
        benchmark::DoNotOptimize(p->data());
    }
    report(state, size, allocations);
}
BENCHMARK(BM_RosterEncode_Own);

// The floor: copying the same bytes into a fresh heap block.
void copyBaseline(benchmark::State& state, const std::string& bytes)
{
    const bench::AllocationCount allocations;
    for (auto _ : state) {
        char* block = static_cast<char*>(std::malloc(bytes.size()));
        std::memcpy(block, bytes.data(), bytes.size());
        // Makes the block count as used; otherwise the compiler could drop the allocation and the
        // copy altogether.
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
    report(state, bytes.size(), allocations);
}

void BM_ChatMessageMemcpy(benchmark::State& state)
{
    copyBaseline(state, chatMessageBytes());
}
// The copy is the floor of both the decode and the encode in the table.
BENCHMARK(BM_ChatMessageMemcpy)->Name("BM_ChatMessageDecode_Memcpy");
BENCHMARK(BM_ChatMessageMemcpy)->Name("BM_ChatMessageEncode_Memcpy");

void BM_RosterMemcpy(benchmark::State& state)
{
    copyBaseline(state, rosterBytes());
}
// One function is registered under two names, so it runs twice and gives both BM_RosterDecode_Own
// and BM_RosterEncode_Own a row to stand beside.
BENCHMARK(BM_RosterMemcpy)->Name("BM_RosterDecode_Memcpy");
BENCHMARK(BM_RosterMemcpy)->Name("BM_RosterEncode_Memcpy");

} // namespace
