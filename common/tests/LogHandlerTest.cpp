// Log handlers: ids, console stream choice, file handler writing and reopen.
#include "Log/ConsoleHandler.h"
#include "Log/FileHandler.h"
#include "Log/Log.h"
#include "Log/Logger.h"
#include "support/LogCapture.h"
#include "support/LoggerFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, so it shows up as a failed comparison in the
// caller.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Drops the time stamp and thread field, which differ from run to run, so the rest can be compared
// exactly.
std::string bodyOf(const std::string& line)
{
    return support::afterThread(line);
}

TEST(LogHandler, IdsAreNeverReused)
{
    int32_t firstId = 0;
    int32_t secondId = 0;
    {
        // Both handlers are gone at the end of this block, so the next id shows that a freed one
        // is not handed out again. The ids must follow each other directly, so no other handler
        // may be made in between.
        support::StringHandler first(0);
        support::StringHandler second(0);
        firstId = first.id();
        secondId = second.id();
    }
    EXPECT_GT(firstId, 0);
    EXPECT_EQ(secondId, firstId + 1);
    Log::FileHandler third(nullptr, false);
    EXPECT_EQ(third.id(), secondId + 1);
    // A null name leaves nothing after the prefix.
    EXPECT_EQ(third.name(), "FILE: ");
    EXPECT_EQ(third.mask(), 0u);
    EXPECT_EQ(Log::FileHandler("errors", false).name(), "FILE: errors");
}

TEST(LogHandler, ConsoleStreamChosenByExactName)
{
    struct Case
    {
        const char* name;
        bool toStderr;
    };
    const Case cases[] = {{"stderr", true}, {"stdout", false}, {"STDERR", false}, {"", false}, {"stderr ", false}};
    for (const Case& c : cases) {
        Log::ConsoleHandler handler(c.name);
        // Both streams are captured, so the test also sees a line that reaches the wrong one or
        // both.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        handler.write(Log::INF, "c.cpp", 1, "console line");
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string& hit = c.toStderr ? err : out;
        const std::string& miss = c.toStderr ? out : err;
        EXPECT_EQ(bodyOf(hit), "INF] [c.cpp        :1] console line\n") << '"' << c.name << '"';
        EXPECT_EQ(miss, "") << '"' << c.name << '"';
    }
}

// Standard error is unbuffered: a line must reach it in one write call, or
// it costs a system call per field and may interleave with other writers. A
// packet socket in place of the descriptor keeps each write call apart.
TEST(LogHandler, ConsoleWritesEachLineInOneCall)
{
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets), 0);
    // Kept to restore standard error afterwards. Until then any other output to it would arrive as
    // an extra packet and upset the count.
    const int saved = ::dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    ::dup2(sockets[0], STDERR_FILENO);
    // A long line, an empty one and one with a line feed inside are the cases where buffering
    // could split the output.
    const std::string messages[] = {"short", std::string(20000, 'x'), "", "with\nline feed"};
    {
        Log::ConsoleHandler handler("stderr");
        for (const std::string& message : messages)
            handler.write(Log::INF, "c.cpp", 7, message);
    }
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(sockets[0]);
    std::vector<std::string> writes;
    // Larger than the longest line, because recv() drops the part of a packet that does not fit.
    std::string packet(65536, '\0');
    // Reading starts only after all writes, so the socket has to hold every line. MSG_DONTWAIT
    // makes the loop end instead of blocking once the queue is empty.
    for (ssize_t n; (n = ::recv(sockets[1], packet.data(), packet.size(), MSG_DONTWAIT)) > 0;)
        writes.push_back(packet.substr(0, static_cast<size_t>(n)));
    ::close(sockets[1]);
    // Stops here on a mismatch, since the loop below uses the same index for both lists.
    ASSERT_EQ(writes.size(), std::size(messages));
    for (size_t i = 0; i < writes.size(); ++i)
        EXPECT_EQ(bodyOf(writes[i]), "INF] [c.cpp        :7] " + messages[i] + "\n") << i;
}

class FileHandlerTest : public support::LoggerFixture
{
protected:
    // Members are initialised in the order they are declared, and each path is built from the one
    // before it, so this order must stay.
    support::TempDir m_temp;
    const fs::path m_dir{m_temp.path()};
    const fs::path m_path{m_dir / "test.log"};
};

TEST_F(FileHandlerTest, OpenFailureRaisesAndLeavesClosed)
{
    const std::string path = (m_dir / "no-such-dir" / "x.log").string();
    Log::FileHandler handler(nullptr, true);
    // The error must carry the full path, so a reader of the message can tell which file failed.
    EXPECT_EQ(support::raisedText([&] { handler.open(path.c_str(), Log::INF, false); }),
              "Can't open log file '" + path + "'");
    EXPECT_FALSE(handler.isOpen());
    handler.write(Log::INF, "f.cpp", 1, "nowhere"); // quietly lost
}

TEST_F(FileHandlerTest, TruncateOrAppend)
{
    for (const bool truncate : {false, true}) {
        // The temporary stream closes at the end of the statement, so the old line is on disk
        // before the handler opens the file.
        std::ofstream(m_path) << "old\n";
        {
            Log::FileHandler handler(nullptr, true);
            handler.open(m_path.c_str(), Log::INF, truncate);
            EXPECT_EQ(handler.mask(), uint32_t(Log::INF));
            handler.write(Log::INF, "f.cpp", 2, "new");
        }
        // The content is checked in two parts: the old line is kept or gone, and exactly one new
        // line follows.
        const std::string content = readFile(m_path);
        const std::string expectedStart = truncate ? "" : "old\n";
        EXPECT_EQ(content.substr(0, expectedStart.size()), expectedStart) << truncate;
        EXPECT_EQ(bodyOf(content.substr(expectedStart.size())), "INF] [f.cpp        :2] new\n") << truncate;
    }
}

TEST_F(FileHandlerTest, FlushEachLine)
{
    for (const bool flush : {false, true}) {
        // Removed so that the size measured below cannot come from the round before.
        fs::remove(m_path);
        {
            Log::FileHandler handler(nullptr, flush);
            handler.open(m_path.c_str(), Log::INF, true);
            handler.write(Log::INF, "f.cpp", 1, "line");
            // Without flushing, the short line is still in the stream's buffer and the file is
            // empty until the handler is destroyed.
            EXPECT_EQ(fs::file_size(m_path) > 0, flush);
        }
        EXPECT_EQ(bodyOf(readFile(m_path)), "INF] [f.cpp        :1] line\n"); // closing writes it out
    }
}

TEST_F(FileHandlerTest, ReopenAfterRotation)
{
    auto* handler = new Log::FileHandler("rotating", true);
    std::unique_ptr<Log::FileHandler> owner(handler);
    handler->open(m_path.c_str(), Log::INF, false);
    add(*handler);

    LOG(Log::INF, "one");
    // Renaming does not affect an open descriptor, so the handler goes on writing to the same file
    // under its new name.
    fs::rename(m_path, m_dir / "test.log.1");
    LOG(Log::INF, "two"); // still into the moved file
    // Opens the original path again, which creates a new file there because the old one was moved.
    m_logger->reopenAll();
    LOG(Log::INF, "three");

    const std::string moved = readFile(m_dir / "test.log.1");
    EXPECT_NE(moved.find("] one\n"), std::string::npos);
    EXPECT_NE(moved.find("] two\n"), std::string::npos);
    EXPECT_EQ(moved.find("three"), std::string::npos);
    const std::string fresh = readFile(m_path);
    EXPECT_NE(fresh.find("] three\n"), std::string::npos);
    EXPECT_EQ(fresh.find("two"), std::string::npos);
}

TEST_F(FileHandlerTest, FailedReopenLosesLinesUntilTheNextOne)
{
    const fs::path sub = m_dir / "sub";
    fs::create_directory(sub);
    const fs::path path = sub / "a.log";
    // Flushing each line lets the test read the file at the end while the handler still has it
    // open.
    Log::FileHandler handler(nullptr, true);
    handler.open(path.c_str(), Log::INF, false);

    fs::remove_all(sub);
    handler.reopen(); // the directory is gone: the file stays closed, nothing thrown
    EXPECT_FALSE(handler.isOpen());
    handler.write(Log::INF, "f.cpp", 1, "lost");

    fs::create_directory(sub);
    // The handler remembers its path from open(), so a later reopen() is enough to recover.
    handler.reopen();
    EXPECT_TRUE(handler.isOpen());
    handler.write(Log::INF, "f.cpp", 2, "back");
    // The exact comparison also shows that the line written while closed was dropped, not held
    // back and written later.
    EXPECT_EQ(bodyOf(readFile(path)), "INF] [f.cpp        :2] back\n");
}

} // namespace
