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

// A raw block as the writer writes it.
std::string raw(const std::string& bytes)
{
    return "RAWDATA: " + std::to_string(bytes.size()) + "\n" + bytes;
}

// What a block given up writes in its place.
const std::string kEmptyBlock = "RAWDATA: 0\n";

// The producer's side of a writer, as the events processor and the
// handlers use it: lines, and blocks that may be held back.
struct Producer
{
    StdoutWriter& writer;
    void line(const std::string& text)
    {
        RefObj::Ptr<Line> held(new Line(text));
        writer.write(held, held->text);
    }
    void block(uint32_t call, bool owed, const std::string& bytes)
    {
        RefObj::Ptr<Block> held(new Block(bytes));
        writer.writeBlock(call, owed, held, held->header, held->bytes);
    }
};

int64_t wallClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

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
        // Later items are dropped, and counted with the rest.
        RefObj::Ptr<Line> late(new Line("late\n"));
        writer.write(late, late->text);
        EXPECT_EQ(writer.abandon(), left + 1);
    }); // the destructor must not wait for the reader
    ASSERT_EQ(ended.wait_for(20s), std::future_status::ready);
    EXPECT_GT(left, 0u);
    EXPECT_LE(left, 100u);
    pipe.closeWriteEnd();
    pipe.startReading();
}

// The writer given up with a raw block under way: the block is cut short
// and its chunk line, written whole, is lost with it (a reader drops a
// chunk line whose block is not whole), so both count; the items queued
// behind count one each.
TEST(StdoutWriter, AbandonCountsABlockCutWithItsChunkLine)
{
    StalledPipe pipe;
    StdoutWriter writer(pipe.writeEnd());
    Producer out{writer};
    // Its chunk line went out before; the pipe, a page, is full once the
    // block's first piece is in.
    out.block(1, false, std::string(20000, 'a'));
    out.line("{\"chunk\":2}\n");
    out.block(1, false, "b"); // queued, not begun
    ASSERT_TRUE(support::waitUntil([&] { return writer.backlog().items == 3; })) << writer.backlog().items;
    EXPECT_EQ(writer.abandon(), 4u) << "the block cut and its line, the second chunk line and its block";
    pipe.closeWriteEnd();
    pipe.startReading();
    ASSERT_TRUE(support::waitUntil([&] { return !pipe.received().empty(); }));
    const std::string got = pipe.received();
    EXPECT_EQ(got.rfind("RAWDATA: 20000\n", 0), 0u);
    EXPECT_LT(got.size(), std::string("RAWDATA: 20000\n").size() + 20000);
}

// The writer given up with an item under way and blocks still awaited:
// the reader gets the items before, then the item under way cut short
// (here a line without its line feed). The count holds everything not
// written whole: the item cut, those queued, and the blocks expected,
// whose chunk lines are out but which will not follow them; a block that
// comes later is counted once, not again.
TEST(StdoutWriter, AbandonCountsTheItemCutAndEveryBlockItsLineAwaits)
{
    StalledPipe pipe;
    StdoutWriter writer(pipe.writeEnd());
    Producer out{writer};
    const std::string longLine = "{\"long\":\"" + std::string(20000, 'x') + "\"}\n";
    out.line(longLine); // more than the pipe takes: under way
    out.line("{\"chunk\":1}\n");
    writer.expectBlock(1);
    out.line("{\"chunk\":2}\n");
    writer.expectBlock(2);
    ASSERT_TRUE(support::waitUntil([&] { return writer.backlog().items == 3; })) << writer.backlog().items;
    EXPECT_EQ(writer.abandon(), 5u) << "the long line, two chunk lines, their two blocks";
    out.block(1, true, "block 1"); // comes after all: dropped, counted already
    writer.giveUpAwaitedBlocks();
    EXPECT_EQ(writer.abandon(), 5u);
    pipe.closeWriteEnd();
    pipe.startReading();
    ASSERT_TRUE(support::waitUntil([&] { return !pipe.received().empty(); }));
    const std::string got = pipe.received();
    EXPECT_LT(got.size(), longLine.size());
    EXPECT_EQ(longLine.compare(0, got.size(), got), 0) << "a part of the long line, cut short";
}

// Raw blocks go out in the order of their ListenAudioChunk lines, whatever
// order they come in: a block expected for a line written before holds
// back the blocks written after it until it comes, each call's blocks
// taking that call's expected places in turn; lines are never held back.
// Blocks still held back behind one that never came when the writer goes
// are written, an empty block in its place, and the log says so.
TEST(StdoutWriter, RawBlocksKeepTheOrderOfTheirLines)
{
    support::LogCapture log(Log::FLT);
    StalledPipe pipe;
    pipe.startReading();
    std::string expected;
    {
        StdoutWriter writer(pipe.writeEnd());
        Producer out{writer};
        const auto line = [&](const char* text) { out.line(text); };
        const auto block = [&](uint32_t call, bool owed, const char* bytes) { out.block(call, owed, bytes); };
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
        EXPECT_TRUE(support::waitUntil([&] { return pipe.received() == expected; })) << pipe.received();
        EXPECT_FALSE(writer.waitDrained(std::chrono::steady_clock::now() + 10ms)) << "block 7 is held back";
        expected += kEmptyBlock + raw("block 7");
    }
    pipe.closeWriteEnd();
    EXPECT_TRUE(support::waitUntil([&] { return pipe.received() == expected; })) << pipe.received();
    EXPECT_EQ(log.matching("Standard output: the raw block of a ListenAudioChunk line of call 6 never came").size(), 1u)
        << log.text();
}

// The blocks held back count in the backlog as queued items do: they show
// in it, start the holds (which end once the reader has taken them), and
// the writer is not drained while they wait.
TEST(StdoutWriter, HeldBlocksCountInTheBacklog)
{
    StalledPipe pipe; // takes the lines, not the blocks
    StdoutWriter::Bounds bounds;
    bounds.holdCommandsBytes = 8000;
    bounds.holdServiceBytes = 16000;
    Holds holds;
    std::string lines;
    std::string blocks;
    {
        StdoutWriter writer(pipe.writeEnd(), bounds);
        writer.setServiceHoldListener(std::ref(holds));
        Producer out{writer};
        const int64_t before = wallClockMs();
        out.line("chunk 1\n");
        writer.expectBlock(1);
        lines += "chunk 1\n";
        // Lines after it, then their blocks: held back.
        for (int i = 0; i < 6; ++i) {
            const std::string line = "chunk 2." + std::to_string(i) + "\n";
            out.line(line);
            lines += line;
        }
        const StdoutWriter::Backlog queued = writer.backlog(); // lines the pipe had no room for
        for (int i = 0; i < 6; ++i) {
            const std::string bytes(3000, static_cast<char>('a' + i));
            out.block(2, false, bytes);
            blocks += raw(bytes);
        }
        const StdoutWriter::Backlog backlog = writer.backlog();
        EXPECT_EQ(backlog.items, queued.items + 6);
        EXPECT_EQ(backlog.bytes, queued.bytes + blocks.size());
        EXPECT_GE(backlog.sinceMs, before);
        EXPECT_TRUE(writer.commandsHeld());
        EXPECT_EQ(holds.get(), std::vector<bool>{true});
        EXPECT_FALSE(writer.waitDrained(std::chrono::steady_clock::now() + 10ms));

        // Once the awaited block comes they all go out behind it, to a
        // reader that takes nothing yet: the holds go on until it does.
        const std::string first(3000, 'z');
        out.block(1, true, first);
        blocks = raw(first) + blocks;
        EXPECT_GE(writer.backlog().bytes, blocks.size() - 4096);
        EXPECT_TRUE(writer.commandsHeld());
        EXPECT_EQ(holds.get(), std::vector<bool>{true});

        pipe.startReading();
        EXPECT_TRUE(writer.waitDrained(std::chrono::steady_clock::now() + 20s));
        EXPECT_FALSE(writer.commandsHeld());
        EXPECT_EQ(writer.backlog().items, 0u);
        EXPECT_EQ(writer.backlog().bytes, 0u);
        EXPECT_EQ(writer.backlog().sinceMs, 0);
        EXPECT_TRUE(support::waitUntil([&] { return holds.get().size() == 2; }));
        EXPECT_EQ(holds.get(), (std::vector<bool>{true, false}));
    }
    pipe.closeWriteEnd();
    const std::string expected = lines + blocks;
    EXPECT_TRUE(support::waitUntil([&] { return pipe.received() == expected; }))
        << pipe.received().size() << " of " << expected.size();
}

// A block that never comes holds the later ones back until they reach the
// bound (of blocks or of bytes): then an empty block takes its place and
// they are written in their order, with a log line. Every later block still
// belongs to its own line: when the block given up comes after all it is
// dropped, and the call's next block takes its own line's place. At the end
// of the run every awaited block that holds others back is given up.
TEST(StdoutWriter, NeverComingBlockReleasesTheLaterOnes)
{
    struct Case
    {
        const char* name;
        size_t heldBlocks;
        size_t heldBlocksBytes;
    };
    const Case cases[] = {
        {"a bound of blocks", 3, StdoutWriter::kHeldBlocksBytes},
        {"a bound of bytes", StdoutWriter::kHeldBlocks,
         raw("block 2a").size() + raw("block 2b").size() + raw("block 3").size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::LogCapture log(Log::FLT);
        StalledPipe pipe;
        pipe.startReading();
        StdoutWriter::Bounds bounds;
        bounds.heldBlocks = c.heldBlocks;
        bounds.heldBlocksBytes = c.heldBlocksBytes;
        std::string expected;
        const auto received = [&] { return support::waitUntil([&] { return pipe.received() == expected; }); };
        {
            StdoutWriter writer(pipe.writeEnd(), bounds);
            Producer out{writer};
            // What the reader received may still be on its way out of the
            // queue: the backlog comes down to the blocks held back.
            const auto heldOnly = [&](size_t items) {
                return support::waitUntil([&] { return writer.backlog().items == items; });
            };
            out.line("1a\n");
            writer.expectBlock(1); // never comes in time
            out.line("2a\n");
            out.block(2, false, "block 2a");
            out.line("1b\n");
            writer.expectBlock(1);
            out.line("2b\n");
            out.block(2, false, "block 2b");
            expected = "1a\n2a\n1b\n2b\n";
            EXPECT_TRUE(received()) << pipe.received();
            EXPECT_TRUE(heldOnly(2)) << writer.backlog().items;
            EXPECT_EQ(log.matching("never came").size(), 0u) << log.text();

            // The third block held back reaches the bound: 1a is given up.
            out.line("3\n");
            out.block(3, false, "block 3");
            expected += "3\n" + kEmptyBlock + raw("block 2a");
            EXPECT_TRUE(received()) << pipe.received();
            EXPECT_EQ(log.matching("Standard output: the raw block of a ListenAudioChunk line of call 1 never came "
                                   "(awaited for ")
                          .size(),
                      1u)
                << log.text();
            EXPECT_EQ(log.matching("; an empty block takes its place, and the 1 raw blocks held back behind it "
                                   "are written")
                          .size(),
                      1u)
                << log.text();
            EXPECT_TRUE(heldOnly(2)) << "2b and 3 wait for 1b: " << writer.backlog().items;

            // 1a's block comes late: dropped; then 1b's takes 1b's place.
            out.block(1, true, "block 1a");
            EXPECT_EQ(log.matching("Standard output: the raw block of a ListenAudioChunk line of call 1 came after an "
                                   "empty block had taken its place; it is dropped")
                          .size(),
                      1u)
                << log.text();
            EXPECT_TRUE(heldOnly(2)) << writer.backlog().items;
            out.block(1, true, "block 1b");
            expected += raw("block 1b") + raw("block 2b") + raw("block 3");
            EXPECT_TRUE(received()) << pipe.received();
            EXPECT_TRUE(writer.waitDrained(std::chrono::steady_clock::now() + 20s));

            // The writer goes on as before.
            out.line("4\n");
            out.block(4, false, "block 4");
            out.line("5\n");
            writer.expectBlock(5);
            out.line("6\n");
            writer.expectBlock(6);
            out.line("7\n");
            out.block(7, false, "block 7");
            out.line("8\n");
            writer.expectBlock(8);
            expected += "4\n" + raw("block 4") + "5\n6\n7\n8\n";
            EXPECT_TRUE(received()) << pipe.received();
            EXPECT_FALSE(writer.waitDrained(std::chrono::steady_clock::now() + 10ms));

            // The end of the run: 5 and 6 hold 7 back and are given up; 8
            // holds nothing back and is still awaited.
            writer.giveUpAwaitedBlocks();
            expected += kEmptyBlock + kEmptyBlock + raw("block 7");
            EXPECT_TRUE(writer.waitDrained(std::chrono::steady_clock::now() + 20s));
            EXPECT_EQ(log.matching("never came").size(), 3u) << log.text();
            out.block(8, true, "block 8");
            expected += raw("block 8");
            EXPECT_TRUE(received()) << pipe.received();
        }
        pipe.closeWriteEnd();
        EXPECT_TRUE(received()) << pipe.received();
    }
}

TEST(StdoutWriter, ClosedReaderLosesEachItemCountedWithOneLogLine)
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
        EXPECT_EQ(writer.lost(), 3u);
    }
    std::signal(SIGPIPE, old);
    ::close(fds[1]);
    EXPECT_EQ(log.matching("Couldn't write to STDOUT : Broken pipe").size(), 1u);
}

} // namespace
