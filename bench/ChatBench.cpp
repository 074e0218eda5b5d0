// The chat side of the session core: a 500-message history page and a
// 1,000-chat recent list applied through a history request (the live
// message handling, the recent-chats records, the listener), each beside
// the raw decode of the same packets (read from memory, entries walked).
// Goal: applying costs at most twice the decode.
//
// Reported: records (items) per second, and allocations per record on the
// benchmark's thread in the counting pass.
#include "AllocationCount.h"
#include "PacketDecoder.h"
#include "Table.h"

#include "DVL/ClientImpl.h"
#include "DVL/ClientListener.h"
#include "DVL/HistoryRequest.h"
#include "DVL/Messages.h"
#include "ZWT/ChatMessageInfo.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace ZWT::PKT;

constexpr int kPageMessages = 500;
constexpr int kRecentChats = 1000;
const ZWT::ChatID kRoom(0x1000000000000001ull, 77);

// Counts what reaches it; everything else is dropped.
class CountingListener : public DVL::ClientListener
{
public:
    using Status = const DVL::ProgressStatus&;
    void dvlStateChanged(uint32_t) override {}
    void dvlError(DVL::Error&) override {}
    void dvlOnUserData(uint64_t, uint32_t, uint64_t, const char*, uint32_t) override {}
    void dvlOnUserDataProgress(uint64_t, uint32_t, Status) override {}
    void dvlOnPersonalInvite(const DVL::PersonalInviteRecord&) override {}
    void loadChatProgress(uint32_t, uint32_t, Status) override {}
    void dvlStartRoomProgress(uint32_t, uint32_t, Status) override {}
    void dvlRoomJoinProgress(uint32_t, uint32_t, Status) override {}
    void dvlRoomKickProgress(uint32_t, uint32_t, Status) override {}
    void dvlRoomLeaveProgress(uint32_t, uint32_t, Status) override {}
    void dvlRoomSubjectProgress(uint32_t, uint32_t, Status) override {}
    void dvlRoomUpdated(uint32_t, const DVL::RoomRecord&) override {}
    void dvlRoomJoined(uint32_t, const DVL::MembershipRecord&) override {}
    void dvlRoomKick(uint32_t, const DVL::MembershipRecord&) override {}
    void dvlChatGuestJoined(uint32_t, const DVL::GuestInfo&) override {}
    void dvlChatGuestLeave(uint32_t, const DVL::GuestInfo&) override {}
    void dvlChatMessageProgress(uint32_t, uint32_t, Status) override {}
    void dvlConfInvProgress(uint32_t, uint32_t, Status) override {}
    void dvlMessageUserDataProgress(uint32_t, uint32_t, Status) override {}
    void dvlNotification(uint32_t, DVL::ChatNotification&) override {}
    // Adds 1 for a message that arrives with text and 0 for an empty one, so a message whose text
    // was lost on the way also shows up as missing in the closing check.
    void dvlChatMessage(uint32_t, DVL::ChatMessage& m) override { records += m.text.length() > 0; }
    void dvlMessageUserData(uint32_t, DVL::MessageUserData&) override {}
    void dvlMRS(uint32_t, const DVL::ReadStatusRecord&) override {}
    void dvlMDS(uint32_t, const DVL::DeliveryStatusRecord&) override {}
    void dvlChatConfig(uint32_t, const DVL::UserChatID&, uint32_t, uint32_t) override {}
    void dvlChatInfo(ChatInfo*) override {}
    void dvlConfInvite(uint32_t, DVL::ConfInvite&) override {}
    void dvlOnPhoneNumberLookupResponse(const DVL::PhoneLookupRecord&) override {}
    void dvlHistoryProgress(uint32_t, uint32_t, uint8_t, Status) override {}
    // A progress call whose time is 0 adds nothing; recentBytes() gives each of its records a time
    // other than 0.
    void dvlRecentChatsProgress(uint32_t, uint32_t, Status s, uint32_t) override { records += s.time != 0; }

    // Grows over the whole run and is not reset between iterations; the benchmarks compare it with
    // iterations times records.
    uint64_t records = 0;
};

// One history page: the messages as the service sends them under the
// request id, each with a short text and the sender's names.
std::vector<std::string> pageBytes()
{
    std::vector<std::string> out;
    const std::string text = "a message of the history page, typical length";
    for (int i = 0; i < kPageMessages; ++i) {
        ZWT::ChatMessageInfo info;
        info.valueA = 1000 + i;
        // The upper half is the same for the whole page and the lower half is i, so the 500 values
        // differ and rise in page order.
        info.valueB = (uint64_t(1700000000) << 32) + i;
        info.text = text;
        info.firstPartyUid = 200;
        info.firstText1 = "bob@example.org";
        info.firstText2 = "Bob Example";
        ChatMessage p(kRoom, 3, info);
        p.setFlags(FLAG_REPLY);
        p.setRequestId(1);
        // Copies the bytes with their explicit length, since the packet dies at the end of each
        // turn and its data may hold zero bytes.
        out.emplace_back(p.data(), p.size());
    }
    return out;
}

// The final Ok of a recent-chats request with kRecentChats records.
std::string recentBytes()
{
    Ok ok(1, 0);
    for (uint64_t i = 0; i < kRecentChats; ++i) {
        // The 1 added keeps the lower half above zero for the first record too: it runs from 1 to
        // 1000.
        ok.addU64(11, (uint64_t(1700000000) << 32) + i + 1);
        ok.addChatID(22, ZWT::ChatID(0x1000000000000000ull + i, i));
        ok.addU32(25, static_cast<uint32_t>(i));
        ok.addU64(51, i);
        // Closes one record; without the marker the same keys of the next chat would run on in the
        // same group.
        ok.endGroup();
    }
    // A second marker directly after the last record's own, so that the total under key 1 stands
    // apart from the records.
    ok.endGroup();
    ok.addU32(1, kRecentChats);
    return std::string(ok.data(), ok.size());
}

// A session object without a connection and one history request of it.
struct Session
{
    // The members are set up in the order of their declaration, which this list relies on: the
    // client takes io and the listener, and the request takes the client. The unqualified
    // HistoryRequest is the packet type of ZWT::PKT, the DVL one the request that works with it.
    explicit Session(uint8_t subtype)
        : listener(new CountingListener),
          client(new DVL::ClientImpl(io, listener, "")),
          request(new DVL::HistoryRequest(*client, new HistoryRequest(subtype, 0), 1, 0))
    {
    }
    // Runs before the members are destroyed, so the request is released while the client and io
    // are still there; the client then goes before io.
    ~Session() { request->release(); }

    boost::asio::io_context io;
    CountingListener* listener; // owned by the client
    DVL::ClientImpl::Ptr client;
    DVL::HistoryRequest* request;
};

// Call it after the loop, when the iteration count is final. With 10 iterations of 500 records the
// items and the divisor of the allocations are both 5000.
void report(benchmark::State& state, int records, const bench::AllocationCount& allocations)
{
    const double n = static_cast<double>(state.iterations()) * records;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * records);
    allocations.report(state, "allocs/record", n);
}

void BM_HistoryPage_Decode(benchmark::State& state)
{
    const std::vector<std::string> page = pageBytes();
    bench::Decoder decoder;
    // Made after the page and the decoder, so that building them stays out of the allocation
    // count.
    const bench::AllocationCount allocations;
    for (auto _ : state)
        for (const std::string& bytes : page) {
            PacketPtr p = decoder.read(bytes);
            ZWT::ChatMessageInfo info;
            // The cast is unchecked and holds because pageBytes() makes nothing but ChatMessage
            // packets. The info is new for each packet, so filling it is paid for every record.
            info.readPacket(static_cast<const AMessage&>(*p));
            benchmark::DoNotOptimize(info.text.data());
        }
    report(state, kPageMessages, allocations);
}
BENCHMARK(BM_HistoryPage_Decode);

void BM_HistoryPage_Own(benchmark::State& state)
{
    const std::vector<std::string> page = pageBytes();
    bench::Decoder decoder;
    // One request serves all iterations and is made before the counter starts, so the figures hold
    // the handling of packets and not the set-up of a session.
    Session session(DVL::HistoryRequest::PAGE);
    const bench::AllocationCount allocations;
    for (auto _ : state)
        for (const std::string& bytes : page) {
            PacketPtr p = decoder.read(bytes);
            session.request->handlePacket(*p);
        }
    report(state, kPageMessages, allocations);
    bench::goal(state, "Decode", 2.0);
    // The same 500 messages come again in every iteration and each delivery has to reach the
    // listener: 10 iterations must give 5000. Were repeats dropped as already known, the run would
    // end in this error and not report a flattering speed. The test is for equality, so extra
    // deliveries fail it too.
    if (session.listener->records != static_cast<uint64_t>(state.iterations()) * kPageMessages)
        state.SkipWithError("messages lost");
}
BENCHMARK(BM_HistoryPage_Own);

void BM_RecentChats_Decode(benchmark::State& state)
{
    const std::string bytes = recentBytes();
    bench::Decoder decoder;
    const bench::AllocationCount allocations;
    for (auto _ : state) {
        PacketPtr p = decoder.read(bytes);
        uint64_t sum = 0;
        for (ZWT::KVReader r = static_cast<const KVPacket&>(*p).entries(); r.valid(); r.next()) {
            // A marker only separates groups and has no value to read.
            if (r.isGroupMarker())
                continue;
            // Each key is read with the type recentBytes() wrote it with: 22 is a chat id, 25 and
            // the closing total under 1 are 32-bit, and 11 and 51 fall to the 64-bit default. A
            // key added there with another type needs a case here.
            switch (r.key()) {
            case 22:
                sum += r.getChatID().first();
                break;
            case 25:
            case 1:
                sum += r.getU32();
                break;
            default:
                sum += r.getU64();
                break;
            }
        }
        // The sum has no meaning of its own; using it keeps the compiler from dropping the reads
        // that made it.
        benchmark::DoNotOptimize(sum);
    }
    report(state, kRecentChats, allocations);
}
BENCHMARK(BM_RecentChats_Decode);

void BM_RecentChats_Own(benchmark::State& state)
{
    const std::string bytes = recentBytes();
    bench::Decoder decoder;
    Session session(DVL::HistoryRequest::RECENT_CHATS);
    const bench::AllocationCount allocations;
    for (auto _ : state) {
        PacketPtr p = decoder.read(bytes);
        // Every iteration gives the same request the same complete answer, so from the second one
        // on the chats are ones the session has already been given.
        session.request->handlePacket(*p);
    }
    report(state, kRecentChats, allocations);
    bench::goal(state, "Decode", 2.0);
    // Each iteration must add exactly 1000; the closing total must not be counted as a chat, or
    // this would fail as well.
    if (session.listener->records != static_cast<uint64_t>(state.iterations()) * kRecentChats)
        state.SkipWithError("chats lost");
}
BENCHMARK(BM_RecentChats_Own);

} // namespace
