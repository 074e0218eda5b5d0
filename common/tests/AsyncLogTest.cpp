// Asynchronous log output: the background thread, its queue, the handler's
// flush cycle, the file handler and the logger's part in it.
#include "Log/AsyncFileHandler.h"
#include "Log/AsyncHandler.h"
#include "Log/AsyncThread.h"
#include "Log/Log.h"
#include "Log/Logger.h"
#include "support/LogCapture.h"
#include "support/LoggerFixture.h"
#include "support/TestSupport.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using support::brief;
using support::waitUntil;

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

// What the recording handlers saw, in the order the writes happened.
struct Journal
{
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> blocks; // handler number, block
    std::vector<int> reopens;

    size_t blockCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return blocks.size();
    }
};

// A gate that a recording handler's write can wait at.
class Gate
{
public:
    ~Gate() { open(); }
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cond.notify_all();
    }
    // Called by the writer: notes that it arrived and waits for open().
    void pass()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_arrived = true;
        m_cond.notify_all();
        m_cond.wait(lock, [this] { return m_open; });
    }
    bool waitArrived()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, 20s, [this] { return m_arrived; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_open = false;
    bool m_arrived = false;
};

class RecordingHandler : public Log::AsyncHandler
{
public:
    RecordingHandler(int number, std::mutex& mutex, Log::AsyncThread& thread, Journal& journal, Gate* gate = nullptr)
        : AsyncHandler("rec", mutex, thread), m_number(number), m_journal(journal), m_gate(gate)
    {
        setMask(~0u);
    }
    ~RecordingHandler() override { finish(); }

protected:
    void writeBlock(const std::string& block) override
    {
        if (m_gate)
            std::exchange(m_gate, nullptr)->pass(); // only the first write waits
        std::lock_guard<std::mutex> lock(m_journal.mutex);
        m_journal.blocks.emplace_back(m_number, block);
    }
    void reopenFile() override
    {
        std::lock_guard<std::mutex> lock(m_journal.mutex);
        m_journal.reopens.push_back(m_number);
    }

private:
    const int m_number;
    Journal& m_journal;
    Gate* m_gate;
};

// A background thread with a mutex of its own standing in for the logger's.
class AsyncLog : public support::LoggerFixture
{
protected:
    void TearDown() override
    {
        m_thread.stop();
        LoggerFixture::TearDown();
    }
    // Logs one line to the handler the way the logger does: under the mutex.
    void put(Log::Handler& handler, const std::string& text, uint32_t level = Log::INF)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        handler.write(level, "src/Unit.cpp", 7, Utils::EString(text));
    }
    void reopen(Log::Handler& handler)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        handler.reopen();
    }

    std::mutex m_mutex;
    Log::AsyncThread m_thread{m_mutex};
    Journal m_journal;
};

std::vector<std::string> briefLines(const std::string& block)
{
    std::vector<std::string> out;
    for (const std::string& line : splitLines(block))
        out.push_back(brief(line));
    return out;
}

TEST_F(AsyncLog, LinesLoggedWhileABlockIsWrittenFormTheNextBlockInOrder)
{
    Gate gate;
    RecordingHandler handler(1, m_mutex, m_thread, m_journal, &gate);
    m_thread.start();

    put(handler, "first");
    ASSERT_TRUE(gate.waitArrived());
    // The thread is inside the write of "first": these lines queue the
    // handler again and wait in memory.
    put(handler, "second");
    put(handler, "third");
    put(handler, "fourth");
    EXPECT_EQ(m_journal.blockCount(), 0u);
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return m_journal.blockCount() == 2; }));

    std::lock_guard<std::mutex> lock(m_journal.mutex);
    EXPECT_EQ(briefLines(m_journal.blocks[0].second), std::vector<std::string>{"INF Unit.cpp:7 first"});
    EXPECT_EQ(briefLines(m_journal.blocks[1].second),
              (std::vector<std::string>{"INF Unit.cpp:7 second", "INF Unit.cpp:7 third", "INF Unit.cpp:7 fourth"}));
}

// The ring is wrapped (its read position is past its start) when it fills
// and grows twice; stopping then writes every queued block, in queue order,
// before the thread ends, and the thread's own lines reach the logger.
TEST_F(AsyncLog, QueueKeepsOrderWhileGrowingAndStopWritesEverything)
{
    support::StringHandler logged(Log::INF);
    add(logged);
    m_thread.start();

    std::vector<std::unique_ptr<RecordingHandler>> first;
    for (int i = 0; i < 100; ++i) {
        first.push_back(std::make_unique<RecordingHandler>(i, m_mutex, m_thread, m_journal));
        put(*first.back(), "round one");
    }
    ASSERT_TRUE(waitUntil([&] { return m_journal.blockCount() == 100; }));

    Gate gate;
    RecordingHandler blocker(1000, m_mutex, m_thread, m_journal, &gate);
    put(blocker, "blocker");
    ASSERT_TRUE(gate.waitArrived());
    std::vector<std::unique_ptr<RecordingHandler>> second;
    for (int i = 0; i < 199; ++i) { // fills the 128 slots, then grows to 256
        second.push_back(std::make_unique<RecordingHandler>(2000 + i, m_mutex, m_thread, m_journal));
        put(*second.back(), "round two " + std::to_string(i));
    }
    std::thread stopper([&] { m_thread.stop(); });
    gate.open();
    stopper.join(); // returns only once the thread has ended

    std::lock_guard<std::mutex> lock(m_journal.mutex);
    ASSERT_EQ(m_journal.blocks.size(), 300u);
    EXPECT_EQ(m_journal.blocks[100].first, 1000);
    for (int i = 0; i < 199; ++i) {
        EXPECT_EQ(m_journal.blocks[101 + i].first, 2000 + i);
        EXPECT_EQ(briefLines(m_journal.blocks[101 + i].second),
                  std::vector<std::string>{"INF Unit.cpp:7 round two " + std::to_string(i)});
    }

    std::vector<std::string> own;
    for (const std::string& line : logged.lines())
        if (line.find("[    ALOG] [INF] [AsyncThread") != std::string::npos)
            own.push_back(line.substr(line.rfind("] ") + 2));
    EXPECT_EQ(own, (std::vector<std::string>{"Started", "Flush async logs ...", "Stop .."}));
}

// A handler that goes away while queued or while its block is being written
// must not be touched by the thread afterwards (AddressSanitizer watches),
// and what it had pending is still written.
TEST_F(AsyncLog, HandlerDestroyedWhileQueuedOrWritingIsLeftAlone)
{
    Gate gate;
    auto writing = std::make_unique<RecordingHandler>(1, m_mutex, m_thread, m_journal, &gate);
    auto queued = std::make_unique<RecordingHandler>(2, m_mutex, m_thread, m_journal);
    auto after = std::make_unique<RecordingHandler>(3, m_mutex, m_thread, m_journal);
    m_thread.start();

    put(*writing, "being written");
    ASSERT_TRUE(gate.waitArrived());
    put(*queued, "still queued");
    put(*after, "behind it");
    queued.reset(); // written at once by the destructor, then unqueued
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] { // waits for the write
        writing.reset();
        destroyed = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(destroyed) << "destroyed during its write";
    gate.open();
    destroyer.join();
    ASSERT_TRUE(waitUntil([&] { return m_journal.blockCount() == 3; }));

    std::lock_guard<std::mutex> lock(m_journal.mutex);
    std::vector<int> order;
    for (const auto& [number, block] : m_journal.blocks)
        order.push_back(number);
    EXPECT_EQ(order, (std::vector<int>{2, 1, 3}));
}

TEST_F(AsyncLog, ReopenWritesPendingTextToTheOldFileFirst)
{
    support::TempDir dir;
    const std::string path = dir.path("robot.log");
    Gate gate;
    RecordingHandler blocker(1, m_mutex, m_thread, m_journal, &gate);
    Log::AsyncFileHandler file(m_mutex, m_thread, "main");
    EXPECT_EQ(file.name(), "AFILE: main");
    file.open(path.c_str(), true);
    m_thread.start();

    put(file, "into the file");
    ASSERT_TRUE(waitUntil([&] { return readFile(path).find("into the file") != std::string::npos; }));
    // Hold the thread while the file is rotated, so that the next line is
    // still pending when the reopen is asked for.
    put(blocker, "hold");
    ASSERT_TRUE(gate.waitArrived());
    put(file, "before rotation");
    std::filesystem::rename(path, path + ".1");
    reopen(file);
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(path); }));
    put(file, "after rotation");
    ASSERT_TRUE(waitUntil([&] { return readFile(path).find("after rotation") != std::string::npos; }));

    EXPECT_EQ(briefLines(readFile(path + ".1")),
              (std::vector<std::string>{"INF Unit.cpp:7 into the file", "INF Unit.cpp:7 before rotation"}));
    EXPECT_EQ(briefLines(readFile(path)), std::vector<std::string>{"INF Unit.cpp:7 after rotation"});
}

TEST_F(AsyncLog, FileThatCannotBeOpenedIsReported)
{
    Log::AsyncFileHandler file(m_mutex, m_thread, nullptr);
    EXPECT_EQ(file.name(), "AFILE: ");
    EXPECT_EQ(support::raisedText([&] { file.open("/nonexistent-dir/x.log", false); }),
              "Can't open log file '/nonexistent-dir/x.log'");
}

// The slow write: the file is a FIFO whose reader waits until the pipe is
// full (so the writer is blocked in the middle of its block) and then some
// more before it reads. The report comes back through the logger and is
// written to the same file with the next block.
class AsyncLogSlowWrite : public support::LoggerFixture
{
};

TEST_F(AsyncLogSlowWrite, SlowBlockIsReportedInTheSameFile)
{
    support::TempDir dir;
    const std::string fifo = dir.path("slow.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    constexpr auto kLimit = 50ms;
    constexpr auto kReaderPause = 200ms;

    std::string received;
    int readFd = -1;
    std::thread reader([&] {
        readFd = ::open(fifo.c_str(), O_RDONLY); // waits for the writer
        if (readFd < 0)
            return;
        const int capacity = ::fcntl(readFd, F_GETPIPE_SZ);
        int available = 0;
        waitUntil([&] { return ::ioctl(readFd, FIONREAD, &available) == 0 && available >= capacity; });
        std::this_thread::sleep_for(kReaderPause);
        char buf[65536];
        waitUntil([&] {
            const ssize_t n = ::read(readFd, buf, sizeof buf);
            if (n > 0)
                received.append(buf, static_cast<size_t>(n));
            return received.find("msec to log file\n") != std::string::npos;
        });
    });

    Log::AsyncFileHandler* file = m_logger->createAsyncFileHandler("slow");
    file->open(fifo.c_str(), false); // returns once the reader has opened
    file->setMask(Log::PNC);
    file->setSlowWriteLimit(static_cast<uint32_t>(kLimit.count()));
    Log::Logger::addHandler(file);

    const std::string big(300000, 'x'); // far more than a pipe holds
    const int logLine = __LINE__ + 1;
    LOG(Log::PNC, "%s", big.c_str());
    reader.join();
    Log::Logger::removeHandler(file);
    delete file; // before the reader closes: writes into a closed FIFO would raise SIGPIPE
    if (readFd >= 0)
        ::close(readFd);

    const std::vector<std::string> lines = splitLines(received);
    ASSERT_EQ(lines.size(), 2u) << received.substr(0, 200);
    EXPECT_TRUE(brief(lines[0]) == "PNC AsyncLogTes:" + std::to_string(logLine) + " " + big)
        << lines[0].substr(0, 100);
    std::smatch m;
    const std::string report = brief(lines[1]);
    ASSERT_TRUE(std::regex_match(report, m, std::regex(R"(PNC AsyncFileHan:\d+ Write (\d+) bytes in (\d+) msec to log file)")))
        << report;
    EXPECT_EQ(std::stoul(m[1]), lines[0].size() + 1);
    EXPECT_GE(std::stol(m[2]), kReaderPause.count());
    EXPECT_NE(lines[1].find("[    ALOG] [PNC]"), std::string::npos) << lines[1];
}

// Shutdown stops the thread after it has written everything queued; the
// lines of the ending thread find no logger any more. Runs in a child
// process, since shutdown ends logging for good.
int shutdownChild(const std::string& path)
{
    Log::Logger* logger = Log::Logger::instance();
    Log::AsyncFileHandler* file = logger->createAsyncFileHandler(nullptr);
    file->open(path.c_str(), true);
    file->setMask(Log::INF | Log::PNC);
    Log::Logger::addHandler(file);
    for (int i = 0; i < 500; ++i)
        LOG(Log::INF, "line %d", i);
    Log::Logger::shutdown();

    std::vector<std::string> lines = splitLines(readFile(path));
    int failures = 0;
    int next = 0;
    for (const std::string& line : lines) {
        const std::string text = brief(line);
        if (text.find(" AsyncThread:") != std::string::npos)
            continue;
        if (text.find(" line " + std::to_string(next)) == std::string::npos || text.rfind("INF AsyncLogTes:", 0) != 0) {
            std::fprintf(stderr, "unexpected line %s\n", line.c_str());
            ++failures;
        }
        ++next;
    }
    if (next != 500) {
        std::fprintf(stderr, "%d lines written\n", next);
        ++failures;
    }
    const std::string all = readFile(path);
    if (all.find("] Started\n") == std::string::npos || all.find("Stop ..") != std::string::npos) {
        std::fprintf(stderr, "thread lines wrong:\n%s\n", all.c_str());
        ++failures;
    }
    return failures;
}

TEST(AsyncLogShutdown, WritesEverythingQueued)
{
    support::TempDir dir;
    const std::string path = dir.path("final.log");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(shutdownChild(path)), testing::ExitedWithCode(0), "");
}

} // namespace
