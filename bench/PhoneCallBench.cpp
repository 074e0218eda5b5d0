// Phone calls at scale: 10 and 1,000 calls alive in one manager, and a run
// of status packets (statuses 1 and 2 in turn under an established call, so
// that each one reaches its call and is recomputed there) read from memory
// as from the socket, decoded by the network side of the calls on the NET
// loop and applied to the call on the UI loop; the time per packet until
// the UI loop has applied the last one, beside the bare decode of the same
// packets (read, command, call id and status) in the same run.
// Goals: within 5x of the decode, and flat in the number of calls: the
// 1,000-call run also times a 10-call manager in alternating passes and
// reports the ratio of the two (at most 1.3).
//
// Reported: packets (items) per second.

#include "BenchModel.h"
#include "PacketDecoder.h"
#include "Table.h"

#include "DVL/UI/Calls/APhoneCallManager.h"
#include "DVL/UI/Calls/NetPCM.h"
#include "DVL/UI/Calls/PhoneCallInfo.h"
#include "ZWT/PKT/CommandPackets.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace DVL::UI;

constexpr uint64_t kAccount = 1001;
constexpr int kPackets = 2000; // per pass

// The status packets of a pass: call i % calls + 1, statuses 1 and 2.
std::vector<std::string> statusBytes(uint32_t calls)
{
    std::vector<std::string> out;
    for (int i = 0; i < kPackets; ++i) {
        ZWT::PKT::PhoneCall p(6, 0, uint64_t(i) % calls + 1, 0);
        p.setFixed<uint8_t>(16, static_cast<uint8_t>(1 + (i / calls) % 2));
        out.emplace_back(p.data(), p.size());
    }
    return out;
}

// A client model on NET and UI loops whose manager holds calls 1..calls,
// established; the network side of the main account unlocked.
class CallsSession
{
public:
    explicit CallsSession(uint32_t calls) : m_bytes(statusBytes(calls))
    {
        m_ui.run([&] {
            m_client.attach(new bench::ModelClient(m_net.io(), m_ui, "CallsClient"));
            m_client->init(kAccount, "bench", false);
            m_manager.attach(new APhoneCallManager(*m_client->netClient()));
            for (uint64_t id = 1; id <= calls; ++id) {
                RefObj::Ptr<PhoneCallInfo> info(new PhoneCallInfo);
                info->callId = id;
                info->LocalUID = kAccount;
                info->direction = PhoneCallInfo::INCOMING;
                m_manager->onCallInfo(info.get(), 3);
            }
        });
        m_net.run([&] {
            m_decoder = std::make_unique<bench::Decoder>();
            m_pcm = std::make_unique<NetPCM>();
            m_pcm->setPersonaId(kAccount);
            m_pcm->setManager(m_manager.get());
            m_pcm->unlock();
        });
    }
    ~CallsSession()
    {
        m_net.run([&] {
            m_pcm.reset();
            m_decoder.reset();
        });
        m_ui.run([&] {
            m_manager.reset();
            m_client->destroy();
            m_client.reset();
        });
    }

    // One pass: every packet read and handed to the network side on the NET
    // loop, then until the UI loop has applied the last one; nanoseconds.
    double pass()
    {
        const auto start = std::chrono::steady_clock::now();
        m_net.run([&] {
            for (const std::string& bytes : m_bytes) {
                ZWT::PKT::PacketPtr p = m_decoder->read(bytes);
                m_pcm->onPhoneCallPacket(static_cast<const ZWT::PKT::PhoneCall&>(*p));
            }
        });
        m_ui.run([] {});
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    }

    // Whether the last packet's status reached its call.
    bool applied()
    {
        return m_ui.run([&] {
            PhoneCall* last = m_manager->findCall(uint64_t(kPackets - 1) % m_manager->calls().size() + 1);
            return last && last->serviceStatus() != 3;
        });
    }

private:
    const std::vector<std::string> m_bytes;
    support::LoopThread m_net{"NET"};
    support::LoopThread m_ui{"UI"};
    RefObj::Ptr<bench::ModelClient> m_client;
    RefObj::Ptr<APhoneCallManager> m_manager;
    std::unique_ptr<bench::Decoder> m_decoder;
    std::unique_ptr<NetPCM> m_pcm;
};

void BM_CallStatus_Decode(benchmark::State& state)
{
    const std::vector<std::string> bytes = statusBytes(static_cast<uint32_t>(state.range(0)));
    bench::Decoder decoder;
    for (auto _ : state)
        for (const std::string& b : bytes) {
            ZWT::PKT::PacketPtr p = decoder.read(b);
            const auto& call = static_cast<const ZWT::PKT::PhoneCall&>(*p);
            benchmark::DoNotOptimize(call.command() + call.callId() + call.fixedU8(16));
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPackets);
}
BENCHMARK(BM_CallStatus_Decode)->Arg(10)->Arg(1000)->UseRealTime();

void BM_CallStatus_Own(benchmark::State& state)
{
    const auto calls = static_cast<uint32_t>(state.range(0));
    CallsSession session(calls);
    session.pass(); // warm
    for (auto _ : state)
        session.pass();
    if (!session.applied()) {
        state.SkipWithError("the statuses did not reach their calls");
        return;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPackets);
    bench::goal(state, "Decode", 5.0);
    if (calls >= 1000) {
        // Alternating passes of a 10-call manager and this one; the ratio of
        // the medians.
        CallsSession small(10);
        small.pass();
        std::vector<double> few, many;
        for (int i = 0; i < 15; ++i) {
            few.push_back(small.pass());
            many.push_back(session.pass());
        }
        std::sort(few.begin(), few.end());
        std::sort(many.begin(), many.end());
        state.counters["calls_1000_over_10"] = many[many.size() / 2] / few[few.size() / 2];
        bench::atMost(state, "calls_1000_over_10", 1.3);
    }
}
BENCHMARK(BM_CallStatus_Own)->Arg(10)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
