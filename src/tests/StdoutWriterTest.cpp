// Standard output's writer against a pipe whose reader stalls: the writer
// never waits for it, holds work back past its bounds, loses nothing, and
// can be given up.

#include "Events/StdoutWriter.h"
#include "Log/Log.h"

#include "support/LogCapture.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A counted string: what an event line is to the writer.
struct Line : RefObj
{
    explicit Line(std::string t) : text(std::move(t)) {}
    std::string text;
};

// A raw block: its header and its bytes, kept alive together.
struct Block : RefObj
{
    explicit Block(std::string b) : header("RAWDATA: " + std::to_string(b.size()) + "\n"), bytes(std::move(b)) {}
    std::string header;
    std::string bytes;
};

// A pipe whose reader the test starts when it wants.
class StalledPipe
{
public:
    StalledPipe()
    {
        EXPECT_EQ(::pipe2(m_fds, O_CLOEXEC), 0);
        ::fcntl(m_fds[1], F_SETPIPE_SZ, 4096);
    }
    ~StalledPipe()
    {
        closeWriteEnd();
        if (m_reader.joinable())
            m_reader.join();
        ::close(m_fds[0]);
    }
    int writeEnd() const { return m_fds[1]; }
    void closeWriteEnd()
    {
        if (m_fds[1] >= 0)
            ::close(std::exchange(m_fds[1], -1));
    }
    // Reads to the end, on a thread.
    void startReading()
    {
        m_reader = std::thread([this] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(m_fds[0], buffer, sizeof buffer)) > 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_received.append(buffer, static_cast<size_t>(n));
            }
        });
    }
    std::string received()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }

private:
    int m_fds[2] = {-1, -1};
    std::thread m_reader;
    std::mutex m_mutex;
    std::string m_received;
};

struct Holds
{
    std::mutex mutex;
    std::vector<bool> told;
    void operator()(bool held)
    {
        std::lock_guard<std::mutex> lock(mutex);
        told.push_back(held);
    }
    std::vector<bool> get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return told;
    }
};

// Writes count lines, each with a raw block behind it, on a thread of its
// own; true when that returned in time (the writer did not wait for the
// reader).
bool writeLines(StdoutWriter& writer, int count, std::string& expected)
{
    auto done = std::async(std::launch::async, [&] {
        for (int i = 0; i < count; ++i) {
            RefObj::Ptr<Line> line(new Line("{\"n\":" + std::to_string(i) + "}\n"));
            RefObj::Ptr<Block> block(new Block(std::string(3000 + i, static_cast<char>('a' + i % 26))));
            writer.write(line, line->text);
            writer.write(block, block->header, block->bytes);
            expected += line->text + block->header + block->bytes;
        }
    });
    return done.wait_for(20s) == std::future_status::ready;
}

TEST(StdoutWriter, StalledReaderHoldsWorkBackAndLosesNothing)
{
    support::LogCapture log(Log::WRN | Log::PNC);
    StalledPipe pipe;
    StdoutWriter::Bounds bounds;
    bounds.holdCommands = 20;
    bounds.holdService = 40;
    Holds holds;
    std::string expected;
    {
        StdoutWriter writer(pipe.writeEnd(), bounds);
        writer.setServiceHoldListener(std::ref(holds));
        const int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
        // Far more than the pipe takes: the writes return all the same.
        ASSERT_TRUE(writeLines(writer, 100, expected));
        const StdoutWriter::Backlog backlog = writer.backlog();
        EXPECT_GE(backlog.items, 150u);
        EXPECT_GE(backlog.bytes, 100u * 3000 - 4096 * 4);
        EXPECT_GE(backlog.sinceMs, before);
        EXPECT_TRUE(writer.commandsHeld());
        EXPECT_FALSE(writer.waitForRoom(1ms));
        EXPECT_EQ(holds.get(), std::vector<bool>{true});
        EXPECT_FALSE(writer.waitDrained(std::chrono::steady_clock::now() + 1ms));

        pipe.startReading();
        EXPECT_TRUE(writer.waitForRoom(20s));
        EXPECT_TRUE(writer.waitDrained(std::chrono::steady_clock::now() + 20s));
        EXPECT_FALSE(writer.commandsHeld());
        EXPECT_EQ(writer.backlog().items, 0u);
        EXPECT_EQ(writer.backlog().sinceMs, 0);
        EXPECT_TRUE(support::waitUntil([&] { return holds.get().size() == 2; }));
        EXPECT_EQ(holds.get(), (std::vector<bool>{true, false}));
    }
    pipe.closeWriteEnd();
    ASSERT_TRUE(support::waitUntil([&] { return pipe.received().size() == expected.size(); }));
    EXPECT_TRUE(pipe.received() == expected) << "the items arrive whole and in order";
    EXPECT_EQ(log.matching("Couldn't write").size(), 0u);
    EXPECT_EQ(log.matching("commands are held back").size(), 1u);
}

TEST(StdoutWriter, AbandonedWriterEndsWhateverTheReaderDoes)
{
    StalledPipe pipe;
    std::string expected;
    size_t left = 0;
    auto ended = std::async(std::launch::async, [&] {
        StdoutWriter writer(pipe.writeEnd());
        EXPECT_TRUE(writeLines(writer, 50, expected));
        EXPECT_FALSE(writer.waitDrained(std::chrono::steady_clock::now() + 10ms));
        left = writer.abandon();
        // Later items are dropped.
        RefObj::Ptr<Line> late(new Line("late\n"));
        writer.write(late, late->text);
        EXPECT_EQ(writer.abandon(), left);
    }); // the destructor must not wait for the reader
    ASSERT_EQ(ended.wait_for(20s), std::future_status::ready);
    EXPECT_GT(left, 0u);
    EXPECT_LE(left, 100u);
    pipe.closeWriteEnd();
    pipe.startReading();
}

// Raw blocks go out in the order of their ListenAudioChunk lines, whatever
// order they come in: a block expected for a line written before holds
// back the blocks written after it until it comes, each call's blocks
// taking that call's expected places in turn; lines are never held back.
// Blocks behind one that never comes are not written at all (they would
// pass for its own), and the log says so.
TEST(StdoutWriter, RawBlocksKeepTheOrderOfTheirLines)
{
    support::LogCapture log(Log::FLT);
    StalledPipe pipe;
    pipe.startReading();
    std::string expected;
    const auto raw = [](const std::string& bytes) { return "RAWDATA: " + std::to_string(bytes.size()) + "\n" + bytes; };
    {
        StdoutWriter writer(pipe.writeEnd());
        const auto line = [&](const char* text) {
            RefObj::Ptr<Line> held(new Line(text));
            writer.write(held, held->text);
        };
        const auto block = [&](uint32_t call, bool owed, const char* bytes) {
            RefObj::Ptr<Block> held(new Block(bytes));
            writer.writeBlock(call, owed, held, held->header, held->bytes);
        };
        line("4a\n");
        writer.expectBlock(4);
        line("3a\n");
        writer.expectBlock(3);
        line("4b\n");
        writer.expectBlock(4);
        line("3b\n");
        block(3, false, "block 3b"); // its line's, at hand: behind the three
        block(3, true, "block 3a");
        line("5\n");
        block(5, false, "block 5");
        expected = "4a\n3a\n4b\n3b\n5\n";
        EXPECT_TRUE(support::waitUntil([&] { return pipe.received() == expected; })) << pipe.received();
        block(4, true, "block 4a");
        expected += raw("block 4a") + raw("block 3a");
        EXPECT_TRUE(support::waitUntil([&] { return pipe.received() == expected; })) << pipe.received();
        block(4, true, "block 4b");
        expected += raw("block 4b") + raw("block 3b") + raw("block 5");
        // Block 6 never comes.
        line("6\n");
        writer.expectBlock(6);
        line("7\n");
        block(7, false, "block 7");
        expected += "6\n7\n";
        EXPECT_TRUE(writer.waitDrained(std::chrono::steady_clock::now() + 20s));
    }
    pipe.closeWriteEnd();
    EXPECT_TRUE(support::waitUntil([&] { return pipe.received() == expected; })) << pipe.received();
    EXPECT_EQ(log.matching("Standard output: 1 raw blocks not written, the block of a ListenAudioChunk line before "
                           "them never came")
                  .size(),
              1u)
        << log.text();
}

TEST(StdoutWriter, ClosedReaderLosesEachItemWithALogLine)
{
    support::LogCapture log(Log::PNC);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    auto* old = std::signal(SIGPIPE, SIG_IGN);
    {
        StdoutWriter writer(fds[1]);
        for (int i = 0; i < 3; ++i) {
            RefObj::Ptr<Line> line(new Line("x\n"));
            writer.write(line, line->text);
        }
        EXPECT_TRUE(writer.waitDrained(std::chrono::steady_clock::now() + 20s));
    }
    std::signal(SIGPIPE, old);
    ::close(fds[1]);
    EXPECT_EQ(log.matching("Couldn't write to STDOUT : Broken pipe").size(), 3u);
}

} // namespace
