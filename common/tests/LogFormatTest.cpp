// The layout of one log line.
#include "Log/Handler.h"
#include "Log/Log.h"
#include "Log/Logger.h"
#include "support/LogCapture.h"
#include "support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/prctl.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Runs fn on a new thread that first names itself (unless name is null).
void onThread(const char* name, const std::function<void()>& fn)
{
    std::thread t([&] {
        if (name)
            Log::Logger::setThreadName(name);
        fn();
    });
    // Joining before the return lets fn use the caller's locals by reference.
    t.join();
}

// Formats one line on a thread with the given name (null: no name).
std::string lineOn(const char* threadName, uint32_t level, const char* path, uint32_t line, const char* message)
{
    std::string out;
    onThread(threadName, [&] {
        std::ostringstream os;
        // Must run on the new thread, because the thread field shows the name of the calling
        // thread.
        Log::Handler::formatLine(os, level, path, line, Utils::EString(message));
        out = os.str();
    });
    return out;
}

class LogFormat : public support::LoggerFixture
{
};

// Sets a time zone for the test and restores the old one.
class ScopedTimeZone
{
public:
    // setenv() and tzset() act on the whole process, so the object must live until the line has
    // been formatted, and no other thread should read the environment meanwhile.
    explicit ScopedTimeZone(const char* tz)
    {
        if (const char* old = std::getenv("TZ"))
            m_old = old, m_hadOld = true;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        // m_hadOld keeps a variable that was not set apart from one set to empty text.
        if (m_hadOld)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string m_old;
    bool m_hadOld = false;
};

// The stamp is parsed back and compared with clock readings taken before and after. In a POSIX
// zone string a minus sign means east of Greenwich, so XST-05:30 is ahead of UTC.
TEST_F(LogFormat, WholeLineInLocalTime)
{
    // Local time 5:30 ahead of UTC, so a time stamp in UTC would show.
    ScopedTimeZone zone("XST-05:30");
    const time_t before = std::time(nullptr);
    const std::string line = lineOn("FMT", Log::WRN, "common/src/Plain.cpp", 5, "hello world");
    const time_t after = std::time(nullptr);

    std::smatch m;
    // The six groups are the date and time parts. The milliseconds are matched but not captured,
    // as the clock readings have whole seconds.
    const std::regex layout(R"(^\[(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.\d{3}\] \[     FMT\] \[WRN\] \[Plain\.cpp    :5\] hello world\n$)");
    ASSERT_TRUE(std::regex_match(line, m, layout)) << line;

    // tm counts years from 1900 and months from 0, so 2024-03 becomes 124 and 2.
    tm shown{};
    shown.tm_year = std::stoi(m[1]) - 1900;
    shown.tm_mon = std::stoi(m[2]) - 1;
    shown.tm_mday = std::stoi(m[3]);
    shown.tm_hour = std::stoi(m[4]);
    shown.tm_min = std::stoi(m[5]);
    shown.tm_sec = std::stoi(m[6]);
    // timegm() reads the local fields as if they were UTC, which gives the true time plus the zone
    // offset of 19800 seconds.
    const time_t shownAsUtc = ::timegm(&shown);
    const time_t offset = 5 * 3600 + 30 * 60;
    EXPECT_GE(shownAsUtc, before + offset);
    EXPECT_LE(shownAsUtc, after + offset);
}

TEST_F(LogFormat, SourceField)
{
    struct Case
    {
        const char* path;
        uint32_t line;
        const char* field; // 17 characters
    };
    // Name, colon and number share 15 characters, then comes "] ". The number is never cut: ":123"
    // takes 4 and leaves 11 for the name, ":4294967295" takes 11 and leaves 4. Shorter names are
    // padded before the colon.
    const Case cases[] = {
        {"common/src/Log/Logger.cpp", 42, "Logger.cpp  :42] "},
        {"Plain.cpp", 5, "Plain.cpp    :5] "},                  // no "/": the whole path
        {"some/dir/", 5, "             :5] "},                  // trailing "/": no name
        {"", 9, "             :9] "},
        {nullptr, 9, "             :9] "},
        {"x/abcdefghijklmno", 7, "abcdefghijklm:7] "},          // 15-character name
        {"x/abcdefghijklmnopq.cpp", 0, "abcdefghijklmn:] "},    // line 0: colon at the end
        {"LongerFileName.cpp", 123, "LongerFileN:123] "},       // 3 digits cut the name
        {"a.c", 4294967295u, "a.c :4294967295] "},
    };
    for (const Case& c : cases) {
        const std::string line = lineOn("FMT", Log::INF, c.path, c.line, "msg");
        EXPECT_EQ(support::afterThread(line), std::string("INF] [") + c.field + "msg\n")
            << (c.path ? c.path : "(null)") << ":" << c.line;
    }
}

TEST_F(LogFormat, LevelField)
{
    struct Case
    {
        uint32_t level;
        const char* tag;
    };
    // Only a value equal to one table entry gets a tag. Others are printed as unsigned decimals,
    // so PNC | WRN, 1 and 4, shows as 5.
    const Case cases[] = {
        {Log::PNC, "PNC"}, {Log::FLT, "FLT"}, {Log::WRN, "WRN"}, {Log::INF, "INF"}, {Log::EVT, "EVT"},
        {Log::DBG, "DBG"}, {Log::MA1, "MA1"}, {Log::IO1, "IO1"}, {Log::DG2, "DG2"}, {Log::MA2, "MA2"},
        {Log::IO2, "IO2"}, {Log::DG3, "DG3"}, {Log::MA3, "MA3"}, {Log::IO3, "IO3"},
        {0x20, "32"},   // not a level of the table
        {0, "0"},
        {Log::PNC | Log::WRN, "5"}, // two bits are no tag either
        {0x80000000u, "2147483648"},
    };
    for (const Case& c : cases) {
        const std::string line = lineOn("FMT", c.level, "f.cpp", 1, "m");
        EXPECT_EQ(support::afterThread(line), std::string(c.tag) + "] [f.cpp        :1] m\n") << c.level;
    }
}

TEST_F(LogFormat, ThreadField)
{
    struct Case
    {
        const char* name;
        const char* field;
    };
    // Names are right-aligned in at least 8 characters, and an empty name gives 8 blanks.
    const Case cases[] = {
        {"NET", "     NET"},
        {"WORKER12", "WORKER12"},
        {"LONGTHREADNAME1234", "LONGTHREADNAME1234"}, // longer names are not cut
        {"", "        "},
    };
    for (const Case& c : cases) {
        const std::string line = lineOn(c.name, Log::INF, "f.cpp", 1, "m");
        // The field starts at 27 and has at least 8 characters. The check also keeps substr() from
        // throwing on a short line.
        ASSERT_GT(line.size(), 35u);
        // "[", 23 characters of time stamp and "] [" put the thread field at offset 27.
        EXPECT_EQ(line.substr(27, line.find("] [INF]") - 27), c.field) << c.name;
    }
}

TEST_F(LogFormat, UnnamedThreadShowsItsIdInHex)
{
    std::string line;
    std::string expected;
    bool flagsKept = false;
    onThread(nullptr, [&] {
        char id[32];
        // Taken on the same thread that formats the line, since pthread_self() gives the caller's
        // id. The width pads short ids and leaves longer ones whole.
        std::snprintf(id, sizeof id, "%8lx", static_cast<unsigned long>(::pthread_self()));
        expected = id;
        std::ostringstream os;
        const auto flags = os.flags();
        Log::Handler::formatLine(os, Log::INF, "f.cpp", 1, "m");
        // The stream belongs to the caller: if hex mode stayed on, later numbers written to it
        // would change.
        flagsKept = os.flags() == flags;
        line = os.str();
    });
    EXPECT_EQ(line.substr(27, line.find("] [INF]") - 27), expected);
    EXPECT_TRUE(flagsKept);
}

TEST_F(LogFormat, KernelThreadName)
{
    std::string kernelName;
    onThread("NAMEDTHREAD-0123456789", [&] {
        Log::Logger::setThreadName("FIRST"); // replaced by the next call
        Log::Logger::setThreadName("SECOND-0123456789");
        // The kernel fills at most 16 bytes including the NUL. The name must be read on this
        // thread, as PR_GET_NAME reports on the calling one.
        char name[17] = {};
        ::prctl(PR_GET_NAME, name, 0, 0, 0);
        kernelName = name;
    });
    EXPECT_EQ(kernelName, "SECOND-01234567"); // the kernel keeps 15 characters

    // The main thread keeps its kernel name: it is the process's name.
    char before[17] = {};
    char after[17] = {};
    ::prctl(PR_GET_NAME, before, 0, 0, 0);
    // The log name changes while the kernel name stays, so the two are kept separately for this
    // thread.
    Log::Logger::setThreadName("TESTMAIN");
    ::prctl(PR_GET_NAME, after, 0, 0, 0);
    EXPECT_STREQ(after, before);
    std::ostringstream os;
    Log::Handler::formatLine(os, Log::INF, "f.cpp", 1, "m");
    EXPECT_EQ(os.str().substr(27, 8), "TESTMAIN");
}

TEST_F(LogFormat, ProcessTag)
{
    struct Case
    {
        int32_t value;
        const char* prefix; // what follows the time stamp
    };
    // The tag is a field of its own before the thread field, 7 characters wide: 1234567890 keeps
    // its last seven digits, 42 is padded on the left, 0 leaves the field blank and -1 drops it.
    const Case cases[] = {
        {1234567890, "4567890] [     FMT] [INF]"},
        {42, "     42] [     FMT] [INF]"},
        {0, "       ] [     FMT] [INF]"},
        {-1, "     FMT] [INF]"},
    };
    for (const Case& c : cases) {
        Log::Logger::setProcessTag(c.value);
        const std::string line = lineOn("FMT", Log::INF, "f.cpp", 1, "m");
        EXPECT_EQ(line.substr(27, std::strlen(c.prefix)), c.prefix) << c.value;
    }
    // The tag outlives the test. Left on, it would shift the thread field away from offset 27,
    // where other tests look for it.
    Log::Logger::setProcessTag(-1);
}

TEST_F(LogFormat, MessageBytesWrittenAsTheyAre)
{
    // The message is passed with its length, so neither the NUL nor the line feed ends it.
    const char bytes[] = {'a', '\0', 'b', '\n', 'c'};
    std::ostringstream os;
    Log::Handler::formatLine(os, Log::INF, "f.cpp", 1, Utils::EString(bytes, sizeof bytes));
    // The length is spelled out because the literal holds a NUL: 23 characters up to the message,
    // 5 message bytes and the final line feed make 29.
    EXPECT_EQ(support::afterThread(os.str()), std::string("INF] [f.cpp        :1] a\0b\nc\n", 29));
}

} // namespace
