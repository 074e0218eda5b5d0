/*
 * Drives a heap byte buffer through construction, growth, cutting, swapping and hand-over, and
 * checks that two process-wide counters, live buffers and their bytes, stay exact. The fixture
 * notes both counters before a test and compares them afterwards, so tests state what they expect
 * as differences from that start. The closing check runs once the test body's locals are
 * destroyed, which makes a leaked buffer fail there. As the counters belong to the whole process,
 * no other code may create or drop buffers while a test runs.
 */
#include "Exception.h"
#include "Utils/Buffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Utils::Buffer;

// Every test must leave the process-wide counters where it found them.
class BufferTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_count = Utils::buffersCount.load();
        m_size = Utils::buffersSize.load();
    }
    void TearDown() override
    {
        EXPECT_EQ(Utils::buffersCount.load(), m_count);
        EXPECT_EQ(Utils::buffersSize.load(), m_size);
    }
    // Both unsigned totals are converted before the subtraction, so a fall below the start shows
    // as a negative number.
    int64_t liveBytes() const { return int64_t(Utils::buffersSize.load()) - int64_t(m_size); }
    int32_t liveBuffers() const { return Utils::buffersCount.load() - m_count; }

private:
    int32_t m_count = 0;
    uint64_t m_size = 0;
};

// An empty buffer can have a null data(), which is kept away from the std::string constructor.
std::string contents(const Buffer& b) { return b.size() ? std::string(b.data(), b.size()) : std::string(); }

TEST_F(BufferTest, ConstructionCopiesAndCounts)
{
    {
        const Buffer empty;
        EXPECT_EQ(empty.data(), nullptr);
        EXPECT_EQ(empty.size(), 0u);
        EXPECT_EQ(empty.capacity(), 0u);
        EXPECT_EQ(liveBuffers(), 1);
        EXPECT_EQ(liveBytes(), 0);

        const Buffer copy(5, "hello", 7);
        EXPECT_EQ(contents(copy), "hello");
        EXPECT_EQ(copy.capacity(), 5u);
        EXPECT_EQ(copy.tag(), 7);

        const Buffer raw(10);
        EXPECT_NE(raw.data(), nullptr);
        EXPECT_EQ(raw.size(), 10u);
        EXPECT_EQ(liveBuffers(), 3);
        // 5 bytes of copy plus 10 of raw; the empty buffer counts as a buffer but adds no bytes.
        EXPECT_EQ(liveBytes(), 15);
    }
    EXPECT_EQ(liveBuffers(), 0);
}

TEST_F(BufferTest, GrowsByStepOrExactly)
{
    struct Case
    {
        const char* name;
        size_t initial;
        std::vector<size_t> appends;
        // Also the expected byte counter, since b is the only live buffer.
        uint32_t capacity;
    };
    // The capacities fit the larger of two values, the old capacity plus 64 and the length needed:
    // 0 and 1 byte give 64, 64 and 1000 more give 1064, 100 and 1 more give 164.
    const Case cases[] = {
        {"one byte into empty", 0, {1}, 64},
        {"65th byte", 0, std::vector<size_t>(65, 1), 128},
        {"large append is exact", 64, {1000}, 1064},
        {"first large append is exact", 0, {100}, 100},
        {"small after exact", 0, {100, 1}, 164},
        {"fits without growth", 10, {}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string expected(c.initial, 'i');
        Buffer b(c.initial, expected.data());
        char next = 'a';
        for (size_t n : c.appends) {
            // Each chunk has its own character, so bytes copied to the wrong place fail the
            // comparison.
            const std::string chunk(n, next++);
            b.append(chunk.data(), chunk.size());
            expected += chunk;
        }
        EXPECT_EQ(b.capacity(), c.capacity);
        EXPECT_EQ(contents(b), expected);
        EXPECT_EQ(liveBytes(), c.capacity);
    }
}

TEST_F(BufferTest, ResizeAndReserveNeverShrink)
{
    // The temporary string dies with this statement, so the test depends on the constructor
    // copying.
    Buffer b(100, std::string(100, 'x').data());
    const char* storage = b.data();
    b.resize(40);
    EXPECT_EQ(b.size(), 40u);
    EXPECT_EQ(b.capacity(), 100u);
    EXPECT_EQ(b.data(), storage);
    b.resize(100); // not above the capacity: length only, bytes kept
    EXPECT_EQ(contents(b), std::string(100, 'x'));
    b.reserve(50);
    EXPECT_EQ(b.capacity(), 100u);
    b.resize(101);
    // One byte past the capacity takes the same step as an append: 100 + 64.
    EXPECT_EQ(b.capacity(), 164u);
    EXPECT_EQ(b.size(), 101u);
    EXPECT_EQ(liveBytes(), 164);
}

TEST_F(BufferTest, LshiftDropsFront)
{
    struct Case
    {
        uint32_t shift;
        const char* rest;
    };
    // Shifts past the length must empty the buffer; an unchecked 6 - 7 would wrap to a huge
    // unsigned length.
    const Case cases[] = {{0, "abcdef"}, {2, "cdef"}, {6, ""}, {7, ""}, {1000, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shift);
        Buffer b(6, "abcdef");
        b.lshift(c.shift);
        EXPECT_EQ(contents(b), c.rest);
        EXPECT_EQ(b.capacity(), 6u);
    }
}

TEST_F(BufferTest, SwapKeepsTags)
{
    Buffer a(3, "abc", 1);
    Buffer b(0, nullptr, 2);
    b.append("0123456789", 10);
    a.swap(b);
    EXPECT_EQ(contents(a), "0123456789");
    EXPECT_EQ(a.capacity(), 64u);
    EXPECT_EQ(contents(b), "abc");
    // Storage, length and capacity change places, while each tag stays with its object.
    EXPECT_EQ(a.tag(), 1);
    EXPECT_EQ(b.tag(), 2);
    EXPECT_EQ(liveBytes(), 67);
}

TEST_F(BufferTest, ClearAndDetachGiveStorageBack)
{
    Buffer b;
    b.clear();
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(b.detach(), nullptr);

    b.append("data", 4);
    // The caller now owns the block: its bytes leave the counter here, before the free.
    char* block = b.detach();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::memcmp(block, "data", 4), 0);
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(b.capacity(), 0u);
    EXPECT_EQ(liveBytes(), 0);
    std::free(block);

    b.append("more", 4);
    b.clear();
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(liveBytes(), 0);
}

TEST_F(BufferTest, AppendOfItsOwnBytesSurvivesGrowth)
{
    Buffer b(64, std::string(64, 'q').data());
    b.append(b.data() + 32, 32); // full: the storage moves while copying from it
    // The source is the whole buffer and the storage has to grow again: 64 + 32 = 96, then 96 + 96
    // = 192.
    b.append(b.data(), b.size());
    EXPECT_EQ(contents(b), std::string(192, 'q'));
}

// Lengths are 32-bit: a request past 0xFFFFFFFF bytes must be refused before
// anything is allocated or copied, and leave the buffer as it was.
TEST_F(BufferTest, SizesPastThirtyTwoBitsAreRefused)
{
    constexpr size_t kLimit = 0xFFFFFFFFu;
    // Only one byte lies behind the pointer, so a copy made before the length check would read far
    // outside it.
    const char byte = 'z';
    struct Case
    {
        const char* name;
        std::function<void(Buffer&)> op;
    };
    // With 3 bytes held, kLimit - 2 more make 2^32, which is 0 in 32 bits and would look like a
    // length that fits.
    const Case cases[] = {
        {"append wraps the length", [&](Buffer& b) { b.append(&byte, kLimit - 2); }},
        {"append of 2^32", [&](Buffer& b) { b.append(&byte, kLimit + 1); }},
        {"resize past limit", [](Buffer& b) { b.resize(kLimit + 1); }},
        {"reserve past limit", [](Buffer& b) { b.reserve(kLimit + 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer b(3, "abc");
        EXPECT_THROW(c.op(b), Exception);
        EXPECT_EQ(contents(b), "abc");
        EXPECT_EQ(b.capacity(), 3u);
    }
    EXPECT_THROW(Buffer(kLimit + 1), Exception);
    EXPECT_EQ(liveBuffers(), 0); // the failed constructor is not counted
}

TEST_F(BufferTest, TextBuffersAndReleaseKeepCountersBalanced)
{
    std::string moved = "moved text";
    Utils::IBuffer* buffers[] = {
        new Buffer(16),
        new Utils::StrBuffer,
        new Utils::StrBuffer("c text"),
        new Utils::StrBuffer(std::move(moved)),
    };
    EXPECT_EQ(liveBuffers(), 4);
    EXPECT_EQ(liveBytes(), 16); // text bytes are not counted

    auto* formatted = static_cast<Utils::StrBuffer*>(buffers[1]);
    formatted->appendFormat("%s:%u\r\n", "host", 443u);
    EXPECT_EQ(std::string(formatted->data(), formatted->size()), "host:443\r\n");
    EXPECT_EQ(formatted->tag(), 0);
    EXPECT_EQ(std::string(buffers[3]->data(), buffers[3]->size()), "moved text");

    Utils::releaseBuffer(nullptr);
    // Three ways to give a buffer up, all ending its life; TearDown's comparison shows that none
    // of the four is left.
    Utils::releaseBuffer(buffers[0]);
    Utils::bufferReleaser(buffers[1]);
    buffers[2]->release();
    buffers[3]->release();
}

} // namespace
