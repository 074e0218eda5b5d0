// Files written behind their owner by the recordings' writer thread: a slow
// or stalled writer loses, reorders and holds back nothing but the owner's
// wait for room when the ring is full; the header given at the end lands
// over the placeholder after the data; the owner's loop hears of the file
// only once it is closed.
#include "MediaTestSupport.h"
#include "Media/RTP/WriteBehindFile.h"
#include "support/RunUntil.h"
#include "support/TestSupport.h"
#include "support/WaitUntil.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>

using mediatest::readFile;
using mediatest::WriterGate;
using namespace std::chrono_literals;

namespace {

// Bytes 0..n-1 of a fixed pattern that shows any lost or swapped piece.
std::string pattern(size_t n)
{
    std::string bytes(n, '\0');
    uint32_t seed = 7;
    for (char& c : bytes) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return bytes;
}

constexpr size_t kHeader = 44;

struct SlowCase {
    const char* name;
    size_t capacity;
    std::chrono::microseconds delay; // before each write
};

void PrintTo(const SlowCase& c, std::ostream* os)
{
    *os << c.name;
}

class SlowWriter : public testing::TestWithParam<SlowCase>
{
};

// Pieces of 1 to 700 bytes, flushed now and then, through rings smaller
// and larger than the pieces: the file is the header, then every byte in
// the order appended, whatever the writer's pace.
TEST_P(SlowWriter, KeepsEveryByteInOrder)
{
    const SlowCase& c = GetParam();
    WriterGate slow(true, c.delay);
    support::TempDir dir;
    RefObj::Ptr<WriteBehindFile> file = WriteBehindFile::open(dir.path("f"), c.capacity);
    ASSERT_TRUE(file);
    const std::string data = pattern(40000);
    file->append(std::string(kHeader, '\0').data(), kHeader);
    size_t at = 0;
    for (size_t i = 0; at < data.size(); ++i) {
        const size_t n = std::min(data.size() - at, 1 + (i * 97) % 700);
        file->append(data.data() + at, n);
        at += n;
        if (i % 7 == 0)
            file->flush();
    }
    const std::string header = pattern(kHeader + 1).substr(1);
    file->finish(reinterpret_cast<const uint8_t*>(header.data()), header.size());
    file->waitFinished();
    EXPECT_TRUE(file->finished());
    EXPECT_EQ(file->appended(), kHeader + data.size());
    const std::string written = readFile(dir.path("f"));
    ASSERT_EQ(written.size(), kHeader + data.size());
    EXPECT_TRUE(written.substr(0, kHeader) == header) << "the header, over the placeholder";
    EXPECT_TRUE(written.substr(kHeader) == data) << "every byte, in order";
}

INSTANTIATE_TEST_SUITE_P(Rings, SlowWriter,
                         testing::Values(SlowCase{"tiny_ring", 64, 200us}, SlowCase{"odd_ring", 1000, 2ms},
                                         SlowCase{"wav_ring", 32768, 20ms}),
                         [](const auto& info) { return std::string(info.param.name); });

// A writer held back until the owner has filled the ring: the owner waits
// for room (counted) and goes on once the writer moves; nothing is dropped.
TEST(WriteBehindFile, FullRingWaitsForTheWriter)
{
    WriterGate stalled;
    support::TempDir dir;
    RefObj::Ptr<WriteBehindFile> file = WriteBehindFile::open(dir.path("f"), 256);
    ASSERT_TRUE(file);
    std::thread release([&] {
        support::waitUntil([&] { return file->waits() > 0; });
        stalled.open();
    });
    const std::string data = pattern(4 * 256 + 3);
    for (size_t at = 0; at < data.size(); at += 100)
        file->append(data.data() + at, std::min<size_t>(100, data.size() - at));
    release.join();
    EXPECT_GE(file->waits(), 1u);
    file->finish();
    file->waitFinished();
    EXPECT_TRUE(readFile(dir.path("f")) == data);
}

// The owner's loop is told once the file is closed with its header; a
// cancelled notice never runs. A file that cannot be opened says why.
TEST(WriteBehindFile, OwnersLoopHearsOfTheClosedFile)
{
    boost::asio::io_context io;
    support::TempDir dir;
    WriterGate stalled;
    RefObj::Ptr<WriteBehindFile> told = WriteBehindFile::open(dir.path("told"), 4096);
    RefObj::Ptr<WriteBehindFile> cancelled = WriteBehindFile::open(dir.path("cancelled"), 4096);
    ASSERT_TRUE(told && cancelled);
    const std::string data = pattern(3000);
    std::string seen;
    told->append(data.data(), data.size());
    told->finish(reinterpret_cast<const uint8_t*>("HEAD"), 4, &io);
    told->setOnFinished([&] { seen = readFile(dir.path("told")); });
    bool ranCancelled = false;
    cancelled->finish(nullptr, 0, &io);
    cancelled->setOnFinished([&] { ranCancelled = true; });
    cancelled->setOnFinished({});
    EXPECT_TRUE(support::runPast(io, 50ms));
    EXPECT_TRUE(seen.empty()) << "nothing before the writer wrote";
    stalled.open();
    ASSERT_TRUE(support::runUntil(io, [&] { return !seen.empty(); }));
    EXPECT_TRUE(told->finished());
    EXPECT_TRUE(seen == "HEAD" + data.substr(4));
    cancelled->waitFinished();
    io.poll();
    EXPECT_FALSE(ranCancelled);

    errno = 0;
    EXPECT_FALSE(WriteBehindFile::open(dir.path("no/such/dir/f"), 4096));
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
