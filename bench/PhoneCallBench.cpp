// Phone calls at scale: 10 and 1,000 calls alive in one manager, and a run
// of status packets (statuses 1 and 2 in turn under an established call, so
// that each one reaches its call and is recomputed there) read from memory
// as from the socket, decoded by the network side of the calls on the NET
// loop and applied to the call on the UI loop; the time per packet until
// the UI loop has applied the last one, beside the bare decode of the same
// packets (read, command, call id and status) in the same run.
// Goals: within 5x of the decode, and flat in the number of calls: the
// 1,000-call run also times a 10-call manager in alternating passes and
// reports the median ratio of neighbouring passes (at most 1.3).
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

// A client model on NET and UI loops with a manager per size: the manager
// of size n holds calls 1..n, established, and the network side of its
// account is unlocked. All of them run on the same two loop threads, so a
// comparison of two sizes is not one of two placements of threads.
class CallsSession
{
public:
    explicit CallsSession(std::vector<uint32_t> sizes)
    {
        m_ui.run([&] {
            m_client.attach(new bench::ModelClient(m_net.io(), m_ui, "CallsClient"));
            m_client->init(kAccount, "bench", false);
        });
        for (uint32_t calls : sizes) {
            Manager m{statusBytes(calls)};
            m_ui.run([&] {
                m.manager.attach(new APhoneCallManager(*m_client->netClient()));
                for (uint64_t id = 1; id <= calls; ++id) {
                    RefObj::Ptr<PhoneCallInfo> info(new PhoneCallInfo);
                    info->callId = id;
                    info->LocalUID = kAccount;
                    info->direction = PhoneCallInfo::INCOMING;
                    m.manager->onCallInfo(info.get(), 3);
                }
            });
            m_net.run([&] {
                m.pcm = std::make_unique<NetPCM>();
                m.pcm->setPersonaId(kAccount);
                m.pcm->setManager(m.manager.get());
                m.pcm->unlock();
            });
            m_managers.push_back(std::move(m));
        }
        m_net.run([&] { m_decoder = std::make_unique<bench::Decoder>(); });
    }
    ~CallsSession()
    {
        m_net.run([&] {
            for (Manager& m : m_managers)
                m.pcm.reset();
            m_decoder.reset();
        });
        m_ui.run([&] {
            m_managers.clear();
            m_client->destroy();
            m_client.reset();
        });
    }

    // One pass through the manager of that index: every packet read and
    // handed to the network side on the NET loop, then until the UI loop has
    // applied the last one; nanoseconds.
    double pass(size_t index = 0)
    {
        Manager& m = m_managers[index];
        const auto start = std::chrono::steady_clock::now();
        m_net.run([&] {
            for (const std::string& bytes : m.bytes) {
                ZWT::PKT::PacketPtr p = m_decoder->read(bytes);
                m.pcm->onPhoneCallPacket(static_cast<const ZWT::PKT::PhoneCall&>(*p));
            }
        });
        m_ui.run([] {});
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    }

    // Whether the last packet's status reached its call (first manager).
    bool applied()
    {
        return m_ui.run([&] {
            APhoneCallManager& manager = *m_managers.front().manager;
            PhoneCall* last = manager.findCall(uint64_t(kPackets - 1) % manager.calls().size() + 1);
            return last && last->serviceStatus() != 3;
        });
    }

private:
    struct Manager
    {
        std::vector<std::string> bytes;
        RefObj::Ptr<APhoneCallManager> manager{};
        std::unique_ptr<NetPCM> pcm{};
    };

    support::LoopThread m_net{"NET"};
    support::LoopThread m_ui{"UI"};
    RefObj::Ptr<bench::ModelClient> m_client;
    std::vector<Manager> m_managers;
    std::unique_ptr<bench::Decoder> m_decoder;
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
    // The 1,000-call run holds a 10-call manager beside its own.
    CallsSession session(calls >= 1000 ? std::vector<uint32_t>{calls, 10} : std::vector<uint32_t>{calls});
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
        // Passes of the 10-call manager and of this one in pairs, each pair
        // under the same load of the machine; the median of the ratios.
        session.pass(1);
        std::vector<double> ratios;
        for (int i = 0; i < 61; ++i) {
            const double few = session.pass(1);
            ratios.push_back(session.pass(0) / few);
        }
        std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
        state.counters["calls_1000_over_10"] = ratios[ratios.size() / 2];
        bench::atMost(state, "calls_1000_over_10", 1.3);
    }
}
BENCHMARK(BM_CallStatus_Own)->Arg(10)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
