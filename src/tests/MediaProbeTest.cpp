// The media clock's probe (benchmark instrumentation): the summary it writes
// for a scripted sequence of ticks, its windows and its failures.
#include "Media/RTP/MediaProbe.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

// A file that is missing or can't be opened reads as an empty string, which lets a test check that
// no summary has been written yet.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A number of the one-line summary; -1 when the field is missing.
double field(const std::string& summary, const std::string& name)
{
    std::smatch m;
    // The quotes around the name keep it from matching the tail of a longer field name. The name
    // goes into the pattern unescaped, so it must hold no regex special characters.
    if (!std::regex_search(summary, m, std::regex("\"" + name + "\":(-?[0-9.]+)")))
        return -1;
    return std::stod(m[1]);
}

class MediaProbeTest : public testing::Test
{
protected:
    // Members are initialised in declaration order: path needs dir, and probe needs path.
    support::TempDir dir;
    std::string path = dir.path("probe.json");
    MediaProbe probe{path};
};

TEST_F(MediaProbeTest, SummaryOfScriptedTicks)
{
    // 1000 ticks: 985 on time or nearly (5 of them early), 10 at 1.5 ms, 4 at
    // 5 ms and one past the histogram that also skipped two periods.
    for (int i = 0; i < 980; ++i)
        probe.record(100, 1);
    for (int i = 0; i < 5; ++i)
        probe.record(-50, 1);
    for (int i = 0; i < 10; ++i)
        probe.record(1500, 1);
    for (int i = 0; i < 4; ++i)
        probe.record(5000, 1);
    // A tick spanning 3 periods counts as 2 missed steps; a tick of 1 period adds none.
    probe.record(250000, 3);
    ASSERT_TRUE(probe.write());
    const std::string summary = readFile(path);
    ASSERT_EQ(summary.back(), '\n');
    EXPECT_EQ(summary.find('\n'), summary.size() - 1) << "one line";
    EXPECT_EQ(field(summary, "ticks"), 1000);
    EXPECT_EQ(field(summary, "missed_steps"), 2);
    // 985 ticks are at 100 us or less and the next 10 at 1500, so the 990th of 1000 falls among
    // those.
    EXPECT_EQ(field(summary, "p99_late_us"), 1500);
    // 999 ticks are at 5000 us or less, so this expects the 1000th, the single outlier.
    EXPECT_EQ(field(summary, "p999_late_us"), 250000) << "past the histogram: the true maximum";
    EXPECT_EQ(field(summary, "max_late_us"), 250000);
    // The four ticks at 5000 us plus the one at 250000.
    EXPECT_EQ(field(summary, "late_over_2ms"), 5);
    // Measured values can't be predicted; since a missing field reads as -1, these checks prove
    // presence too.
    EXPECT_GE(field(summary, "cpu_s"), 0);
    EXPECT_GE(field(summary, "runq_wait_ms"), 0);
    EXPECT_GE(field(summary, "window_s"), 0);
}

TEST_F(MediaProbeTest, EachSummaryCoversTheTicksSinceThePreviousOne)
{
    for (int i = 0; i < 50; ++i)
        probe.record(3000, 2);
    ASSERT_TRUE(probe.write());
    for (int i = 0; i < 3; ++i)
        probe.record(10, 1);
    ASSERT_TRUE(probe.write());
    const std::string summary = readFile(path);
    EXPECT_EQ(field(summary, "ticks"), 3);
    // The first window's 50 ticks of 2 periods would show here as 50 missed steps if write() kept
    // its counts.
    EXPECT_EQ(field(summary, "missed_steps"), 0);
    EXPECT_EQ(field(summary, "p99_late_us"), 10);
    EXPECT_EQ(field(summary, "max_late_us"), 10);
    EXPECT_EQ(field(summary, "late_over_2ms"), 0);
}

TEST_F(MediaProbeTest, AskedSummaryIsWrittenAtTheNextTickBeforeItCounts)
{
    probe.record(700, 1);
    probe.record(900, 1);
    probe.requestSummary();
    EXPECT_EQ(readFile(path), "") << "nothing until a tick";
    // This tick triggers the write but belongs to the next window, so its 20000 us and 3 missed
    // steps must not show below.
    probe.record(20000, 4);
    const std::string summary = readFile(path);
    EXPECT_EQ(field(summary, "ticks"), 2);
    EXPECT_EQ(field(summary, "max_late_us"), 900);
    EXPECT_EQ(field(summary, "missed_steps"), 0);
}

TEST(MediaProbe, UnwritableFileIsReported)
{
    support::TempDir dir;
    // The subdirectory is never created, so the file can't be opened for writing.
    MediaProbe probe(dir.path("missing/probe.json"));
    probe.record(1, 1);
    EXPECT_FALSE(probe.write());
}

} // namespace
