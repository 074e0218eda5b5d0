// N calls through the built program: the service stand-in rings the robot N
// times, each call with its media endpoint on the media stand-in, whose SDP
// answers send the calls' RTP to the media benchmarks' C++ echo (the node
// stand-in cannot echo tens of thousands of packets a second); the robot
// answers every call, records it as raw G.722 and plays a G.722 file into
// it. Beside it in the same run and on the same pinned CPU, the engine alone
// (the same N legs in this process, as the media benchmark runs them) and
// the bare and batched bare loops of the same work per call.
//
// The program runs pinned to one CPU (MEDIA_BENCH_CPU, else the last one
// the benchmark may use; it inherits the pinning of the thread that starts
// it), the echo on the others (MEDIA_BENCH_PEER_CPUS; the engine's run puts
// its recordings' writer thread there too), the stand-ins wherever the
// system puts them. The program's media thread measures its
// own ticks: PELLQUIST_MEDIA_PROBE (Media/RTP/MediaProbe.h, benchmark
// instrumentation) names a file, SIGUSR1 opens the measured window once
// every call plays and records, a second SIGUSR1 closes it and the summary
// of that window lands in the file.
//
// Reported per N (the figures of the program unless named otherwise):
//   calls                      calls that were set up (N unless the
//                              signalling could not set up them all: then
//                              the label says so);
//   p99_late_us, p999_late_us, max_late_us, late_over_2ms, missed_steps,
//   ticks                      the program's ticks in the window;
//   runq_wait_ms_per_s         how long the media thread waited for its CPU
//                              (other programs on it, not ours);
//   cpu_us_per_step            the media thread's CPU time per call step;
//   engine_cpu_us_per_step, engine_p99_late_us
//                              the engine alone, same N;
//   bare_cpu_us_per_step, batched_cpu_us_per_step
//                              the bare loops, same N;
//   cost_vs_engine             program over engine per step (goal: 1.2);
//   kb_per_call                growth of the program's resident memory from
//                              logged in to all calls running, per call
//                              (goal: 64);
//   ok_calls                   N when the ticks kept p99 under 2 ms with no
//                              missed step, else 0 (the goal, as rows of the
//                              table: p99_late_us <= 2000 and missed_steps
//                              0 for every N up to 1,500; the largest N is
//                              the largest whose rows are met);
//   load_avg_1m, peer_apart, echoed, setup_s.
#include "MediaLoad.h"
#include "ProcessMemory.h"
#include "Table.h"

#include "support/ChildProcess.h"
#include "support/MediaPeer.h"
#include "support/ServicePeer.h"
#include "support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

#ifdef PELLQUIST_PATH

using namespace bench;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kFirstServiceCall = 5000;
constexpr auto kSetUpLimit = std::chrono::seconds(180);
constexpr auto kSettle = std::chrono::seconds(1);
constexpr int kGoalCalls = 1500;

// The calls of the lines holding the event (in the order they came).
std::vector<uint64_t> callIds(const std::string& output, const std::string& event)
{
    std::vector<uint64_t> ids;
    const std::string mark = "\"Event\":\"" + event + "\"";
    static const std::regex callId("\"CallID\":([0-9]+)");
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (line.find(mark) != std::string::npos && std::regex_search(line, m, callId))
            ids.push_back(std::stoull(m[1]));
    }
    return ids;
}

// A number of the probe's one-line summary; 0 when missing.
double probeField(const std::string& summary, const std::string& name)
{
    std::smatch m;
    if (!std::regex_search(summary, m, std::regex("\"" + name + "\":(-?[0-9.]+)")))
        return 0;
    return std::stod(m[1]);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ProgramRun {
    int calls = 0;
    std::string summary; // the probe's, of the measured window
    double kbPerCall = 0;
    double setUpSeconds = 0;
    uint64_t echoed = 0;
    bool peerApart = false;
    std::string failure;
};

// The stand-ins, the echo and the program logged in; then N calls.
class CallSession
{
public:
    explicit CallSession(const support::TempDir& dir) : m_dir(dir), m_probe(dir.path("probe.json"))
    {
        m_service.command(R"({"cmd":"account","name":"robot","uid":1001,"token":"t"})");
    }
    ~CallSession()
    {
        if (!m_robot)
            return;
        m_robot->write("quit\n");
        m_robot->closeInput();
        m_robot->wait(60000); // killed when it does not end in time
    }
    CallSession(const CallSession&) = delete;
    CallSession& operator=(const CallSession&) = delete;

    // Places the echo apart from the calling (pinned) thread and starts the
    // program, which inherits that thread's pinning.
    void start()
    {
        m_echo = std::make_unique<Peer>();
        m_media.command(R"({"cmd":"set","echo":false,"rtpPort":)" + std::to_string(m_echo->echo.port()) + "}");
        m_robot = std::make_unique<support::ChildProcess>(
            std::vector<std::string>{PELLQUIST_PATH, "-q", "-"},
            support::ChildProcess::Options{.errors = support::ChildProcess::Errors::Apart,
                                           .defaultSignals = true,
                                           .environment = {"PELLQUIST_MEDIA_PROBE=" + m_probe}});
        m_robot->write("connect ws://127.0.0.1:" + std::to_string(m_service.port()) + "/chat robot t\n");
        if (!m_robot->waitForOutput("\"Event\":\"Connected\"", 60000))
            throw std::runtime_error("the program did not connect: " + m_robot->errors());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    ProgramRun run(int n)
    {
        ProgramRun result;
        result.peerApart = m_echo->apart;
        const double rss0 = residentBytes(m_robot->pid());
        const auto start = Clock::now();
        const auto deadline = start + kSetUpLimit;
        const std::vector<uint64_t> ids = ring(n, deadline);
        answer(ids, deadline);
        const std::vector<uint64_t> answered = connect(ids, deadline);
        const std::string tone = g722File(m_dir);
        std::string commands;
        for (const uint64_t id : answered) {
            const std::string call = std::to_string(id);
            commands += "record " + call + " " + m_dir.path("call-" + call + ".g722") + "\nplay " + call + " " +
                        tone + "\n";
        }
        m_robot->write(commands);
        result.calls = static_cast<int>(answered.size());
        result.setUpSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (answered.empty()) {
            result.failure = "no call was set up: " + m_robot->errors().substr(0, 2000);
            return result;
        }
        std::this_thread::sleep_for(kSettle);
        result.kbPerCall = (residentBytes(m_robot->pid()) - rss0) / 1024.0 / double(answered.size());
        result.summary = window();
        result.echoed = m_echo->echo.echoed();
        if (result.summary.empty())
            result.failure = "the program wrote no summary of its ticks";
        return result;
    }

private:
    // The service rings the robot n times: the program's ids of the calls.
    std::vector<uint64_t> ring(int n, Clock::time_point deadline)
    {
        const std::string sbc = m_media.url("/conf/");
        for (int i = 0; i < n; ++i) {
            m_service.command(R"({"cmd":"phone_call","kind":"info","call_id":)" +
                              std::to_string(kFirstServiceCall + uint64_t(i)) +
                              R"(,"direction":1,"status":2,"local_number":"100","remote_uid":2002,)"
                              R"("remote_number":"200","remote_name":"Caller","sbc":")" +
                              sbc + R"(","did":"4455","ac":"9911","key":"k3y"})");
        }
        std::vector<uint64_t> ids;
        while ((ids = callIds(m_robot->output(), "CallIncoming")).size() < size_t(n) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return ids;
    }

    // The robot answers every call; the service puts each through once it
    // has the answer.
    void answer(const std::vector<uint64_t>& ids, Clock::time_point deadline)
    {
        std::string commands;
        for (const uint64_t id : ids)
            commands += "answer " + std::to_string(id) + "\n";
        m_robot->write(commands);
        size_t accepted = 0;
        while (accepted < ids.size() && Clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (!m_service.tryWaitFor([](const JSON::Object& r) { return r.getString("what", "") == "accept"; },
                                      int(std::max<int64_t>(left.count(), 1))))
                break;
            ++accepted;
        }
        for (size_t i = 0; i < ids.size(); ++i)
            m_service.command(R"({"cmd":"phone_call","kind":"status","status":3,"call_id":)" +
                              std::to_string(kFirstServiceCall + i) + "}");
    }

    // The calls whose VoIP leg the media server answered.
    std::vector<uint64_t> connect(const std::vector<uint64_t>& ids, Clock::time_point deadline)
    {
        std::vector<uint64_t> answered;
        while ((answered = callIds(m_robot->output(), "CallAnswer")).size() < ids.size() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return answered;
    }

    // Opens the probe's window, waits kRunTime, closes it: its summary.
    std::string window()
    {
        if (signalProbe().empty())
            return {};
        std::this_thread::sleep_for(kRunTime);
        return signalProbe();
    }

    // Asks the program for a summary and waits for the file to change.
    std::string signalProbe()
    {
        const std::string before = readFile(m_probe);
        m_robot->signal(SIGUSR1);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        std::string now;
        while ((now = readFile(m_probe)) == before && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return now == before ? std::string() : now;
    }

    const support::TempDir& m_dir;
    const std::string m_probe;
    support::ServicePeer m_service;
    support::MediaPeer m_media;
    std::unique_ptr<Peer> m_echo;
    std::unique_ptr<support::ChildProcess> m_robot;
};

void BM_ProgramCalls(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    support::TempDir dir;
    ProgramRun program;
    LegRun engine;
    BareRun bare;
    BareRun batched;
    double load[1] = {0};
    try {
        for (auto _ : state) {
            {
                // The program ends before the engine's run on the same CPU.
                CallSession session(dir);
                PinnedThread pinned;
                session.start();
                program = session.run(n);
            }
            const pid_t writer = writerThread();
            PinnedThread pinned;
            engine = runLegs(n, dir, Record::Raw, writer);
            bare = runBare(n, dir, Record::Raw);
            batched = runBatched(n, dir, Record::Raw);
            getloadavg(load, 1);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    if (!program.failure.empty()) {
        state.SkipWithError(program.failure.c_str());
        return;
    }
    const std::string& s = program.summary;
    const double ticks = probeField(s, "ticks");
    const double perStep = ticks > 0 ? probeField(s, "cpu_s") * 1e6 / ticks : 0;
    const double enginePerStep = engine.ticks ? engine.cpuSeconds * 1e6 / double(engine.ticks) : 0;
    const double window = probeField(s, "window_s");
    state.counters["calls"] = program.calls;
    state.counters["p99_late_us"] = probeField(s, "p99_late_us");
    state.counters["p999_late_us"] = probeField(s, "p999_late_us");
    state.counters["max_late_us"] = probeField(s, "max_late_us");
    state.counters["late_over_2ms"] = probeField(s, "late_over_2ms");
    state.counters["missed_steps"] = probeField(s, "missed_steps");
    state.counters["ticks"] = ticks;
    state.counters["runq_wait_ms_per_s"] = window > 0 ? probeField(s, "runq_wait_ms") / window : 0;
    state.counters["cpu_us_per_step"] = perStep;
    state.counters["engine_cpu_us_per_step"] = enginePerStep;
    state.counters["engine_p99_late_us"] = engine.p99Us;
    state.counters["bare_cpu_us_per_step"] = bare.steps ? bare.cpuSeconds * 1e6 / double(bare.steps) : 0;
    state.counters["batched_cpu_us_per_step"] = batched.steps ? batched.cpuSeconds * 1e6 / double(batched.steps) : 0;
    state.counters["cost_vs_engine"] = enginePerStep > 0 ? perStep / enginePerStep : 0;
    state.counters["kb_per_call"] = program.kbPerCall;
    state.counters["setup_s"] = program.setUpSeconds;
    state.counters["echoed"] = double(program.echoed);
    state.counters["load_avg_1m"] = load[0];
    state.counters["peer_apart"] = program.peerApart ? 1 : 0;
    if (program.calls < n)
        state.SetLabel("set up " + std::to_string(program.calls) + " of " + std::to_string(n) + " calls");
    // A row per N: the largest N is the largest whose two rows are met
    // (scripts/bench.sh interleaves the instances, so no instance sees them
    // all).
    state.counters["ok_calls"] =
        ticks > 0 && probeField(s, "p99_late_us") < 2000 && probeField(s, "missed_steps") == 0 ? program.calls : 0;
    if (n <= kGoalCalls) {
        atMost(state, "p99_late_us", 2000);
        atMost(state, "missed_steps", 0);
    }
    atMost(state, "cost_vs_engine", 1.2);
    atMost(state, "kb_per_call", 64);
}
BENCHMARK(BM_ProgramCalls)
    ->Arg(100)->Arg(400)->Arg(1000)->Arg(1500)
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

#endif

} // namespace
