#include "Utils/functions.h"
#include "support/LogCapture.h"
#include "support/LoggerFixture.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <limits>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> values)
{
    std::vector<uint8_t> v;
    for (int x : values)
        v.push_back(uint8_t(x));
    return v;
}

TEST(FloatText, TruncatedDecimals)
{
    struct Case {
        float value;
        int maxDecimals;
        const char* expected;
    };
    const Case cases[] = {
        {2.0f, 0, "2.0"},
        {0.25f, 0, "0.25"},
        {-1.5f, 0, "-1.5"},
        {0.333f, 2, "0.33"},
        {3.75f, 1, "3.7"}, // truncated, not rounded
        {0.0f, 1, "0.0"},
        {-0.0f, 0, "0.0"},
        {0.1f, 0, "0.1"}, // 0.1f x 10 rounds to exactly 1 in single precision
        {123456.5f, 0, "123456.5"},
        {16777216.0f, 0, "16777216.0"},
        {1e19f, 0, "9999999980506447872.0"},
        {3e20f, 0, "300000006012263202816.0"}, // beyond 64 bits: the exact value
        {std::numeric_limits<float>::quiet_NaN(), 0, "0.0"},
        {std::numeric_limits<float>::infinity(), 0, "inf"},
        {-std::numeric_limits<float>::infinity(), 0, "-inf"},
    };
    for (const Case& c : cases) {
        std::string out = "v=";
        Utils::appendFloat(out, c.maxDecimals, c.value);
        EXPECT_EQ(out, std::string("v=") + c.expected) << c.expected;
    }
    // Without a limit the digits run until the binary fraction is used up.
    std::string tiny;
    Utils::appendFloat(tiny, 0, std::numeric_limits<float>::denorm_min());
    EXPECT_EQ(tiny.rfind("0.", 0), 0u);
    EXPECT_LT(tiny.size(), 200u);
}

TEST(Hex2Bin, ShortInputs)
{
    struct Case {
        const char* text;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {"A0ff", bytes({0xA0, 0xFF})},
        {"abc", bytes({0xAB})}, // the odd last character stays unconverted
        {"7", {}},
        {"", {}},
        {"0123456789abcdefABCDEF", bytes({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF})},
    };
    for (const Case& c : cases) {
        uint8_t out[32];
        std::memset(out, 0x5A, sizeof out);
        ASSERT_EQ(Utils::hex2bin(c.text, out), c.expected.size()) << c.text;
        EXPECT_EQ(std::vector<uint8_t>(out, out + c.expected.size()), c.expected) << c.text;
        EXPECT_EQ(out[c.expected.size()], 0x5A) << c.text << ": wrote past the result";
    }
}

// Lengths around the 16-byte blocks, both into a separate buffer and in place.
TEST(Hex2Bin, BlocksAndInPlaceAgreeWithPairs)
{
    static const char kDigits[] = "0123456789abcdefABCDEF";
    for (size_t length : {31u, 32u, 33u, 34u, 63u, 64u, 65u, 96u, 130u}) {
        std::string text;
        std::vector<uint8_t> expected;
        for (size_t i = 0; i < length; ++i)
            text += kDigits[(i * 7 + length) % 22];
        for (size_t i = 0; i + 1 < length; i += 2)
            expected.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));

        std::vector<uint8_t> out(length, 0x5A);
        ASSERT_EQ(Utils::hex2bin(text.data(), length, out.data()), expected.size());
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + long(expected.size())), expected) << length;
        EXPECT_EQ(out[expected.size()], 0x5A) << length;

        std::string inPlace = text;
        auto* self = reinterpret_cast<uint8_t*>(inPlace.data());
        ASSERT_EQ(Utils::hex2bin(inPlace.data(), length, self), expected.size());
        EXPECT_EQ(std::vector<uint8_t>(self, self + expected.size()), expected) << "in place " << length;
    }
}

// A pair that is not two hexadecimal digits ends the conversion: the count
// says how far the text was hexadecimal, and nothing is written past it,
// short or long (the 16-byte blocks), in place or not.
TEST(Hex2Bin, StopsAtTheFirstPairThatIsNotHex)
{
    const std::string good32 = "0123456789abcdefABCDEF0123456789";
    struct Case {
        std::string text;
        size_t converted;
    };
    const Case cases[] = {
        {"zz", 0},
        {"0g", 0},
        {"g0", 0},
        {"A0ZZ", 1},
        {"-1", 0},
        {"A0 f", 1},
        {std::string("A0\0f", 4), 1},
        {"A0\xC3\xA9", 1},
        {good32.substr(0, 14) + "ZZ" + good32.substr(16), 7},          // one 16-byte block
        {good32 + good32.substr(0, 20) + "x" + good32.substr(21), 26}, // in the second block
        {good32 + good32 + "0", 32},                                   // all good, odd: logged, not short
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<uint8_t> out(c.text.size() + 1, 0x5A);
        ASSERT_EQ(Utils::hex2bin(c.text.data(), c.text.size(), out.data()), c.converted);
        for (size_t i = 0; i < c.converted; ++i)
            EXPECT_EQ(out[i], uint8_t(std::stoul(c.text.substr(2 * i, 2), nullptr, 16))) << i;
        EXPECT_EQ(out[c.converted], 0x5A) << "wrote past the hexadecimal part";

        std::string inPlace = c.text;
        auto* self = reinterpret_cast<uint8_t*>(inPlace.data());
        ASSERT_EQ(Utils::hex2bin(inPlace.data(), inPlace.size(), self), c.converted);
        EXPECT_EQ(std::vector<uint8_t>(self, self + c.converted),
                  std::vector<uint8_t>(out.begin(), out.begin() + long(c.converted)));
    }
}

TEST(Ipv4, TextToAddress)
{
    struct Case {
        std::string text;
        size_t length;
        uint32_t expected;
    };
    const Case cases[] = {
        {"10.1.2.3", 8, 0x0A010203},
        {"10.1", 4, 0x0A010000},
        {"10.1.2.3", 4, 0x0A010000}, // stops at the length
        {"1.2x.3.4", 8, 0x01020000},
        {"1.256.0.1", 9, 0x02000001}, // 256 carries into the first byte
        {"255.255.255.255", 15, 0xFFFFFFFF},
        {"1.2.3.4.5", 9, 0x01020304},
        {"1..4", 4, 0x01000400},
        {" 1.2.3.4", 8, 0},
        {"", 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utils::textToIpv4(c.text.data(), c.length), c.expected) << c.text << "/" << c.length;
    EXPECT_EQ(Utils::textToIpv4("192.168.0.1"), 0xC0A80001u);
}

TEST(Ipv4, AddressToText)
{
    char buffer[16];
    EXPECT_STREQ(Utils::ipv4ToText(buffer, sizeof buffer, 0xC0A80001), "192.168.0.1");
    EXPECT_STREQ(Utils::ipv4ToText(buffer, sizeof buffer, 0xFFFFFFFF), "255.255.255.255");
    EXPECT_STREQ(Utils::ipv4ToText(buffer, sizeof buffer, 0), "0.0.0.0");
    EXPECT_STREQ(Utils::ipv4ToText(buffer, 6, 0xC0A80001), "192.1"); // cut to the buffer
}

TEST(Ipv6, CanonicalText)
{
    struct Case {
        std::vector<unsigned> groups;
        const char* expected;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, "::"},
        {{0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
        {{0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}, "2001:db8::1"},
        {{1, 0, 0, 0, 0, 0, 0, 0}, "1::"},
        {{1, 0, 2, 3, 4, 5, 6, 7}, "1:0:2:3:4:5:6:7"},          // a lone zero group stays
        {{1, 0, 0, 2, 0, 0, 3, 4}, "1::2:0:0:3:4"},             // first of equal runs
        {{1, 0, 0, 2, 0, 0, 0, 3}, "1:0:0:2::3"},               // the longer run wins
        {{0, 0, 0, 0, 0, 0xffff, 0xc0a8, 1}, "::ffff:c0a8:1"},
        {{0xfe80, 0, 0, 0, 0x0202, 0xb3ff, 0xfe1e, 0x8329}, "fe80::202:b3ff:fe1e:8329"},
        {{0xABCD, 0x10, 0x100, 0x1000, 0xffff, 0xffff, 0xffff, 0xffff},
         "abcd:10:100:1000:ffff:ffff:ffff:ffff"}, // the longest text
    };
    for (const Case& c : cases) {
        uint8_t address[16];
        for (int i = 0; i < 8; ++i) {
            address[2 * i] = uint8_t(c.groups[size_t(i)] >> 8);
            address[2 * i + 1] = uint8_t(c.groups[size_t(i)]);
        }
        char buffer[Utils::kIpv6TextSize];
        // Standard output carries only events: the zero-run search stays off it.
        testing::internal::CaptureStdout();
        EXPECT_STREQ(Utils::ipv6ToText(buffer, address), c.expected);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}

TEST(Paths, SlashHelpers)
{
    struct Case {
        const char* in;
        const char* stripped;
        const char* withSlash;
        const char* withPart;
    };
    const Case cases[] = {
        {"dir", "dir", "dir/", "dir/x"},
        {"dir/", "dir", "dir/", "dir/x"},
        {"a/b///", "a/b", "a/b///", "a/b///x"},
        {"///", "", "///", "///x"},
        {"", "", "", "x"},
    };
    for (const Case& c : cases) {
        std::string s = c.in;
        EXPECT_EQ(Utils::stripTrailingSlashes(s), std::strlen(c.stripped)) << c.in;
        EXPECT_EQ(s, c.stripped);
        s = c.in;
        Utils::addTrailingSlash(s);
        EXPECT_EQ(s, c.withSlash);
        s = c.in;
        Utils::appendPathPart(s, "x");
        EXPECT_EQ(s, c.withPart);
    }
}

class Files : public ::testing::Test
{
protected:
    std::string path(const char* name) const { return m_dir.path(name); }

    // Runs work on a thread of its own. An open that waits on the FIFO is
    // let go by its other end, so that the fault shows as a failure rather
    // than a hang.
    template <class Work>
    auto withoutWaiting(const std::string& fifo, Work work)
    {
        auto outcome = std::async(std::launch::async, std::move(work));
        while (outcome.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "an open waited";
            for (const int mode : {O_WRONLY, O_RDONLY}) {
                const int end = open(fifo.c_str(), mode | O_NONBLOCK);
                if (end >= 0)
                    close(end);
            }
        }
        return outcome.get();
    }

    support::TempDir m_dir;
};

TEST_F(Files, SizeRenameRemove)
{
    const std::string a = path("a");
    const std::string b = path("b");
    const int fd = Utils::openFd(a.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Utils::writeFull(fd, "hello", 5), 5);
    close(fd);
    EXPECT_EQ(Utils::fileSize(a.c_str()), 5);

    EXPECT_EQ(Utils::renameFile(b.c_str(), a.c_str()), 0); // the new path comes first
    EXPECT_EQ(Utils::fileSize(a.c_str()), 0);                 // missing: 0
    EXPECT_EQ(Utils::fileSize(b.c_str()), 5);
    EXPECT_EQ(Utils::removeFile(b.c_str()), 0);
    EXPECT_EQ(Utils::removeFile(b.c_str()), -1);
    EXPECT_EQ(Utils::openFile(b.c_str(), "rb"), nullptr);
}

// Offsets past 4 GiB survive seek, tell and the size (a sparse file).
TEST_F(Files, LargeOffsets)
{
    const std::string sparse = path("sparse");
    const int64_t far = (int64_t(5) << 30) + 3;
    FILE* file = Utils::openFile(sparse.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(Utils::seekFile(file, far, SEEK_SET), 0);
    EXPECT_EQ(Utils::tellFile(file), far);
    fputc('x', file);
    fclose(file);
    EXPECT_EQ(Utils::fileSize(sparse.c_str()), far + 1);
}

// Only regular files are opened, and nothing waits: a FIFO without a writer,
// a directory and a device are refused at once with the reason, and so is
// their size (0, not a wait for a writer, nor a directory's "end" of
// 2^63 - 1).
TEST_F(Files, OnlyRegularFilesAreOpenedAndNothingWaits)
{
    const std::string regular = path("r");
    const int fd = Utils::openFd(regular.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Utils::writeFull(fd, "abc", 3), 3);
    close(fd);
    const std::string fifo = path("f");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case
    {
        std::string path;
        int error;
        std::string why;
    };
    const Case cases[] = {
        {fifo, 0, "not a regular file (a FIFO)"},
        {m_dir.path(), 0, "not a regular file (a directory)"},
        {"/dev/null", 0, "not a regular file (a character device)"},
        {path("missing"), ENOENT, "No such file or directory"},
    };
    const std::vector<std::string> got = withoutWaiting(fifo, [&] {
        std::vector<std::string> got;
        for (const Case& c : cases) {
            std::string why;
            errno = EBADF;
            FILE* file = Utils::openRegularFile(c.path.c_str(), &why);
            const int error = errno;
            got.push_back(std::to_string(file != nullptr) + " " + std::to_string(error) + " " + why + " " +
                          std::to_string(Utils::fileSize(c.path.c_str())));
            if (file)
                std::fclose(file);
        }
        return got;
    });
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], "0 " + std::to_string(cases[i].error) + " " + cases[i].why + " 0") << cases[i].path;

    std::string why = "untouched";
    FILE* file = Utils::openRegularFile(regular.c_str(), &why);
    ASSERT_NE(file, nullptr);
    char text[8] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text, file), 3u);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(fcntl(fileno(file), F_GETFL) & O_NONBLOCK, 0);
    std::fclose(file);
    EXPECT_EQ(why, "untouched");
    EXPECT_EQ(Utils::fileSize(regular.c_str()), 3);
}

// Files are written only where a regular file or nothing is: a FIFO without
// a reader, a directory and a device are refused at once with the reason,
// and nothing is made in their place; a missing file is made, a regular one
// emptied, and the descriptor blocks as usual.
TEST_F(Files, OnlyRegularFilesAreCreatedAndNothingWaits)
{
    const std::string fifo = path("f");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string full = path("full");
    const int fd = Utils::openFd(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Utils::writeFull(fd, "abc", 3), 3);
    close(fd);
    struct Case
    {
        std::string path;
        std::string outcome; // "made", or the errno and the reason
    };
    const Case cases[] = {
        {fifo, "0 not a regular file (a FIFO)"},
        {m_dir.path(), "0 not a regular file (a directory)"},
        {"/dev/null", "0 not a regular file (a character device)"},
        {path("no/such/folder"), std::to_string(ENOENT) + " No such file or directory"},
        {path("new"), "made"},
        {full, "made"},
    };
    const std::vector<std::string> got = withoutWaiting(fifo, [&] {
        std::vector<std::string> got;
        for (const Case& c : cases) {
            std::string why;
            errno = EBADF;
            const int made = Utils::createRegularFile(c.path.c_str(), &why);
            const int error = errno;
            if (made < 0) {
                got.push_back(std::to_string(error) + " " + why);
                continue;
            }
            got.push_back(why.empty() && (fcntl(made, F_GETFL) & O_NONBLOCK) == 0 ? "made" : "flags " + why);
            close(made);
        }
        return got;
    });
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], cases[i].outcome) << cases[i].path;
    struct stat st = {};
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(Utils::fileSize(path("new").c_str()), 0);
    EXPECT_EQ(Utils::fileSize(full.c_str()), 0);
}

TEST_F(Files, ReadFullCollectsShortReadsAndStopsAtEnd)
{
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    std::string sent(100000, '\0'); // more than a pipe holds: reads come in pieces
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = char('a' + i % 26);
    boost::thread writer([&] {
        EXPECT_EQ(Utils::writeFull(pipeFds[1], sent.data(), sent.size()), int64_t(sent.size()));
        close(pipeFds[1]);
    });
    std::string got(sent.size() + 10, '\0');
    EXPECT_EQ(Utils::readFull(pipeFds[0], got.data(), got.size()), int64_t(sent.size()));
    writer.join();
    got.resize(sent.size());
    EXPECT_EQ(got, sent);
    EXPECT_EQ(Utils::readFull(pipeFds[0], got.data(), 10), 0); // at end of file
    close(pipeFds[0]);

    EXPECT_EQ(Utils::readFull(-1, got.data(), 10), -1);
    EXPECT_EQ(Utils::readFull(-1, got.data(), 0), 0); // count 0 does not read
    EXPECT_EQ(Utils::writeFull(-1, "x", 1), -1);
    EXPECT_EQ(Utils::writeFull(-1, "x", 0), 0);
}

// Either the thread runs SCHED_FIFO at the asked priority, or (without the
// privilege, as in most containers) the refusal leaves it as it was.
TEST(Threads, PriorityLevelsOrRefusal)
{
    const int lowest = sched_get_priority_min(SCHED_FIFO);
    const int highest = sched_get_priority_max(SCHED_FIFO);
    std::atomic<bool> stop{false};
    boost::thread worker([&] {
        while (!stop)
            usleep(1000);
    });
    const struct {
        int level;
        int priority;
    } cases[] = {{1, lowest}, {2, (lowest + highest) / 2}, {3, highest}};
    for (const auto& c : cases) {
        Utils::setThreadPriotity(worker, c.level);
        int policy = -1;
        sched_param param{};
        ASSERT_EQ(pthread_getschedparam(worker.native_handle(), &policy, &param), 0);
        if (policy == SCHED_FIFO)
            EXPECT_EQ(param.sched_priority, c.priority) << c.level;
        else
            EXPECT_EQ(policy, SCHED_OTHER);
    }
    stop = true;
    worker.join();

    boost::thread none;
    Utils::setThreadPriotity(none, 1); // no thread: logged, no crash
    Utils::setThreadPriotity(none, 7);
}

__attribute__((noinline)) std::string traceFromHere()
{
    return Utils::stackTrace();
}

TEST(Threads, StackTraceStartsAtCaller)
{
    const std::string trace = traceFromHere();
    const std::string first = trace.substr(0, trace.find('\n'));
    EXPECT_EQ(first.rfind(" 0# ", 0), 0u) << trace;
    EXPECT_NE(first.find("traceFromHere"), std::string::npos) << trace;
    EXPECT_NE(trace.find("\n 1# "), std::string::npos) << trace;
    EXPECT_EQ(trace.find("stackTrace"), std::string::npos) << trace;
}

// Each helper's report, at its level; standard output carries only events.
class FunctionsLog : public support::LoggerFixture
{
};

TEST_F(FunctionsLog, ReportsAtTheirLevels)
{
    uint8_t out[4];
    const uint8_t oneThenZeros[16] = {0, 1};
    char text[Utils::kIpv6TextSize];
    boost::thread none;
    struct Case {
        std::function<void()> action;
        std::string line; // level tag, then the message after the source field
    };
    const Case cases[] = {
        {[&] { Utils::hex2bin("abc", out); }, "PNC hex2bin remain 1 chars"},
        {[&] { Utils::hex2bin("7", out); }, "PNC hex2bin remain 1 chars"},
        {[&] { Utils::fileSize("/nonexistent/x"); }, "FLT DVL::UI:: fail get size for file [/nonexistent/x]"},
        {[&] { Utils::ipv6ToText(text, oneThenZeros); }, "DBG Next Long zero found: 14 at 2"},
        {[&] { Utils::setThreadPriotity(none, 1); }, "FLT Can't set setThreadPriotity: 3"},
    };
    for (const Case& c : cases) {
        support::StringHandler handler(0xFFFFFFFF);
        add(handler);
        testing::internal::CaptureStdout();
        c.action();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.line;
        Log::Logger::removeHandler(&handler);
        m_added.clear();
        const std::vector<std::string> lines = handler.lines();
        ASSERT_EQ(lines.size(), 1u) << c.line << "\n" << handler.text();
        const std::string got = support::brief(lines[0]);
        EXPECT_EQ(got.substr(0, 4) + got.substr(got.find(' ', 4) + 1), c.line) << lines[0];
        EXPECT_EQ(got.find(" functions.c"), 3u) << got; // the name is cut to fit its field
    }
}

} // namespace
