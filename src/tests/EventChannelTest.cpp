// Event channels against a real consumer (event_consumer.py) on loopback:
// routing, pumping, raw blocks, closing, idle channels, shutdown and the
// queue bound. The commands PUMP-QUEUE, SHUTDOWN and RECONNECT are driven
// through the events processor, on the UI loop, as the command handlers do.

#include "Events/Event.h"
#include "Events/EventChannel.h"
#include "Events/EventHandlerChannel.h"
#include "Events/EventsProcessor.h"
#include "Log/Log.h"
#include "Events/RDEvent.h"

#include "EventStreamCheck.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/LoopbackPeer.h"
#include "support/LoopThread.h"
#include "support/RunUntil.h"
#include "support/TestSupport.h"
#include "support/WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using robotest::jsonItem;
using robotest::rawItem;

// The handler's timer runs this often here instead of every second.
constexpr uint32_t kTickMs = 50;

uint8_t kChat[16] = {0xAB, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xFF};
const std::string kChatKey = "\"ChatID\":\"AB0102030405060708090A0B0C0D0EFF\"";

class ChannelFixture : public ::testing::Test
{
protected:
    ChannelFixture()
        : m_consumer({"/usr/bin/python3", robotest::scriptPath("event_consumer.py")},
                     {.errors = support::ChildProcess::Errors::Inherited})
    {
        const std::string first = next();
        EXPECT_EQ(first.rfind("PORT ", 0), 0u) << first;
        m_port = first.size() > 5 ? std::stoi(first.substr(5)) : 0;
        m_outFd = ::open(m_stdout.path().c_str(), O_WRONLY | O_TRUNC);
        EventHandlerChannel::setTickMs(kTickMs);
        m_ui.run([&] {
            m_events = std::make_unique<EventsProcessor>(m_outFd);
            m_events->setLoop(&m_ui.io());
            m_events->setHandler("channel", "127.0.0.1:" + std::to_string(m_port));
        });
    }

    ~ChannelFixture() override
    {
        // The handler's timer and connections go before their loop.
        m_ui.run([&] { m_events.reset(); });
        ::close(m_outFd);
        EventChannel::setIdleLimits(21600, 300, 60);
        EventChannel::setQueueLimit(10000);
        EventChannel::setSendLimit(EventChannel::kDefaultSendLimit);
        EventHandlerChannel::setTickMs(EventHandlerChannel::kDefaultTickMs);
        // The consumer ends by itself once its input closes.
        m_consumer.closeInput();
        m_consumer.waitExit(5000);
    }

    // Runs on the UI loop, as every event post does.
    template <class Step>
    void onUI(Step step)
    {
        m_ui.run(step);
    }

    void post(RefObj::Ptr<Event> event)
    {
        m_ui.run([&] { Event::post(event); });
    }

    void pump(uint32_t channelId)
    {
        m_ui.run([&] { m_events->pumpQueue(channelId); });
    }

    // The consumer's next report line.
    std::string next()
    {
        return m_consumer.nextLine(support::kPatienceMs).value_or(m_consumer.outputEnded() ? "<eof>" : "<timeout>");
    }

    // Reads the NewChannel of connection conn and returns the channel id.
    // line (by default the next one) must be that NewChannel.
    uint32_t expectNewChannel(int conn, const std::string& cause, const std::string& key, uint64_t persona,
                              std::string line = {})
    {
        if (line.empty())
            line = next();
        const std::regex re(std::to_string(conn) + " J \\{\"headers\":\\{\"Event\":\"NewChannel\",\"ChanID\":(\\d+),"
                                                   "\"Cause\":\"" +
                            cause + "\"," + key + ",\"PersonaUID\":" + std::to_string(persona) + "\\}\\}");
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, re)) << line;
        return m.size() > 1 ? static_cast<uint32_t>(std::stoul(m[1])) : 0;
    }

    // Lets several ticks of the handler's timer pass on the UI loop (a
    // timer armed now for their span has fired there), then one turn more,
    // so that a check of what they did not do sees their effect.
    void letTicksPass()
    {
        const auto passed = support::timerDone(m_ui.io(), std::chrono::milliseconds(6 * kTickMs));
        ASSERT_TRUE(support::waitUntil([&] { return passed->load(); }));
        onUI([] {});
    }

    std::string channelList()
    {
        std::string list;
        m_ui.run([&] { list = m_events->channelList(); });
        // Ages depend on the clock; the rest must be exact.
        return std::regex_replace(list, std::regex("\"age\":\\d+"), "\"age\":N");
    }

    // The FLT line of channel id of the call failed for not being pumped
    // (the reason's details), with events waiting and no raw block dropped.
    std::string notPumping(uint32_t id, uint32_t call, const std::string& reason, size_t waiting) const
    {
        return "Event channel " + std::to_string(id) + " (call " + std::to_string(call) + ") to 127.0.0.1:" +
               std::to_string(m_port) + " failed: the consumer does not pump: " + reason + "; " +
               std::to_string(waiting) + " waiting events go to standard output, 0 raw blocks dropped";
    }

    std::string stdoutText() const
    {
        std::ifstream in(m_stdout.path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    support::LoopThread m_ui{"UI"};
    support::ChildProcess m_consumer;
    support::TempFile m_stdout;
    int m_outFd = -1;
    int m_port = 0;
    std::unique_ptr<EventsProcessor> m_events;
};

RefObj::Ptr<Event> callEvent(uint32_t type, uint32_t callId, const char* body = nullptr)
{
    RefObj::Ptr<Event> e(new CallEvent(type, callId));
    e->setPersonaUid(77);
    if (body)
        e->setBody(body);
    return e;
}

// The line a posted event makes.
std::string lineOf(const RefObj::Ptr<Event>& event)
{
    event->finish();
    return event->text();
}

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(ChannelFixture, CallChannelQueuesUntilPumpedAndWritesRawBlocksAtOnce)
{
    support::LogCapture log(Log::PNC | Log::WRN);
    RefObj::Ptr<Event> first = callEvent(EventType::CallIncoming, 5, "first");
    post(first);
    const uint32_t id = expectNewChannel(1, "Call", "\"CallID\":5", 77);
    ASSERT_NE(id, 0u);

    // Queued behind the opening event: a chunk and its raw block, written at
    // once, so the block reaches the consumer before its describing event.
    RefObj::Ptr<Event> chunk = callEvent(EventType::ListenAudioChunk, 5);
    std::string audio("\nRAWDATA: 3\n\0\xff", 14);
    onUI([&] {
        Event::post(chunk);
        Utils::Buffer bytes(audio.size(), audio.data());
        RDEvent::post(makeRef<RDEvent>(5, bytes));
    });
    EXPECT_EQ(next(), "1 " + rawItem(audio));
    EXPECT_EQ(channelList(), "[{\"id\":" + std::to_string(id) +
                                 ",\"queue\":2,\"age\":N,\"persona_uid\":77,\"cause\":\"call\",\"call_id\":5}]");

    pump(id);
    EXPECT_EQ(next(), "1 " + jsonItem(first->text()));
    pump(id);
    EXPECT_EQ(next(), "1 " + jsonItem(chunk->text()));

    // An answer to a command goes out at once, queue or not.
    RefObj::Ptr<Event> answer(new ChannelEvent(EventType::ChatTitle, id));
    answer->setBody("title");
    post(answer);
    EXPECT_EQ(next(), "1 " + jsonItem(answer->text()));

    // A pump on an empty queue lets the next event through at once; only one.
    pump(id);
    RefObj::Ptr<Event> hangup = callEvent(EventType::CallHangup, 5);
    RefObj::Ptr<Event> later = callEvent(EventType::DelayComplete, 5);
    post(hangup);
    post(later);
    EXPECT_EQ(next(), "1 " + jsonItem(hangup->text()));
    pump(id);
    EXPECT_EQ(next(), "1 " + jsonItem(later->text()));

    // Lines the consumer sends are ignored.
    m_consumer.write("SEND 1 PUMP-QUEUE " + std::to_string(id) + "\n");
    // Client events still go to standard output.
    post(makeRef<ClientEvent>(EventType::Connected));

    // The consumer closes: the channel goes, the next event opens a new one.
    m_consumer.write("CLOSE 1\n");
    ASSERT_TRUE(support::waitUntil([&] { return channelList() == "[]"; }));
    post(callEvent(EventType::CallHangup, 5));
    const uint32_t second = expectNewChannel(2, "Call", "\"CallID\":5", 77);
    EXPECT_GT(second, id);

    EXPECT_EQ(stdoutText(), "{\"headers\":{\"Event\":\"Connected\"}}\n");
    EXPECT_TRUE(log.lines().empty()) << log.lines()[0];
}

TEST_F(ChannelFixture, EveryQueuedEventArrivesInOrder)
{
    RefObj::Ptr<Event> opening(new ChatEvent(EventType::ChatMessage, kChat));
    opening->setPersonaUid(3);
    post(opening);
    const uint32_t id = expectNewChannel(1, "Chat", kChatKey, 3);
    std::vector<std::string> expected{"1 " + jsonItem(opening->text())};
    std::string everyByte;
    for (int b = 0; b < 0x80; ++b)
        everyByte.push_back(static_cast<char>(b));
    onUI([&] {
        for (int i = 0; i < 300; ++i) {
            RefObj::Ptr<Event> e(new ChatEvent(EventType::ChatMessage, kChat));
            e->addHeaderU64("Seq", static_cast<uint64_t>(i));
            e->setBody(everyByte + "ü" + std::to_string(i));
            Event::post(e);
            expected.push_back("1 " + jsonItem(e->text()));
        }
    });
    std::vector<std::string> got;
    for (size_t i = 0; i < expected.size(); ++i) {
        pump(id);
        got.push_back(next());
    }
    EXPECT_EQ(got, expected);
}

TEST_F(ChannelFixture, ShutdownClosesDrainedChannelsAndReportsOnceAllAreGone)
{
    // One call channel, one chat channel, one meeting channel.
    post(callEvent(EventType::CallIncoming, 9));
    const uint32_t call = expectNewChannel(1, "Call", "\"CallID\":9", 77);
    RefObj::Ptr<Event> chat(new ChatEvent(EventType::ChatMessage, kChat));
    post(chat);
    const uint32_t chatId = expectNewChannel(2, "Chat", kChatKey, 0);
    post(makeRef<MeetingEvent>(EventType::MeetingLive, 1ull << 63));
    const uint32_t meeting = expectNewChannel(3, "Meeting", "\"MeetingID\":9223372036854775808", 0);
    EXPECT_EQ(channelList(),
              "[{\"id\":" + std::to_string(call) +
                  ",\"queue\":1,\"age\":N,\"persona_uid\":77,\"cause\":\"call\",\"call_id\":9},{\"id\":" +
                  std::to_string(chatId) +
                  ",\"queue\":1,\"age\":N,\"persona_uid\":0,\"cause\":\"chat\",\"chat_id\":"
                  "\"AB0102030405060708090A0B0C0D0EFF\"},{\"id\":" +
                  std::to_string(meeting) +
                  ",\"queue\":1,\"age\":N,\"persona_uid\":0,\"cause\":\"meeting\",\"meeting_id\":9223372036854775808}]");
    std::string list;
    onUI([&] { list = m_events->channelList(); });
    EXPECT_TRUE(robotest::isJson(list)) << list;

    onUI([&] { m_events->noNewChannels(); });
    // Drain the chat and the meeting channel: they get CloseChannel, which
    // makes the consumer close them; the call channel stays.
    pump(chatId);
    pump(chatId);
    pump(meeting);
    pump(meeting);
    std::set<std::string> closing;
    for (int i = 0; i < 4; ++i)
        closing.insert(next());
    EXPECT_EQ(closing.count("2 " + jsonItem(chat->text())), 1u);
    EXPECT_EQ(closing.count("2 J {\"headers\":{\"Event\":\"CloseChannel\",\"ChanID\":" + std::to_string(chatId) + "}}"),
              1u);
    EXPECT_EQ(closing.count("3 J {\"headers\":{\"Event\":\"CloseChannel\",\"ChanID\":" + std::to_string(meeting) + "}}"),
              1u);
    // New calls open no channel in shutdown mode.
    post(callEvent(EventType::CallIncoming, 10));
    ASSERT_TRUE(support::waitUntil([&] { return channelList().find("\"id\":" + std::to_string(chatId)) == std::string::npos; }));
    letTicksPass();
    EXPECT_EQ(stdoutText(), "") << "the call channel is still open";

    // The call's opening event, never pumped, is not lost with its channel.
    const std::string shutdownComplete = "{\"headers\":{\"Event\":\"ShutdownComplete\"}}\n";
    const auto reports = [&] { return occurrences(stdoutText(), shutdownComplete); };
    m_consumer.write("CLOSE 1\n");
    ASSERT_TRUE(support::waitUntil([&] { return reports() == 1; }));
    letTicksPass();
    EXPECT_EQ(stdoutText(), lineOf(callEvent(EventType::CallIncoming, 9)) + shutdownComplete) << "written once";

    // RECONNECT leaves the shutdown mode: channels open again, and a later
    // shutdown reports again.
    onUI([&] { m_events->allowNewChannels(); });
    post(callEvent(EventType::CallIncoming, 11));
    expectNewChannel(4, "Call", "\"CallID\":11", 77);
    onUI([&] { m_events->noNewChannels(); });
    m_consumer.write("CLOSE 4\n");
    ASSERT_TRUE(support::waitUntil([&] { return reports() == 2; }));
    EXPECT_EQ(stdoutText(), lineOf(callEvent(EventType::CallIncoming, 9)) + shutdownComplete +
                                lineOf(callEvent(EventType::CallIncoming, 11)) + shutdownComplete);
}

TEST_F(ChannelFixture, IdleChannelGetsCloseChannelOnEveryTickUntilTheConsumerCloses)
{
    EventChannel::setIdleLimits(0, 0, 0);
    m_consumer.write("AUTOCLOSE off\n");
    RefObj::Ptr<Event> chat(new ChatEvent(EventType::ChatMessage, kChat));
    post(chat);
    const uint32_t id = expectNewChannel(1, "Chat", kChatKey, 0);
    const std::string closeLine =
        "1 J {\"headers\":{\"Event\":\"CloseChannel\",\"ChanID\":" + std::to_string(id) + "}}";
    EXPECT_EQ(next(), closeLine);
    EXPECT_EQ(next(), closeLine);
    m_consumer.write("CLOSE 1\n");
    ASSERT_TRUE(support::waitUntil([&] { return channelList() == "[]"; }));
    post(chat);
    // Ticks that came before the consumer's close wrote more of the same.
    std::string line = next();
    while (line == closeLine)
        line = next();
    EXPECT_GT(expectNewChannel(2, "Chat", kChatKey, 0, line), id);
}

// The connection's byte bound (lowered here to 1 KiB) is on what waits
// before an event: one event larger than the bound, with nothing before it,
// goes to a consumer that reads, and the channel goes on.
TEST_F(ChannelFixture, EventLargerThanTheByteBoundGoesOutAlone)
{
    support::LogCapture log(Log::FLT);
    EventChannel::setSendLimit(1024);
    RefObj::Ptr<Event> opening(new ChatEvent(EventType::ChatMessage, kChat));
    post(opening);
    const uint32_t id = expectNewChannel(1, "Chat", kChatKey, 0);
    RefObj::Ptr<Event> bulk(new ChannelEvent(EventType::ChatHistoryBulk, id));
    bulk->setBody(std::string(64 * 1024, 'h'));
    post(bulk);
    EXPECT_EQ(next(), "1 " + jsonItem(bulk->text()));
    pump(id);
    EXPECT_EQ(next(), "1 " + jsonItem(opening->text()));
    EXPECT_NE(channelList(), "[]");
    EXPECT_EQ(stdoutText(), "");
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

// Past the queue's bound the channel ends: the consumer gets CloseChannel,
// and the events it did not pump, the one over the bound included, go to
// standard output in order, as does what comes for the channel before it is
// gone.
TEST_F(ChannelFixture, ConsumerThatStopsPumpingLosesTheChannelNotTheEvents)
{
    support::LogCapture log(Log::FLT);
    EventChannel::setQueueLimit(5);
    std::string expected;
    const auto event = [&](uint32_t type, const char* body) {
        RefObj::Ptr<Event> e = callEvent(type, 1, body);
        expected += lineOf(e);
        return e;
    };
    post(event(EventType::CallIncoming, "opening"));
    const uint32_t id = expectNewChannel(1, "Call", "\"CallID\":1", 77);
    onUI([&] {
        for (const char* body : {"2", "3", "4", "5"})
            Event::post(event(EventType::DTMFChar, body));
    });
    EXPECT_NE(channelList().find("\"queue\":5"), std::string::npos);
    onUI([&] {
        Event::post(event(EventType::DTMFChar, "6")); // over the limit
        Event::post(event(EventType::DTMFChar, "7")); // before the channel is forgotten
    });
    EXPECT_EQ(next(), "1 J {\"headers\":{\"Event\":\"CloseChannel\",\"ChanID\":" + std::to_string(id) + "}}");
    EXPECT_EQ(stdoutText(), expected);
    EXPECT_EQ(log.matching(notPumping(id, 1, "5 events queued", 5)).size(), 1u) << log.text();
    EXPECT_EQ(channelList(), "[]");
    // The call's next event starts over on a new channel.
    post(callEvent(EventType::CallHangup, 1));
    EXPECT_GT(expectNewChannel(2, "Call", "\"CallID\":1", 77), id);
}

// LISTEN's chunks on a channel whose consumer reads but does not pump: the
// blocks reach the consumer at once, also those that came while the channel
// was connecting (right after NewChannel), while the chunk lines wait in the
// queue, their blocks kept with them. Past a bound (the queue's, or the one
// of the audio kept) the channel fails: each chunk line goes to standard
// output followed by its block, the one over the bound too, whose block may
// come later; no block is dropped.
TEST_F(ChannelFixture, AudioChunksOfAFailedChannelGoToStandardOutputWithTheirBlocks)
{
    struct Case {
        uint32_t queueLimit;
        uint32_t sendLimit;
        const char* reason;
        size_t waiting;
        // The last block goes to the connection just before the failure,
        // whose close drops it and the CloseChannel behind it.
        bool closedOnABlock;
    };
    const Case cases[] = {
        {3, EventChannel::kDefaultSendLimit, "3 events queued", 3, false},
        {10000, 150, "201 bytes of audio wait for their ListenAudioChunk", 4, true},
    };
    support::LogCapture log(Log::FLT | Log::PNC);
    const auto audio = [](int i) { return std::string(100 + i, static_cast<char>('a' + i)); };
    int conn = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        EventChannel::setQueueLimit(c.queueLimit);
        EventChannel::setSendLimit(c.sendLimit);
        const uint32_t call = static_cast<uint32_t>(5 + conn++);
        const std::string before = stdoutText();
        std::vector<std::string> expected;
        // Posts chunk i and its block as a listener does: the block follows
        // through the loop, or at once (early) in the same step.
        const auto chunk = [&](int i, bool early = false) {
            RefObj::Ptr<Event> e = callEvent(EventType::ListenAudioChunk, call);
            e->addHeaderU64("Samples", static_cast<uint64_t>(i));
            Event::post(e);
            Utils::Buffer bytes(audio(i).size(), audio(i).data());
            if (early)
                m_events->postRaw(*makeRef<RDEvent>(call, bytes));
            else
                RDEvent::post(makeRef<RDEvent>(call, bytes));
            expected.push_back(jsonItem(e->text()));
            expected.push_back(rawItem(audio(i)));
        };
        onUI([&] {
            RefObj::Ptr<Event> opening = callEvent(EventType::CallIncoming, call);
            Event::post(opening);
            expected.push_back(jsonItem(lineOf(opening)));
            chunk(0, true);
        });
        const std::string n = std::to_string(conn) + " ";
        const uint32_t id = expectNewChannel(conn, "Call", "\"CallID\":" + std::to_string(call), 77);
        EXPECT_EQ(next(), n + rawItem(audio(0)));
        onUI([&] { chunk(1); });
        EXPECT_EQ(next(), n + rawItem(audio(1)));
        // The consumer may have the block before the loop has finished the
        // step that wrote it; the write's completion, queued when that step
        // ends, must come before the next step, or the block would still
        // count as waiting when the channel fails.
        onUI([] {});
        onUI([&] { chunk(2); }); // over the bound
        EXPECT_EQ(next(), n + (c.closedOnABlock ? "EOF"
                                                : "J {\"headers\":{\"Event\":\"CloseChannel\",\"ChanID\":" +
                                                      std::to_string(id) + "}}"));
        onUI([] {});
        EXPECT_EQ(robotest::checkStream(stdoutText().substr(before.size())), expected);
        EXPECT_EQ(log.matching(notPumping(id, call, c.reason, c.waiting)).size(), 1u) << log.text();
    }
    EXPECT_EQ(log.lines().size(), 2u) << log.text();
}

// Channels that end with their handler (a new SET-HANDLER, the end of the
// run) leave their waiting events to standard output.
TEST_F(ChannelFixture, ReplacedHandlerLeavesWhatItsChannelsHeldToStandardOutput)
{
    RefObj::Ptr<Event> first = callEvent(EventType::CallIncoming, 3, "first");
    RefObj::Ptr<Event> second = callEvent(EventType::DTMFChar, 3, "second");
    post(first);
    expectNewChannel(1, "Call", "\"CallID\":3", 77);
    post(second);
    onUI([&] { m_events->setHandler("channel", "127.0.0.1:" + std::to_string(m_port)); });
    EXPECT_EQ(next(), "1 EOF");
    EXPECT_EQ(stdoutText(), first->text() + second->text());
}

// An event, raw block or pump for no open channel is dropped with a log
// line; an answer for a channel still connecting goes to standard output
// instead, and a raw block for it goes out right after NewChannel.
TEST_F(ChannelFixture, WhatHasNoChannelIsDroppedWithALogLine)
{
    support::LogCapture log(Log::PNC | Log::WRN);
    Utils::Buffer bytes(3, "abc");
    RefObj::Ptr<RDEvent> raw(new RDEvent(4, bytes));
    RefObj::Ptr<Event> answer(new ChannelEvent(EventType::ContactItem, 0));
    RefObj::Ptr<Event> early;
    onUI([&] {
        m_events->postRaw(*raw); // no channel for call 4
        Event::post(answer);     // a command from standard input: context id 0
        m_events->pumpQueue(12345);
        // Call 4 opens a channel that is still connecting: its answers and
        // raw blocks have no connection yet.
        Event::post(callEvent(EventType::CallIncoming, 4));
        std::smatch m;
        const std::string list = m_events->channelList();
        ASSERT_TRUE(std::regex_search(list, m, std::regex("\"id\":(\\d+)")));
        early = RefObj::Ptr<Event>(new ChannelEvent(EventType::Alarm, static_cast<uint32_t>(std::stoul(m[1]))));
        Event::post(early);
        m_events->postRaw(*raw);
    });
    EXPECT_EQ(log.matching("Could not process raw event with call id 4, channel not found").size(), 1u);
    EXPECT_EQ(log.matching("Channel 0 doesn't exists for event {\"headers\":{\"Event\":\"ContactItem\",\"ChanID\":0}}")
                  .size(),
              1u);
    EXPECT_EQ(log.matching("Channel 12345 doesn't exists for pump queue").size(), 1u);
    EXPECT_EQ(log.matching("is not connected yet, the event goes to standard output").size(), 1u) << log.text();
    EXPECT_EQ(log.lines().size(), 4u) << log.text();
    ASSERT_TRUE(early);
    EXPECT_EQ(stdoutText(), early->text());
    expectNewChannel(1, "Call", "\"CallID\":4", 77);
    EXPECT_EQ(next(), "1 " + rawItem("abc"));
}

// A ListenAudioChunk's block goes to the output that took its line, also
// when the handler changes in between: the listener's step posts the line
// and queues the block on the loop, and a step that changes the handler
// (SET-HANDLER, the end of the run) may come before the block's. Driven
// here in that order, in every direction.
TEST_F(ChannelFixture, AudioBlockFollowsItsLineAcrossAHandlerSwitch)
{
    support::LogCapture log(Log::PNC | Log::WRN);
    const std::string address = "127.0.0.1:" + std::to_string(m_port);
    int blocks = 0;
    // Posts a chunk of the call and its block as a listener does, then does
    // the step before the loop hands the block on. Returns the chunk's items.
    const auto chunkThen = [&](uint32_t call, const std::function<void()>& step) {
        const std::string audio(100 + blocks, static_cast<char>('a' + blocks));
        ++blocks;
        RefObj::Ptr<Event> chunk = callEvent(EventType::ListenAudioChunk, call);
        onUI([&] {
            Event::post(chunk);
            Utils::Buffer bytes(audio.size(), audio.data());
            RDEvent::post(makeRef<RDEvent>(call, bytes));
            step();
        });
        onUI([] {}); // the block's step
        return std::vector<std::string>{jsonItem(lineOf(chunk)), rawItem(audio)};
    };
    const std::function<void()> toChannels = [&] { m_events->setHandler("channel", address); };
    const std::function<void()> toStdout = [&] { m_events->finish(); };
    std::vector<std::string> onStdout;
    // From a channel to a new channel handler, then to standard output: the
    // channel ends with its handler, and its chunk (never pumped) goes to
    // standard output after the call's opening event, its block after it.
    for (int conn : {1, 2}) {
        SCOPED_TRACE(conn);
        const uint32_t call = static_cast<uint32_t>(conn);
        RefObj::Ptr<Event> opening = callEvent(EventType::CallIncoming, call);
        post(opening);
        expectNewChannel(conn, "Call", "\"CallID\":" + std::to_string(call), 77);
        onStdout.push_back(jsonItem(lineOf(opening)));
        for (const std::string& item : chunkThen(call, conn == 1 ? toChannels : toStdout))
            onStdout.push_back(item);
        EXPECT_EQ(next(), std::to_string(conn) + " EOF");
        EXPECT_EQ(robotest::checkStream(stdoutText()), onStdout);
    }
    // From standard output to channels: the block stays on standard output.
    for (const std::string& item : chunkThen(3, toChannels))
        onStdout.push_back(item);
    EXPECT_EQ(robotest::checkStream(stdoutText()), onStdout);
    // The call's next chunk opens its channel, and its block follows it to
    // the consumer.
    const std::vector<std::string> onChannel = chunkThen(3, [] {});
    const uint32_t id = expectNewChannel(3, "Call", "\"CallID\":3", 77);
    EXPECT_EQ(next(), "3 " + onChannel[1]);
    pump(id);
    EXPECT_EQ(next(), "3 " + onChannel[0]);
    EXPECT_EQ(robotest::checkStream(stdoutText()), onStdout);
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

// Two calls' channels end together with their handler (a new SET-HANDLER,
// the end of the run) while call 4's chunk block, or both calls' blocks,
// are still on their way through the loop: what the channels held reaches
// standard output in the order it was posted across both of them, not one
// channel after the other, so that the k-th block there belongs to the k-th
// ListenAudioChunk line (the calls' blocks differ: 160 and 320 bytes).
// Each channel logs its FLT line; nothing is lost or doubled.
TEST_F(ChannelFixture, ChannelsEndingWithTheirHandlerSpillInPostingOrderAcrossChannels)
{
    struct Case {
        const char* what;
        bool bothBlocksOnTheirWay; // else call 3's came before the handler went
        bool endOfRun;             // else a new SET-HANDLER
    };
    const Case cases[] = {
        {"SET-HANDLER with call 4's block on its way", false, false},
        {"SET-HANDLER with both blocks on their way", true, false},
        {"the end of the run with call 4's block on its way", false, true},
    };
    support::LogCapture log(Log::FLT | Log::WRN | Log::PNC);
    const std::string address = "127.0.0.1:" + std::to_string(m_port);
    int conn = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t logged = log.lines().size();
        onUI([&] { m_events->setHandler("channel", address); });
        const std::string before = stdoutText();
        // Each call opens its channel; its opening event waits there.
        std::vector<std::string> expected;
        std::map<uint32_t, uint32_t> channelOf;
        std::map<uint32_t, int> connOf;
        for (uint32_t call : {3u, 4u}) {
            RefObj::Ptr<Event> opening = callEvent(EventType::CallIncoming, call);
            post(opening);
            connOf[call] = ++conn;
            channelOf[call] = expectNewChannel(conn, "Call", "\"CallID\":" + std::to_string(call), 77);
            expected.push_back(jsonItem(lineOf(opening)));
        }
        // A chunk of the call as a listener posts it: the line at once, the
        // block through the loop. Returns the line's and the block's items.
        const auto chunk = [&](uint32_t call, size_t size) {
            RefObj::Ptr<Event> line = callEvent(EventType::ListenAudioChunk, call);
            line->addHeaderU64("DataLen", size);
            Event::post(line);
            const std::string audio(size, static_cast<char>('0' + call));
            Utils::Buffer bytes(audio.size(), audio.data());
            RDEvent::post(makeRef<RDEvent>(call, bytes));
            return std::vector<std::string>{jsonItem(lineOf(line)), rawItem(audio)};
        };
        const auto endHandler = [&] {
            if (c.endOfRun)
                m_events->finish();
            else
                m_events->setHandler("channel", address);
        };
        std::vector<std::string> three, four;
        onUI([&] {
            three = chunk(3, 160);
            if (c.bothBlocksOnTheirWay) {
                four = chunk(4, 320);
                endHandler();
            }
        });
        if (!c.bothBlocksOnTheirWay) {
            // Call 3's block has come: its channel sent it on at once.
            EXPECT_EQ(next(), std::to_string(connOf[3]) + " " + three[1]);
            onUI([&] {
                four = chunk(4, 320);
                endHandler();
            });
        }
        onUI([] {}); // the steps of the blocks on their way
        // Both connections close, in either order.
        std::set<std::string> closed;
        while (closed.size() < 2) {
            const std::string line = next();
            if (line.find(" EOF") == std::string::npos) {
                ADD_FAILURE() << line;
                break;
            }
            closed.insert(line);
        }
        EXPECT_EQ(closed, (std::set<std::string>{std::to_string(connOf[3]) + " EOF",
                                                 std::to_string(connOf[4]) + " EOF"}));

        if (c.bothBlocksOnTheirWay)
            expected.insert(expected.end(), {three[0], four[0], three[1], four[1]});
        else
            expected.insert(expected.end(), {three[0], three[1], four[0], four[1]});
        EXPECT_EQ(robotest::checkStream(stdoutText().substr(before.size())), expected);
        for (uint32_t call : {3u, 4u})
            EXPECT_EQ(log.matching("Event channel " + std::to_string(channelOf[call]) + " (call " +
                                   std::to_string(call) + ") to " + address +
                                   " ended with its event handler; 2 waiting events go to standard output, 0 raw "
                                   "blocks dropped")
                          .size(),
                      1u)
                << log.text();
        EXPECT_EQ(log.lines().size(), logged + 2u) << log.text();
    }
}

// Two calls' channels end one after the other before the block of the
// first one's last chunk has come through the loop; the second sends a
// chunk whose block it holds to standard output meanwhile. However they
// end (each at a bound, call 4's first and on its chunk; call 4's chunk
// taken by its channel that has ended but is not yet forgotten, then a new
// SET-HANDLER; the consumer closing both connections at once, each channel
// holding a chunk with its block and one whose block is on its way), a
// reader of standard output pairs each block
// with its own ListenAudioChunk: the k-th block there is the k-th chunk
// line's (the calls' blocks differ: 160 and 320 bytes), after it, and each
// once; the lines come in the order the channels wrote them.
TEST_F(ChannelFixture, BlocksOnStandardOutputKeepTheOrderOfTheirLinesWhateverEndsTheChannels)
{
    enum class End { QueueBound, ByteBound, EndedThenSetHandler, ConsumerCloses };
    struct Case {
        const char* what;
        End end;
    };
    const Case cases[] = {
        {"both at the queue bound, call 4's on its chunk", End::QueueBound},
        {"both at the byte bound, call 4's on its chunk", End::ByteBound},
        {"call 4's chunk taken by its ended channel, then SET-HANDLER", End::EndedThenSetHandler},
        {"the consumer closes both connections at once", End::ConsumerCloses},
    };
    support::LogCapture log(Log::FLT | Log::WRN | Log::PNC);
    const std::string address = "127.0.0.1:" + std::to_string(m_port);
    int conn = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool bound = c.end == End::QueueBound || c.end == End::EndedThenSetHandler;
        EventChannel::setQueueLimit(bound ? 2 : 10000);
        EventChannel::setSendLimit(c.end == End::ByteBound ? 1024 : EventChannel::kDefaultSendLimit);
        // A handler of its own: the calls open new channels; their opening
        // events wait there.
        onUI([&] { m_events->setHandler("channel", address); });
        const std::string before = stdoutText();
        std::map<uint32_t, uint32_t> channelOf;
        std::map<uint32_t, int> connOf;
        std::map<uint32_t, RefObj::Ptr<Event>> opening;
        for (uint32_t call : {3u, 4u}) {
            opening[call] = callEvent(EventType::CallIncoming, call);
            post(opening[call]);
            connOf[call] = ++conn;
            channelOf[call] = expectNewChannel(conn, "Call", "\"CallID\":" + std::to_string(call), 77);
        }
        const auto audio = [](uint32_t call) {
            return std::string(call == 3 ? 160 : 320, static_cast<char>('0' + call));
        };
        // The block of each chunk line, as the reader's items.
        std::map<std::string, std::string> blockOf;
        // A chunk's line as a listener posts it; its block follows through
        // the loop (block).
        const auto chunk = [&](uint32_t call) {
            RefObj::Ptr<Event> line = callEvent(EventType::ListenAudioChunk, call);
            line->addHeaderU64("DataLen", audio(call).size());
            Event::post(line);
            blockOf[jsonItem(line->text())] = rawItem(audio(call));
            return line;
        };
        const auto block = [&](uint32_t call) {
            Utils::Buffer bytes(audio(call).size(), audio(call).data());
            RDEvent::post(makeRef<RDEvent>(call, bytes));
        };
        const auto alarm = [&](uint32_t call) {
            RefObj::Ptr<Event> answer(new ChannelEvent(EventType::Alarm, channelOf[call]));
            answer->setBody(std::string(600, 'a'));
            Event::post(answer);
            return answer;
        };
        // Chunks whose blocks have come: each went to the consumer at once,
        // and its write has completed by the next step.
        std::map<uint32_t, RefObj::Ptr<Event>> came;
        for (uint32_t call : {3u, 4u}) {
            if (call == 4 && c.end != End::ConsumerCloses)
                break;
            onUI([&] {
                came[call] = chunk(call);
                block(call);
            });
            EXPECT_EQ(next(), std::to_string(connOf[call]) + " " + rawItem(audio(call)));
            onUI([] {});
        }
        RefObj::Ptr<Event> three = came[3];
        if (c.end == End::ByteBound) {
            // Call 4's channel takes its next event at once.
            pump(channelOf[4]);
            EXPECT_EQ(next(), std::to_string(connOf[4]) + " " + jsonItem(opening[4]->text()));
            pump(channelOf[4]);
            onUI([] {});
        }
        std::vector<RefObj::Ptr<Event>> lines; // on standard output, in order
        onUI([&] {
            switch (c.end) {
            case End::QueueBound: {
                RefObj::Ptr<Event> dtmf = callEvent(EventType::DTMFChar, 4);
                Event::post(dtmf);
                lines = {opening[4], dtmf, chunk(4)};
                block(4);
                lines.push_back(opening[3]);
                lines.push_back(three);
                lines.push_back(callEvent(EventType::DTMFChar, 3));
                Event::post(lines.back());
                break;
            }
            case End::ByteBound:
                lines = {alarm(4), alarm(4), chunk(4)};
                block(4);
                lines.push_back(opening[3]);
                lines.push_back(three);
                for (int i = 0; i < 3; ++i)
                    lines.push_back(alarm(3));
                break;
            case End::EndedThenSetHandler:
                lines = {opening[4]};
                for (int i = 0; i < 2; ++i) {
                    lines.push_back(callEvent(EventType::DTMFChar, 4));
                    Event::post(lines.back());
                }
                lines.push_back(chunk(4));
                block(4);
                m_events->setHandler("channel", address);
                lines.push_back(opening[3]);
                lines.push_back(three);
                break;
            case End::ConsumerCloses:
                // Either channel may end first.
                lines = {opening[3], came[3], chunk(3), opening[4], came[4], chunk(4)};
                break;
            }
        });
        if (c.end == End::ConsumerCloses) {
            // Both end before their blocks come.
            m_consumer.write("CLOSE " + std::to_string(connOf[3]) + "\nCLOSE " + std::to_string(connOf[4]) + "\n");
            ASSERT_TRUE(support::waitUntil([&] { return channelList() == "[]"; }));
            onUI([&] {
                block(3);
                block(4);
            });
        } else {
            // Each channel's connection ends: CloseChannel, or the close
            // came first; an answer may have reached the consumer too.
            std::set<int> ended;
            while (ended.size() < 2) {
                const std::string line = next();
                if (line.front() == '<') {
                    ADD_FAILURE() << line;
                    break;
                }
                if (line.find(" EOF") != std::string::npos ||
                    line.find("\"Event\":\"CloseChannel\"") != std::string::npos)
                    ended.insert(std::stoi(line));
            }
        }
        onUI([] {}); // the block's step

        // Read as a reader of standard output does: each block is the
        // oldest chunk line's that has none yet.
        std::vector<std::string> lineItems;
        std::deque<std::string> awaited;
        int blocks = 0;
        for (const std::string& item : robotest::checkStream(stdoutText().substr(before.size()))) {
            if (item.rfind("R ", 0) != 0) {
                lineItems.push_back(item);
                if (const auto found = blockOf.find(item); found != blockOf.end())
                    awaited.push_back(found->second);
                continue;
            }
            if (awaited.empty()) {
                ADD_FAILURE() << "a block without its line: " << item;
                continue;
            }
            ++blocks;
            EXPECT_EQ(item, awaited.front()) << "block " << blocks << " is not its chunk line's";
            awaited.pop_front();
        }
        EXPECT_TRUE(awaited.empty()) << awaited.size() << " blocks missing";
        std::vector<std::string> expected;
        for (const RefObj::Ptr<Event>& line : lines)
            expected.push_back(jsonItem(lineOf(line)));
        if (c.end == End::ConsumerCloses && lineItems.size() == expected.size() && lineItems[0] != expected[0])
            std::rotate(expected.begin(), expected.begin() + 3, expected.end()); // call 4's channel ended first
        EXPECT_EQ(lineItems, expected);
    }
    EXPECT_TRUE(log.matching("Could not process raw event").empty()) << log.text();
    EXPECT_THAT(log.matching(" raw blocks dropped"), testing::Each(testing::HasSubstr(", 0 raw blocks dropped")))
        << log.text();
    EXPECT_TRUE(log.matching("raw blocks not written").empty()) << log.text();
}

// A raw block that comes for a channel after its FLT line was written is
// dropped; the log line of the drop gives the count, which the FLT line
// could not.
TEST_F(ChannelFixture, BlockDroppedAfterTheChannelEndedIsCountedInTheLog)
{
    support::LogCapture log(Log::FLT | Log::WRN);
    EventChannel::setQueueLimit(1);
    post(callEvent(EventType::CallIncoming, 6));
    const uint32_t id = expectNewChannel(1, "Call", "\"CallID\":6", 77);
    onUI([&] {
        Event::post(callEvent(EventType::DTMFChar, 6)); // over the bound: the FLT line
        Utils::Buffer bytes(3, "abc");
        m_events->postRaw(*makeRef<RDEvent>(6, bytes)); // no line announced it
    });
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 2u) << log.text();
    EXPECT_NE(lines[0].find(notPumping(id, 6, "1 events queued", 1)), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("channel " + std::to_string(id) + " has ended, raw block of call 6 dropped; 1 raw blocks dropped"),
              std::string::npos)
        << lines[1];
}

// Behind one event larger than the byte bound (lowered to 1 KiB), posted
// with several more in one step, what waits is bounded, not how many wait:
// a consumer that reads gets them all and the channel goes on; past the
// bound behind it the channel ends as for a consumer that does not read,
// its events going to standard output in order.
TEST_F(ChannelFixture, ItemsBehindAnEventLargerThanTheByteBoundWaitUpToTheBound)
{
    support::LogCapture log(Log::FLT);
    EventChannel::setSendLimit(1024);
    const auto bulkAndAlarms = [&](uint32_t id, int alarms, size_t body) {
        std::vector<RefObj::Ptr<Event>> events;
        RefObj::Ptr<Event> bulk(new ChannelEvent(EventType::ChatHistoryBulk, id));
        bulk->setBody(std::string(64 * 1024, 'h'));
        events.push_back(bulk);
        for (int i = 0; i < alarms; ++i) {
            RefObj::Ptr<Event> alarm(new ChannelEvent(EventType::Alarm, id));
            alarm->addHeaderU64("Seq", static_cast<uint64_t>(i));
            alarm->setBody(std::string(body, 'a'));
            events.push_back(alarm);
        }
        onUI([&] {
            for (const RefObj::Ptr<Event>& e : events)
                Event::post(e);
        });
        return events;
    };
    RefObj::Ptr<Event> opening(new ChatEvent(EventType::ChatMessage, kChat));
    post(opening);
    const uint32_t chat = expectNewChannel(1, "Chat", kChatKey, 0);
    // Six of some 150 bytes: 900 bytes behind it.
    for (const RefObj::Ptr<Event>& e : bulkAndAlarms(chat, 6, 100)) {
        const std::string got = next();
        ASSERT_TRUE(got == "1 " + jsonItem(e->text())) << got.substr(0, 100) << "\n" << log.text();
    }
    EXPECT_NE(channelList(), "[]");
    EXPECT_EQ(stdoutText(), "");
    EXPECT_TRUE(log.lines().empty()) << log.text();

    // Four of some 450 bytes: the fourth finds 1350 bytes behind it.
    RefObj::Ptr<Event> call = callEvent(EventType::CallIncoming, 8);
    post(call);
    const uint32_t id = expectNewChannel(2, "Call", "\"CallID\":8", 77);
    std::vector<std::string> expected{jsonItem(lineOf(call))};
    for (const RefObj::Ptr<Event>& e : bulkAndAlarms(id, 4, 400))
        expected.push_back(jsonItem(e->text()));
    EXPECT_EQ(log.matching("Event channel " + std::to_string(id) + " (call 8) to 127.0.0.1:" + std::to_string(m_port) +
                           " failed: the consumer does not read: ")
                  .size(),
              1u)
        << log.text();
    EXPECT_EQ(robotest::checkStream(stdoutText()), expected);
}

struct AddressCase {
    const char* name;
    const char* data;
    const char* host; // null: refused, the handler stays
    int port;
};

TEST(EventsProcessorSetHandler, TakesHostAndPortOrKeepsTheHandler)
{
    const AddressCase cases[] = {
        {"channel", "127.0.0.1:5000", "127.0.0.1", 5000},
        {"CHANNEL", "consumer.local:12ab", "consumer.local", 12},
        {"Channel", "h:65535", "h", 65535},
        {"channel", ":5000", nullptr, 0},
        {"channel", "host:", nullptr, 0},
        {"channel", "host", nullptr, 0},
        {"channel", "host:x1", nullptr, 0},
        {"channel", "host:0", nullptr, 0},
        {"channel", "host:65536", nullptr, 0},
        {"channel", "host:99999999999", nullptr, 0},
    };
    support::LoopThread ui("UI");
    for (const AddressCase& c : cases) {
        support::LogCapture log(Log::PNC);
        ui.run([&] {
            EventsProcessor events;
            events.setLoop(&ui.io());
            events.setHandler("stdout", "127.0.0.1:1"); // another name: ignored
            events.setHandler(c.name, c.data);
            auto* channels = dynamic_cast<EventHandlerChannel*>(&events.handler());
            if (!c.host) {
                EXPECT_EQ(channels, nullptr) << c.data;
                EXPECT_EQ(log.matching(std::string("Couldn't parse tcp queue address ") + c.data).size(), 1u);
                return;
            }
            ASSERT_NE(channels, nullptr) << c.data;
            EXPECT_EQ(channels->host(), c.host);
            EXPECT_EQ(channels->port(), c.port);
            EXPECT_TRUE(log.lines().empty()) << c.data;
            // A second valid address replaces the channel handler.
            events.setHandler("channel", "other:1");
            EXPECT_EQ(dynamic_cast<EventHandlerChannel&>(events.handler()).host(), "other");
        });
    }
}

// The calling thread's time asleep so far, on a clock of its own: wall
// time less what the thread ran and what it waited for a processor (the
// kernel's schedstat), so that a machine busy with other work does not
// count as waiting.
std::chrono::nanoseconds asleepClock()
{
    std::ifstream stat("/proc/thread-self/schedstat");
    long long ran = 0;
    long long ready = 0;
    stat >> ran >> ready;
    return std::chrono::steady_clock::now().time_since_epoch() - std::chrono::nanoseconds(ran + ready);
}

// A consumer that accepts its channel and then reads nothing: the UI loop
// goes on at once whatever the channel holds; once its connection holds
// more than its bound the channel fails and what the consumer did not get
// goes to standard output; the end of the run (the processor and its
// channels gone, the loop stopped) does not wait for the consumer. The
// consumer keeps the system's socket buffers: with its receive buffer
// shrunk to a few kilobytes, what the sockets hold (megabytes) would drain
// at some 40 KB/s on loopback, far slower than the tests' patience.
TEST(EventChannelPeer, ConsumerThatStopsReadingHoldsNeitherTheLoopNorTheEvents)
{
    support::LogCapture log(Log::FLT | Log::PNC);
    support::LoopbackListener consumer;
    support::TempFile output;
    std::unique_ptr<support::LoopThread> ui = std::make_unique<support::LoopThread>("UI");
    std::unique_ptr<EventsProcessor> events;
    const int outFd = ::open(output.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ui->run([&] {
        events = std::make_unique<EventsProcessor>(outFd);
        events->setLoop(&ui->io());
        events->setHandler("channel", "127.0.0.1:" + std::to_string(consumer.port()));
        Event::post(callEvent(EventType::CallIncoming, 1));
    });
    std::unique_ptr<support::PeerSocket> peer = consumer.accept();
    ASSERT_TRUE(peer);
    // The channel is connected once its NewChannel comes; then nothing more
    // is read.
    std::string got = peer->recvExactly(1);
    ASSERT_EQ(got.size(), 1u);
    std::string list;
    ui->run([&] { list = events->channelList(); });
    ASSERT_EQ(list.rfind("[{\"id\":", 0), 0u) << list;
    const uint32_t id = static_cast<uint32_t>(std::stoul(list.substr(7)));
    // Answers on the channel go out at once: 32 MB of them, far more than
    // the sockets and the connection's bound take. Each carries its number.
    constexpr int kAnswers = 512;
    const std::string body(64 * 1024, 'x');
    const auto answerNo = [id, body](int seq) {
        RefObj::Ptr<Event> answer(new ChannelEvent(EventType::Alarm, id));
        answer->addHeaderU64("Seq", static_cast<uint64_t>(seq));
        answer->setBody(body);
        return answer;
    };
    // The loop posts them without waiting. The wall time proves nothing
    // (the sanitizers' copies are slow, a busy machine makes them slower),
    // the loop's time asleep while it posts does: a loop that waited for
    // this consumer, which never reads, would sleep until the end of the
    // test, one that did not sleeps next to nothing (a page fault, a lock
    // held a moment), far below the bound.
    constexpr std::chrono::seconds kMostAsleep{2};
    // Each round has a deadline, the patience: a loop that blocked for good
    // would hold the test in LoopThread::run for ever. Per round, not for
    // all of them: the whole test took 40 to 50 s with 8 runs at once on
    // two cores. The round owns what it uses, as it may outlive its wait.
    const auto asleep = std::make_shared<std::atomic<int64_t>>(0);
    std::future<void> blocked;
    for (int round = 0; round < kAnswers / 32 && !blocked.valid(); ++round) {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        ui->post([done, asleep, answerNo, round] {
            const std::chrono::nanoseconds from = asleepClock();
            for (int i = 0; i < 32; ++i)
                Event::post(answerNo(round * 32 + i));
            *asleep += (asleepClock() - from).count();
            done->set_value();
        });
        if (finished.wait_for(support::kPatience) != std::future_status::ready)
            blocked = std::move(finished);
    }
    if (blocked.valid()) {
        ADD_FAILURE() << "the loop is blocked: it waits for the consumer";
        // A loop blocked on the consumer goes on once the consumer is gone;
        // one that does not cannot be stopped, and is left behind.
        peer.reset();
        if (blocked.wait_for(support::kPatience) != std::future_status::ready) {
            (void)ui.release();
            (void)events.release();
            FAIL() << "the loop stays blocked; left behind";
        }
    }
    EXPECT_LT(std::chrono::nanoseconds(asleep->load()), kMostAsleep) << "the loop waited";
    ui->run([&] { list = events->channelList(); });
    EXPECT_EQ(list, "[]");
    EXPECT_EQ(log.matching("Event channel " + std::to_string(id) + " (call 1) to 127.0.0.1:" +
                           std::to_string(consumer.port()) + " failed: the consumer does not read: ")
                  .size(),
              1u)
        << log.text();
    // The closed connection ends once the consumer has read what the
    // sockets still hold.
    bool closed = false;
    ASSERT_TRUE(peer) << "closed above";
    got += peer->recvUntilClosed(&closed);
    EXPECT_TRUE(closed) << "read " << got.size() << " bytes";
    auto ended = std::async(std::launch::async, [&] {
        ui->run([&] { events.reset(); });
        ui.reset();
    });
    EXPECT_EQ(ended.wait_for(support::kPatience), std::future_status::ready);
    ::close(outFd);
    // Every answer reached the consumer's socket or standard output (one
    // whose write was under way, both), or came once the channel was gone
    // and was logged as for any channel not open, in order and once each:
    // the consumer has the answers from the first on, standard output the
    // opening event, never pumped, then the answers from the first whose
    // write was under way or that waited, the log the rest.
    std::ifstream in(output.path(), std::ios::binary);
    std::stringstream spilled;
    spilled << in.rdbuf();
    const std::string key = "\"Seq\":";
    const auto seqOf = [&](const std::string& line) {
        const size_t at = line.find(key);
        return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + key.size());
    };
    // The numbers of the whole lines of text that are answers, -1 for any
    // other; a line cut by the close is left out.
    const auto answersIn = [&](const std::string& text) {
        std::vector<int> seqs;
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string line = text.substr(at, end + 1 - at);
            const int seq = seqOf(line);
            seqs.push_back(seq >= 0 && line == lineOf(answerNo(seq)) ? seq : -1);
        }
        return seqs;
    };
    const auto numbers = [](int from, int to) {
        std::vector<int> seqs;
        for (int seq = from; seq < to; ++seq)
            seqs.push_back(seq);
        return seqs;
    };
    std::vector<int> received = answersIn(got);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.front(), -1) << "NewChannel";
    received.erase(received.begin());
    const int firstMissed = static_cast<int>(received.size());
    EXPECT_EQ(received, numbers(0, firstMissed));

    const std::string opening = lineOf(callEvent(EventType::CallIncoming, 1));
    ASSERT_EQ(spilled.str().rfind(opening, 0), 0u);
    std::vector<int> onStdout = answersIn(spilled.str().substr(opening.size()));
    ASSERT_FALSE(onStdout.empty());
    const int firstSpilled = onStdout.front();
    EXPECT_LE(firstSpilled, firstMissed);
    EXPECT_EQ(onStdout, numbers(firstSpilled, firstSpilled + static_cast<int>(onStdout.size())));
    EXPECT_EQ(spilled.str().back(), '\n');

    std::vector<int> logged;
    for (const std::string& line : log.matching("Channel " + std::to_string(id) + " doesn't exists for event"))
        logged.push_back(seqOf(line));
    EXPECT_EQ(logged, numbers(firstSpilled + static_cast<int>(onStdout.size()), kAnswers));
}

// Nothing listens at the address: the channel fails, its events go to
// standard output in order, an audio chunk with its block, and the log says
// which channel and why.
TEST(EventChannelPeer, UnreachableConsumerLeavesTheEventsToStandardOutput)
{
    support::LogCapture log(Log::FLT);
    support::LoopThread ui("UI");
    support::TempFile output;
    const int outFd = ::open(output.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    const uint16_t port = support::ChildProcess::freePort();
    std::unique_ptr<EventsProcessor> events;
    RefObj::Ptr<Event> first = callEvent(EventType::CallIncoming, 1, "first");
    RefObj::Ptr<Event> chunk = callEvent(EventType::ListenAudioChunk, 1);
    RefObj::Ptr<Event> second = callEvent(EventType::CallHangup, 1, "second");
    const std::string audio(300, 'a');
    ui.run([&] {
        events = std::make_unique<EventsProcessor>(outFd);
        events->setLoop(&ui.io());
        events->setHandler("channel", "127.0.0.1:" + std::to_string(port));
        Event::post(first);
        Event::post(chunk);
        Utils::Buffer bytes(audio.size(), audio.data());
        events->postRaw(*makeRef<RDEvent>(1, bytes));
        Event::post(second);
        EXPECT_NE(events->channelList(), "[]");
    });
    EXPECT_TRUE(support::waitUntil([&] {
        std::string list;
        ui.run([&] { list = events->channelList(); });
        return list == "[]";
    }));
    ui.run([&] { events.reset(); });
    ::close(outFd);
    std::ifstream in(output.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), first->text() + chunk->text() + "RAWDATA: 300\n" + audio + second->text());
    const std::vector<std::string> failed = log.matching(" (call 1) to 127.0.0.1:" + std::to_string(port) +
                                                         " failed: can't connect - Connection refused; 3 waiting "
                                                         "events go to standard output, 0 raw blocks dropped");
    EXPECT_EQ(failed.size(), 1u) << log.text();
}

} // namespace
