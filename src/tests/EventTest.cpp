// The event line format, raw-data blocks and how both reach standard output.

#include "Events/Event.h"
#include "Events/EventHandlerStdout.h"
#include "Events/EventsProcessor.h"
#include "Log/Log.h"
#include "Events/RDEvent.h"

#include "EventStreamCheck.h"
#include "support/LogCapture.h"
#include "support/LoopThread.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pthread.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using robotest::checkStream;
using robotest::jsonItem;
using robotest::rawItem;

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string,
// the same as an empty one.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Takes the handle by value and hands it back, so a newly built event can be finished within one
// expression.
RefObj::Ptr<Event> finished(RefObj::Ptr<Event> e)
{
    e->finish();
    return e;
}

// Sixteen different bytes, so a swapped or dropped one shows in the hex text; 10 to 15 give the
// digits 0A to 0F, which show the letter case.
uint8_t kChatBytes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// build is a plain function pointer, so the lambdas in the table must capture nothing. line
// includes the closing line feed.
struct LineCase {
    const char* what;
    RefObj::Ptr<Event> (*build)();
    const char* line;
};

// A lambda converts only to a function pointer with its own return type. That is why the first
// entry, which returns the result of makeRef<ClientEvent>, spells out RefObj::Ptr<Event>, while
// the others build that type themselves.
const LineCase kLines[] = {
    {"client event, nothing added", []() -> RefObj::Ptr<Event> { return makeRef<ClientEvent>(EventType::Connected); },
     "{\"headers\":{\"Event\":\"Connected\"}}\n"},
    {"call event", [] { return RefObj::Ptr<Event>(new CallEvent(EventType::CallHangup, 7)); },
     "{\"headers\":{\"Event\":\"CallHangup\",\"CallID\":7}}\n"},
    {"chat id as upper-case hex",
     [] { return RefObj::Ptr<Event>(new ChatEvent(EventType::ChatMessage, kChatBytes)); },
     "{\"headers\":{\"Event\":\"ChatMessage\",\"ChatID\":\"000102030405060708090A0B0C0D0E0F\"}}\n"},
    {"largest meeting id",
     [] { return RefObj::Ptr<Event>(new MeetingEvent(EventType::MeetingLive, UINT64_MAX)); },
     "{\"headers\":{\"Event\":\"MeetingLive\",\"MeetingID\":18446744073709551615}}\n"},
    {"headers and an escaped body",
     [] {
         RefObj::Ptr<Event> e(new ChannelEvent(EventType::ChatTitle, 5));
         e->addHeader("Title", "a\"b");
         e->addHeaderU64("Count", 42);
         e->setBody("q\" b\\ t\t n\n c\x01 s/ d\x7f");
         return e;
     },
     "{\"headers\":{\"Event\":\"ChatTitle\",\"ChanID\":5,\"Title\":\"a\\\"b\",\"Count\":42},"
     "\"body\":\"q\\\" b\\\\ t\\t n\\n c\\u0001 s/ d\x7f\"}\n"},
    {"signed numbers bare",
     [] {
         RefObj::Ptr<Event> e(new ChannelEvent(EventType::PhoneNumberInfo, 2));
         e->addHeaderI64("A", -1);
         e->addHeaderI64("B", 0);
         e->addHeaderI64("C", INT64_MAX);
         // INT64_MIN has no positive counterpart in 64 bits, so formatting that negates first and
         // then prints digits would go wrong here.
         e->addHeaderI64("D", INT64_MIN);
         return e;
     },
     "{\"headers\":{\"Event\":\"PhoneNumberInfo\",\"ChanID\":2,\"A\":-1,\"B\":0,"
     "\"C\":9223372036854775807,\"D\":-9223372036854775808}}\n"},
    {"UTF-8 passes byte for byte",
     [] {
         RefObj::Ptr<Event> e(new ClientEvent(EventType::Error));
         e->setBody("Grüße, Мир, 日本");
         return e;
     },
     "{\"headers\":{\"Event\":\"Error\"},\"body\":\"Grüße, Мир, 日本\"}\n"},
    {"empty body",
     [] {
         RefObj::Ptr<Event> e(new ClientEvent(EventType::Alarm));
         // A body set to "" is still written as a key with an empty value; an event whose body was
         // never set has no "body" key at all, as in the first entry.
         e->setBody("");
         return e;
     },
     "{\"headers\":{\"Event\":\"Alarm\"},\"body\":\"\"}\n"},
    {"type 0", [] { return RefObj::Ptr<Event>(new ClientEvent(0)); }, "{\"headers\":{\"Event\":\"Unknown\"}}\n"},
    {"type 39", [] { return RefObj::Ptr<Event>(new ClientEvent(39)); }, "{\"headers\":{\"Event\":\"Unknown\"}}\n"},
    {"escaped header name and control bytes",
     [] {
         RefObj::Ptr<Event> e(new CallEvent(EventType::DTMFChar, 1));
         // The length 2 is given because the value starts with a NUL byte, where a C string would
         // end. The name holds special characters too, since names are escaped like values.
         e->addHeader("N\"\b\f\r", std::string_view("\0\x1f", 2));
         return e;
     },
     "{\"headers\":{\"Event\":\"DTMFChar\",\"CallID\":1,\"N\\\"\\b\\f\\r\":\"\\u0000\\u001f\"}}\n"},
};

// Compares each event's text with its table line, then passes all the lines joined together to the
// checker in a single run, which must return one item for each line in table order.
TEST(EventLine, IsExactlyTheLineFormatAndValidJson)
{
    std::string stream;
    std::vector<std::string> expected;
    for (const LineCase& c : kLines) {
        RefObj::Ptr<Event> e = finished(c.build());
        EXPECT_EQ(e->text(), c.line) << c.what;
        // A second finish adds nothing.
        e->finish();
        EXPECT_EQ(e->text(), c.line) << c.what;
        stream += e->text();
        expected.push_back(jsonItem(c.line));
    }
    EXPECT_EQ(checkStream(stream), expected);
}

// Puts the same difficult text in a header name, a header value and the body, so all three places
// must escape it.
TEST(EventLine, EveryAsciiByteAndUtf8KeepTheLineOneJsonObject)
{
    std::string all;
    // Stops before 0x80 because a byte from there up is not valid UTF-8 by itself. The characters
    // appended below cover the two-, three- and four-byte forms.
    for (int b = 0; b < 0x80; ++b)
        all.push_back(static_cast<char>(b));
    all += "ä€😀";
    RefObj::Ptr<Event> e(new ChatEvent(EventType::ChatMessage, kChatBytes));
    e->addHeader(all, all);
    e->addHeaderU64("N", 0);
    e->setBody(all);
    e->finish();
    // The text holds a raw line feed (byte 10) in three places. The single one left in the output
    // must be the line's end, so the others were escaped.
    EXPECT_EQ(std::count(e->text().begin(), e->text().end(), '\n'), 1);
    const auto items = checkStream(e->text());
    ASSERT_EQ(items.size(), 1u) << items[0];
    EXPECT_EQ(items[0], jsonItem(e->text()));
}

// Texts from the service or from a command need not be UTF-8; the lines
// must be, or strict JSON readers refuse them. Each ill-formed piece (the
// longest start of a well-formed character, or one byte) becomes one U+FFFD,
// in a header as in the body; well-formed text passes byte for byte.
TEST(EventLine, TextThatIsNotUtf8BecomesReplacementCharacters)
{
// A macro rather than a constant, so that it joins with neighbouring string literals in the table.
#define FFFD "\xEF\xBF\xBD"
    // E2 82 starts a valid three-byte character, so the pair gives one replacement. In E0 80 AF
    // the 80 may not follow E0, so each byte is replaced separately, giving three. Where a hex
    // escape is followed by a letter such as e, the literal is split, or the letter would be read
    // as another hex digit.
    const std::pair<const char*, const char*> cases[] = {
        {"\xFF\xFE", FFFD FFFD},
        {"a\xC3", "a" FFFD},                            // a lead byte at the end
        {"\xC3(", FFFD "("},                            // a lead byte before ASCII
        {"\xE2\x82", FFFD},                             // three bytes cut short
        {"\xE2\x82x\xE2\x82\xAC", FFFD "x\xE2\x82\xAC"}, // ... and a whole one after
        {"\xF0\x9F\x98", FFFD},                         // four bytes cut short
        {"\xF0\x9F\"", FFFD "\\\""},                  // ... before a quotation mark
        {"\xC0\xAF\xC1\xBF", FFFD FFFD FFFD FFFD},      // overlong two-byte forms
        {"\xE0\x80\xAF", FFFD FFFD FFFD},               // overlong three-byte form
        {"\xF0\x80\x80\xAF", FFFD FFFD FFFD FFFD},      // overlong four-byte form
        {"\xED\xA0\x80\xED\xBF\xBF", FFFD FFFD FFFD FFFD FFFD FFFD}, // surrogates
        {"\xF4\x90\x80\x80\xF5\x80", FFFD FFFD FFFD FFFD FFFD FFFD}, // above U+10FFFF
        {"\x80\xBF", FFFD FFFD},                        // continuation bytes alone
        {"\xF8\x88\x80\x80\x80", FFFD FFFD FFFD FFFD FFFD}, // the old five-byte form
        // U+0080, U+07FF, U+0800, U+D7FF, U+E000, U+FFFF, U+10000, U+10FFFF
        {"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
         "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        {"Gr\xC3\xBC\xC3\x9F" "e \xC3", "Gr\xC3\xBC\xC3\x9F" "e " FFFD},
    };
#undef FFFD
    std::string stream;
    std::vector<std::string> expected;
    for (const auto& [text, escaped] : cases) {
        RefObj::Ptr<Event> e(new ChannelEvent(EventType::ChatMessageSent, 3));
        e->addHeader("Text", text);
        e->setBody(text);
        e->finish();
        const std::string line = std::string("{\"headers\":{\"Event\":\"ChatMessageSent\",\"ChanID\":3,\"Text\":\"") +
                                 escaped + "\"},\"body\":\"" + escaped + "\"}\n";
        EXPECT_EQ(e->text(), line) << testing::PrintToString(std::string(text));
        stream += e->text();
        expected.push_back(jsonItem(line));
    }
    // Python's json module reads every line as UTF-8, strictly.
    EXPECT_EQ(checkStream(stream), expected);
}

// The ids are chosen to expose narrowing: 0xFFFFFFFF needs all 32 bits, and 1 << 40 would become 0
// if cut to 32.
TEST(EventLine, TypeNamesAndIds)
{
    EXPECT_STREQ(Event::typeName(EventType::Connected), "Connected");
    EXPECT_STREQ(Event::typeName(EventType::ListenAudioChunk), "ListenAudioChunk");
    EXPECT_STREQ(Event::typeName(EventType::Alarm), "Alarm");
    EXPECT_STREQ(Event::typeName(UINT32_MAX), "Unknown");

    CallEvent call(EventType::CallAnswer, 0xFFFFFFFF);
    EXPECT_EQ(call.kind(), Event::KindCall);
    EXPECT_EQ(call.callId(), 0xFFFFFFFFu);
    // Asking a call event for a channel id gives 0, not the call's own id.
    EXPECT_EQ(call.channelId(), 0u);
    ChannelEvent chan(EventType::Alarm, 9);
    EXPECT_EQ(chan.channelId(), 9u);
    MeetingEvent meeting(EventType::MeetingLive, 1ull << 40);
    EXPECT_EQ(meeting.meetingId(), 1ull << 40);
    ChatEvent chat(EventType::Timer, kChatBytes);
    EXPECT_EQ(std::memcmp(chat.chatId(), kChatBytes, 16), 0);
}

// Standard output replaced by a file, with an events processor around it.
class StdoutFixture : public ::testing::Test
{
protected:
    // Members are initialised in the order of their declaration: the file must exist before it is
    // opened, and the descriptor must be open before the processor gets it. Keep m_file, m_fd and
    // m_events in that order.
    StdoutFixture()
        : m_fd(::open(m_file.path().c_str(), O_WRONLY | O_TRUNC)), m_events(std::make_unique<EventsProcessor>(m_fd))
    {
    }
    // The processor goes first because it was given the descriptor that is closed next. The reset
    // does no harm when a test has already dropped the processor.
    ~StdoutFixture() override
    {
        m_events.reset();
        ::close(m_fd);
    }
    // Reads through the path with a separate open, so the write position of m_fd does not move.
    std::string output() const { return readFile(m_file.path()); }

    support::TempFile m_file;
    int m_fd;
    std::unique_ptr<EventsProcessor> m_events;
};

// Without a loop, raw blocks are written as they are posted, so the output order is exactly the
// order of the calls.
TEST_F(StdoutFixture, PostWritesLinesAndRawBlocksInOrder)
{
    support::LogCapture log(Log::EVT);
    RefObj::Ptr<Event> chunk(new CallEvent(EventType::ListenAudioChunk, 3));
    chunk->addHeaderU64("Samples", 4);
    Event::post(chunk);
    // The literal has 15 bytes, and the length 16 takes in its closing NUL as well. With a line
    // feed, a NUL, a non-UTF-8 byte and text resembling a block header inside, a reader can find
    // the block's end only by its count.
    std::string audio("\n\0\xff{RAWDATA: 1\n", 16);
    Utils::Buffer buffer(audio.size(), audio.data());
    RefObj::Ptr<RDEvent> raw(new RDEvent(3, buffer));
    EXPECT_EQ(buffer.size(), 0u) << "the bytes are taken over, not copied";
    EXPECT_EQ(raw->header(), "RAWDATA: 16\n");
    RDEvent::post(raw); // no loop set: handed on at once
    Utils::Buffer none;
    RDEvent::post(makeRef<RDEvent>(3, none));
    Event::post(chunk); // posting again writes the same line again

    // chunk was never finished explicitly, yet its text matches the written line: posting
    // completes it.
    EXPECT_EQ(output(), chunk->text() + "RAWDATA: 16\n" + audio + "RAWDATA: 0\n" + chunk->text());
    EXPECT_EQ(checkStream(output()),
              (std::vector<std::string>{jsonItem(chunk->text()), rawItem(audio), rawItem(""), jsonItem(chunk->text())}));
    EXPECT_EQ(log.matching("POST event:\n{\"headers\":{\"Event\":\"ListenAudioChunk\",\"CallID\":3,\"Samples\":4}}").size(),
              2u);
    EXPECT_EQ(log.matching("Send raw event: 16").size(), 1u);
    EXPECT_EQ(m_events->channelList(), "[]");
}

// With a loop set, a raw block posted inside a loop task is deferred, so the hangup posted after
// it is written before it.
TEST_F(StdoutFixture, RawBlockGoesOutAfterEverythingItsTaskPosts)
{
    support::LoopThread ui("UI");
    m_events->setLoop(&ui.io());
    const std::string audio(1000, 'x');
    RefObj::Ptr<Event> before(new CallEvent(EventType::ListenAudioChunk, 1));
    RefObj::Ptr<Event> after(new CallEvent(EventType::CallHangup, 1));
    ui.run([&] {
        Event::post(before);
        Utils::Buffer bytes(audio.size(), audio.data());
        RDEvent::post(makeRef<RDEvent>(1, bytes));
        Event::post(after);
    });
    ui.run([] {}); // the deferred raw block has run by now
    EXPECT_EQ(checkStream(output()),
              (std::vector<std::string>{jsonItem(before->text()), jsonItem(after->text()), rawItem(audio)}));
}

TEST_F(StdoutFixture, EventsWithoutProcessorAreDropped)
{
    // The post functions are static and take no processor, so they must cope with there being
    // none.
    m_events.reset();
    Event::post(makeRef<ClientEvent>(EventType::Connected));
    Utils::Buffer bytes(4, "abcd");
    RDEvent::post(makeRef<RDEvent>(1, bytes));
    EXPECT_EQ(output(), "");
}

// The writer must complete every line and block whatever the descriptor
// does: short writes, EAGAIN of a full non-blocking pipe, EINTR.
void onSignal(int) {}

struct SlowPipeCase {
    const char* what;
    bool nonBlocking;
    bool signals;
};

// googletest uses this to print the parameter; without it, it would show the struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const SlowPipeCase& c)
{
    return out << c.what;
}

class SlowPipe : public ::testing::TestWithParam<SlowPipeCase>
{
};

// This thread writes, a second one drains the pipe slowly, and a third sends signals to the writer
// in the cases that ask for it.
TEST_P(SlowPipe, EveryLineAndBlockArrivesWhole)
{
    // The pipe is shrunk to 4096 bytes below, while the smallest body has 10000, so a single event
    // already overfills it and the writer has to wait for the reader.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    // Only the write end becomes non-blocking. The read end keeps blocking, so the reader does not
    // spin on an empty pipe.
    if (GetParam().nonBlocking)
        ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    struct sigaction sa = {}, old = {};
    sa.sa_handler = onSignal; // no SA_RESTART: blocked writes return early
    ::sigaction(SIGUSR1, &sa, &old);

    std::string received;
    std::thread reader([&] {
        char buf[1500];
        ssize_t n;
        // Zero means that the write end is closed and everything has been read; a negative result
        // is simply tried again.
        while ((n = ::read(fds[0], buf, sizeof buf)) != 0) {
            if (n > 0)
                received.append(buf, static_cast<size_t>(n));
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });

    std::string expected;
    std::vector<std::string> items;
    std::atomic<bool> writing{true};
    // Taken here, outside the lambda, so that the signals hit the writing thread and not the
    // interrupter itself.
    const pthread_t writerThread = pthread_self();
    std::thread interrupter([&] {
        // Without signals the condition is false at once and the thread ends immediately.
        while (GetParam().signals && writing) {
            pthread_kill(writerThread, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    {
        EventsProcessor events(fds[1]);
        for (int i = 0; i < 20; ++i) {
            RefObj::Ptr<Event> e(new CallEvent(EventType::ListenAudioChunk, static_cast<uint32_t>(i)));
            e->setBody(std::string(10000 + i * 997, static_cast<char>('a' + i)));
            Event::post(e);
            // Sizes grow with i, up to 49247 bytes at i = 19, so the writes break at varying
            // places. The fill byte is i itself, so the block at i = 10 consists entirely of line
            // feeds.
            std::string audio(30000 + i * 1013, static_cast<char>(i));
            Utils::Buffer bytes(audio.size(), audio.data());
            RDEvent::post(makeRef<RDEvent>(static_cast<uint32_t>(i), bytes));
            expected += e->text() + "RAWDATA: " + std::to_string(audio.size()) + "\n" + audio;
            items.push_back(jsonItem(e->text()));
            items.push_back(rawItem(audio));
        }
    }
    // Must come before the join, or the interrupter would loop forever in the signal cases.
    writing = false;
    interrupter.join();
    ::close(fds[1]);
    // The reader ends only at end of file, so the write end has to be closed before this join.
    reader.join();
    ::close(fds[0]);
    ::sigaction(SIGUSR1, &old, nullptr);

    // A plain comparison inside EXPECT_TRUE, because EXPECT_EQ would print both strings, each over
    // a million bytes, on a failure.
    EXPECT_TRUE(received == expected) << "received " << received.size() << " of " << expected.size() << " bytes";
    EXPECT_EQ(checkStream(received), items);
}

INSTANTIATE_TEST_SUITE_P(Writes, SlowPipe,
                         ::testing::Values(SlowPipeCase{"blocking", false, false},
                                           SlowPipeCase{"non-blocking", true, false},
                                           SlowPipeCase{"interrupted", false, true},
                                           SlowPipeCase{"non-blocking interrupted", true, true}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores:
                             // "non-blocking interrupted" becomes "non_blocking_interrupted".
                             std::string n = info.param.what;
                             std::replace(n.begin(), n.end(), ' ', '_');
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

// Uses the handler directly, with no processor, on a pipe whose read end is already closed, so the
// write fails with EPIPE.
TEST(EventHandlerStdout, FailingDescriptorLosesTheEventWithALogLine)
{
    support::LogCapture log(Log::PNC);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    // By default SIGPIPE would end the whole test program at the failed write. Ignored, it lets
    // the write return an error, and the former handling is restored right after the post.
    auto* old = std::signal(SIGPIPE, SIG_IGN);
    EventHandlerStdout handler(fds[1]);
    handler.post(makeRef<ClientEvent>(EventType::Connected));
    std::signal(SIGPIPE, old);
    ::close(fds[1]);
    EXPECT_EQ(log.matching("Couldn't write to STDOUT : Broken pipe").size(), 1u);
}

} // namespace
