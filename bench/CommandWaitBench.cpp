// Commands while many others wait: GET-MESSAGE-STATUS answered by the built
// program while N GET-CONTACTs wait for the persona's contacts, beside the
// same N status commands with nothing waiting, in the same run. The cost of
// running and answering a command must not grow with the number of commands
// that wait or are owed an answer.
//
// The program runs as a user runs it, reading commands from its standard
// input, in quiet mode, logged in to the service stand-in (the robot's
// account and Bob share a private chat with a few messages). With waiting
// commands, the stand-in holds back its answer to the program's
// synchronisation of the address book, and the program is given N
// GET-CONTACTs (each on a context of its own) that wait for it; the history
// time-out (PELLQUIST_HISTORY_TIMEOUT_MS) is far longer than the run, so
// that none of them is answered while the statuses run, and the benchmark
// checks that none was. With nothing waiting the contacts come as usual and
// no GET-CONTACT is given. Either way a first status command is answered
// before the clock starts: the chat is known and the commands before it
// have been read.
//
// Each status command asks after message 1 of the private chat, which the
// program does not hold (answered Found false): the same work for every
// command, so that only what waits beside it differs.
//
// Timed from the write of the N `get-message-status` lines until their N
// ChatMessageStatus answers have been read from the program's standard
// output. A batch lasts tens of milliseconds, where a wake-up of the reader
// or the program that comes late can double it: each repetition (a fresh
// program and stand-in) runs twenty batches one after the other, on contexts
// of their own, and reports the fastest (manual time, one iteration). The
// fastest batch still differs by half from one program to the next, so each
// row has nine repetitions, whatever the run asks.
// Items: the status commands of one batch.
// Goal (a row of the closing table): with N commands waiting, at most 1.5
// times the cost per status command of the run with nothing waiting.
#include "Table.h"

#include "support/ChildProcess.h"
#include "support/ServicePeer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

#ifdef PELLQUIST_PATH
using Clock = std::chrono::steady_clock;

// The robot's account (1001) and Bob (1002) share this private chat.
constexpr const char* kChat = "E903000000000000EA03000000000000";
constexpr uint32_t kProbeContext = 1;
constexpr uint32_t kFirstWaitingContext = 100000;
constexpr uint32_t kFirstStatusContext = 200000;
constexpr uint32_t kBatches = 20;
constexpr int kRepetitions = 9;
// Far beyond the run: the GET-CONTACTs wait all through it.
constexpr const char* kHistoryTimeout = "PELLQUIST_HISTORY_TIMEOUT_MS=3600000";
constexpr auto kSetUpLimit = std::chrono::seconds(120);
constexpr auto kAnswersLimit = std::chrono::seconds(600);
constexpr int kStopMs = 120000;

bool isEvent(const std::string& line, const char* name)
{
    return line.find(std::string("\"Event\":\"") + name + "\"") != std::string::npos;
}

bool isOn(const std::string& line, uint32_t context)
{
    const std::string key = "\"ChanID\":" + std::to_string(context);
    const size_t at = line.find(key);
    return at != std::string::npos && at + key.size() < line.size() &&
           (line[at + key.size()] == ',' || line[at + key.size()] == '}');
}

// The stand-in with the accounts and the chat, and the program logged in to
// it with `waiting` GET-CONTACTs waiting for the contacts (none: the
// contacts come). Raises std::runtime_error when the set-up fails.
class Session
{
public:
    explicit Session(uint32_t waiting)
    {
        m_peer.command(R"({"cmd":"account","name":"robot","uid":1001,"token":"t"})");
        m_peer.command(R"({"cmd":"directory_user","uid":1002,"name":"Bob"})");
        m_peer.command(std::string(R"({"cmd":"history","chat":")") + kChat +
                       R"(","messages":[{"from":1002,"to":1001,"text":"m1"},{"from":1001,"to":1002,"text":"m2"}]})");
        m_peer.command(R"({"cmd":"contacts_answer","chunks":[{"version":3,"records":[)"
                       R"({"contact_id":7,"user_id":1002,"first":"Bob","last":"Stone"}]}]})");
        if (waiting > 0)
            m_peer.command(R"({"cmd":"rule","match":{"type":"ContactCmd","subtype":1},"withhold":true,"count":0})");
        m_robot = std::make_unique<support::ChildProcess>(
            std::vector<std::string>{PELLQUIST_PATH, "-q", "-"},
            support::ChildProcess::Options{.errors = support::ChildProcess::Errors::Apart,
                                           .environment = {kHistoryTimeout}});
        m_robot->write("connect ws://127.0.0.1:" + std::to_string(m_peer.port()) + "/chat robot t\n");
        const auto deadline = Clock::now() + kSetUpLimit;
        if (!awaitLine([](const std::string& line) { return isEvent(line, "Connected"); }, deadline))
            fail("the program did not connect");
        if (waiting > 0) {
            // The program has asked for the contacts, and the stand-in holds
            // the answer back.
            m_peer.waitFor(support::ServicePeer::event("withheld"), 60000);
            std::string lines;
            for (uint32_t i = 0; i < waiting; ++i)
                lines += "get-contact 0 1002 " + std::to_string(kFirstWaitingContext + i) + "\n";
            m_robot->write(lines);
        }
        // Answered once the commands before it have been read and the chat
        // is known (it may come just after the login).
        for (uint32_t context = kProbeContext;; ++context) {
            m_robot->write(statusLine(context));
            std::string answer;
            if (!awaitLine(
                    [&](const std::string& line) {
                        answer = line;
                        return isOn(line, context);
                    },
                    deadline))
                fail("the first status command was not answered");
            if (isEvent(answer, "ChatMessageStatus"))
                break;
            if (context >= kProbeContext + 1000)
                fail("the chat did not become known: " + answer);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (m_contactItems > 0)
            fail("a GET-CONTACT was answered before the statuses ran");
    }
    ~Session()
    {
        m_robot->write("quit\n");
        m_robot->closeInput();
        m_robot->wait(kStopMs);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Seconds from the write of `commands` status lines, on the contexts
    // from `first` on, until their answers have been read. Raises when they
    // do not all come in time.
    double statuses(uint32_t commands, uint32_t first)
    {
        std::string lines;
        for (uint32_t i = 0; i < commands; ++i)
            lines += statusLine(first + i);
        const uint64_t target = m_statuses + commands;
        const auto start = Clock::now();
        m_robot->write(lines);
        if (!awaitLine([&](const std::string&) { return m_statuses == target; }, start + kAnswersLimit))
            fail("the status answers did not all come");
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    // The ContactItem answers read so far.
    uint64_t contactItems() const { return m_contactItems; }

private:
    static std::string statusLine(uint32_t context)
    {
        return std::string("get-message-status 0 1 ") + kChat + " " + std::to_string(context) + "\n";
    }

    // Reads the program's event lines, counting the answers, until one
    // meets `done` (true) or the deadline passes or the output ends (false).
    template <typename Done>
    bool awaitLine(Done&& done, Clock::time_point deadline)
    {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            const std::optional<std::string> line = m_robot->nextLine(static_cast<int>(left));
            if (!line)
                return false;
            m_statuses += isEvent(*line, "ChatMessageStatus");
            m_contactItems += isEvent(*line, "ContactItem");
            if (done(*line))
                return true;
        }
    }

    [[noreturn]] void fail(const std::string& what) const
    {
        throw std::runtime_error(what + ": " + m_robot->errors().substr(0, 2000));
    }

    support::ServicePeer m_peer;
    std::unique_ptr<support::ChildProcess> m_robot;
    uint64_t m_statuses = 0;
    uint64_t m_contactItems = 0;
};

// N status commands with `waiting` GET-CONTACTs waiting (0: none).
void statusesBehind(benchmark::State& state, bool waiting)
{
    const auto commands = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        try {
            Session session(waiting ? commands : 0);
            double seconds = 0;
            for (uint32_t batch = 0; batch < kBatches; ++batch) {
                const double batchSeconds = session.statuses(commands, kFirstStatusContext + batch * commands);
                seconds = batch == 0 ? batchSeconds : std::min(seconds, batchSeconds);
            }
            if (session.contactItems() > 0) {
                state.SkipWithError("a GET-CONTACT was answered while the statuses ran");
                return;
            }
            state.SetIterationTime(seconds);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * commands);
}

// The sizes and the timing of both rows: a fresh program each repetition.
void rows(benchmark::internal::Benchmark* bench)
{
    bench->Arg(4000)
        ->Arg(8000)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(kRepetitions)
        ->Unit(benchmark::kMillisecond);
}

void BM_StatusBehindWaiting_Own(benchmark::State& state)
{
    statusesBehind(state, true);
    bench::goal(state, "NoneWaiting", 1.5);
}
BENCHMARK(BM_StatusBehindWaiting_Own)->Apply(rows);

void BM_StatusBehindWaiting_NoneWaiting(benchmark::State& state)
{
    statusesBehind(state, false);
}
BENCHMARK(BM_StatusBehindWaiting_NoneWaiting)->Apply(rows);
#endif

} // namespace
