// Received chat messages end to end: the service stand-in sends 100,000 chat
// messages from 8 accounts (each in its private chat with the robot's
// account; the packets built before the clock starts and written in one go)
// to the built program, which turns each into one ChatMessage event line on
// its standard output, a pipe that the benchmark drains. Timed from the
// stand-in being told to write until the last event line has been read.
// Beside it in the same run, the events pipeline alone (as the events
// benchmark measures it): the same event lines built and posted through an
// events processor to a drained pipe in this process.
//
// The program runs as a user runs it, reading commands from its standard
// input, in quiet mode (no console log). Each of its chats keeps its newest
// messages up to the chat's bound (1,000) and lets the older ones go.
//
// Counters (the program): messages_per_s; rss_mb, its resident memory after
// the last burst; rss_bytes_per_message, the growth of its resident memory
// from before the first burst to after the last, per message it received.
// Goals (rows of the closing table): at least 50,000 messages per second,
// and at most 10 times the cost per message of the events pipeline alone.
//
// The memory of held messages: ten bursts of 100,000 (a million messages in
// the 8 chats); the program's resident memory after the first burst and
// after the last, and their ratio, at most 1.2 (each chat keeps a bounded
// number of messages, so memory stays flat).
#include "DrainedPipe.h"
#include "ProcessMemory.h"
#include "Table.h"

#include "Events/Event.h"
#include "Events/EventsProcessor.h"
#include "support/ChildProcess.h"
#include "support/ServicePeer.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kAccount = 1001;
constexpr uint64_t kFirstSender = 1002;
constexpr int kSenders = 8;
constexpr const char* kText = "A message of a typical length from one of the accounts that talk with the robot";
constexpr auto kBurstLimit = std::chrono::seconds(300);

#ifdef PELLQUIST_PATH
using bench::residentBytes;

// The stand-in with the accounts and a prepared burst, and the program
// logged in to it, its standard output the drained pipe.
class Session
{
public:
    Session()
    {
        m_peer.command(R"({"cmd":"account","name":"robot","uid":1001,"token":"t"})");
        for (int i = 0; i < kSenders; ++i) {
            const std::string uid = std::to_string(kFirstSender + static_cast<uint64_t>(i));
            m_peer.command(R"({"cmd":"directory_user","uid":)" + uid + R"(,"name":"Sender )" + uid + "\"}");
            m_senders += (i ? "," : "") + uid;
        }
        const std::string out = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(m_events.fd());
        m_robot = std::make_unique<support::ChildProcess>(
            std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" -q - >" + out, PELLQUIST_PATH},
            support::ChildProcess::Options{.errors = support::ChildProcess::Errors::Apart});
        m_robot->write("connect ws://127.0.0.1:" + std::to_string(m_peer.port()) + "/chat robot t\n");
        // Connected is the first line.
        if (!awaitLines(1, std::chrono::seconds(60)))
            throw std::runtime_error("the program did not connect: " + m_robot->errors());
        // The account's start-up traffic settles before the first burst.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        m_startRss = residentBytes(m_robot->pid());
    }
    ~Session()
    {
        if (!m_robot)
            return;
        m_robot->write("quit\n");
        m_robot->closeInput();
        m_robot->wait(30000);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // One burst of new messages (built first, untimed): seconds from the
    // stand-in's write to the last event line; negative when they did not
    // all come in time.
    double burst(uint32_t messages)
    {
        m_peer.command(R"({"cmd":"chat_burst","prepare":true,"to":)" + std::to_string(kAccount) + R"(,"senders":[)" +
                           m_senders + R"(],"count":)" + std::to_string(messages) + R"(,"text":")" + kText + "\"}",
                       300000);
        const uint64_t target = m_events.lines() + messages;
        const auto start = Clock::now();
        m_peer.command(R"({"cmd":"chat_burst","send":true})");
        if (!awaitLines(target, kBurstLimit))
            return -1;
        m_received += messages;
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    double rss() const { return residentBytes(m_robot->pid()); }
    double startRss() const { return m_startRss; }
    uint64_t received() const { return m_received; }

private:
    bool awaitLines(uint64_t count, std::chrono::seconds limit)
    {
        const auto deadline = Clock::now() + limit;
        while (m_events.lines() < count) {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    support::ServicePeer m_peer;
    bench::DrainedPipe m_events;
    std::unique_ptr<support::ChildProcess> m_robot;
    std::string m_senders;
    double m_startRss = 0;
    uint64_t m_received = 0;
};

// The session, or null when it could not be had (the benchmark skipped).
std::unique_ptr<Session> openSession(benchmark::State& state)
{
    try {
        return std::make_unique<Session>();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return nullptr;
    }
}

void BM_ChatMessageEvents_Own(benchmark::State& state)
{
    const auto messages = static_cast<uint32_t>(state.range(0));
    std::unique_ptr<Session> session = openSession(state);
    if (!session)
        return;
    double elapsed = 0;
    for (auto _ : state) {
        const double seconds = session->burst(messages);
        if (seconds < 0) {
            state.SkipWithError("the events did not all come");
            return;
        }
        state.SetIterationTime(seconds);
        elapsed += seconds;
    }
    const double total = static_cast<double>(state.iterations()) * messages;
    state.SetItemsProcessed(static_cast<int64_t>(total));
    state.counters["messages_per_s"] = total / elapsed;
    const double rss = session->rss();
    state.counters["rss_mb"] = rss / (1024.0 * 1024.0);
    state.counters["rss_bytes_per_message"] = (rss - session->startRss()) / static_cast<double>(session->received());
    bench::atLeast(state, "messages_per_s", 50000);
    bench::goal(state, "EventsAlone", 10);
}
BENCHMARK(BM_ChatMessageEvents_Own)->Arg(100000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HeldMessagesMemory(benchmark::State& state)
{
    constexpr uint32_t kBurst = 100000;
    constexpr int kBursts = 10;
    std::unique_ptr<Session> session = openSession(state);
    if (!session)
        return;
    double afterFirst = 0;
    double afterLast = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBursts; ++i) {
            if (session->burst(kBurst) < 0) {
                state.SkipWithError("the events did not all come");
                return;
            }
            (i == 0 ? afterFirst : afterLast) = session->rss();
        }
    }
    state.counters["rss_mb_after_100k"] = afterFirst / (1024.0 * 1024.0);
    state.counters["rss_mb_after_1M"] = afterLast / (1024.0 * 1024.0);
    state.counters["rss_1M_over_100k"] = afterLast / afterFirst;
    bench::atMost(state, "rss_1M_over_100k", 1.2);
}
BENCHMARK(BM_HeldMessagesMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

// The events pipeline alone: the ChatMessage line of each message, with the
// headers the program writes, built and posted to a drained pipe.
void BM_ChatMessageEvents_EventsAlone(benchmark::State& state)
{
    const auto messages = static_cast<uint32_t>(state.range(0));
    bench::DrainedPipe output;
    EventsProcessor events(output.fd());
    uint8_t chat[Event::kChatIdSize] = {0xE9, 0x03, 0, 0, 0, 0, 0, 0, 0xEA, 0x03};
    uint64_t id = (uint64_t{1797000000} << 32);
    for (auto _ : state) {
        for (uint32_t i = 0; i < messages; ++i) {
            const uint64_t sender = kFirstSender + i % kSenders;
            chat[8] = static_cast<uint8_t>(sender);
            chat[9] = static_cast<uint8_t>(sender >> 8);
            RefObj::Ptr<Event> e = makeRef<ChatEvent>(EventType::ChatMessage, chat);
            e->setPersonaUid(kAccount);
            e->addHeaderU64("MsgID", ++id);
            e->addHeaderU64("MsgOID", i + 1);
            e->addHeaderChatId("ChatID", chat);
            e->addHeaderU64("ChatType", 1);
            e->addHeader("ChatTitle", "");
            e->addHeaderBool("Pending", false);
            e->addHeader("MDSCode", "");
            e->addHeaderU64("FromUID", sender);
            e->addHeader("FromName", "Sender " + std::to_string(sender));
            e->addHeader("FromNumber", "");
            e->addHeaderU64("PersonaUID", kAccount);
            e->addHeader("PersonaName", "robot");
            e->addHeader("PersonaNumber", "");
            e->setBody(kText);
            Event::post(e);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * messages);
}
BENCHMARK(BM_ChatMessageEvents_EventsAlone)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
