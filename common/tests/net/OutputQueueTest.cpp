#include "ASIO/OutputQueue.h"
#include "Utils/Buffer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ASIO::OutputQueue;

Utils::Buffer* bufferOf(const std::string& bytes, uint32_t flags = 0)
{
    return new Utils::Buffer(bytes.size(), bytes.data(), static_cast<int32_t>(flags));
}

std::string piecesText(const OutputQueue& q)
{
    std::string out;
    for (const OutputQueue::Piece& p : q.sending())
        out.append(p.data, p.size);
    return out;
}

// Every test checks that the buffers the queue took are released again.
class OutputQueueTest : public testing::Test
{
protected:
    void SetUp() override { m_buffersAtStart = Utils::buffersCount.load(); }
    void TearDown() override { EXPECT_EQ(Utils::buffersCount.load(), m_buffersAtStart); }

private:
    int32_t m_buffersAtStart = 0;
};

TEST_F(OutputQueueTest, OneWriteTakesEveryQueuedBufferAndReleasesThem)
{
    OutputQueue q;
    q.append(bufferOf(std::string(10, 'a'), 0));
    q.append(bufferOf(std::string(20, 'b'), OutputQueue::NoDelay));
    q.append(bufferOf(std::string(30, 'c'), OutputQueue::CloseAfter));
    EXPECT_EQ(q.buffers(), 3u);
    EXPECT_EQ(q.bytes(), 60u);

    EXPECT_EQ(q.pumpQueue(), OutputQueue::NoDelay | OutputQueue::CloseAfter);
    ASSERT_EQ(q.sending().size(), 3u);
    EXPECT_EQ(piecesText(q), std::string(10, 'a') + std::string(20, 'b') + std::string(30, 'c'));
    EXPECT_EQ(q.batches(), 1u);
    // The buffers stay queued (and counted) until the write has completed.
    EXPECT_EQ(q.bytes(), 60u);

    EXPECT_EQ(q.iosWriteComplete(), OutputQueue::NoDelay | OutputQueue::CloseAfter);
    EXPECT_TRUE(q.empty());
    EXPECT_FALSE(q.writing());
    EXPECT_EQ(q.buffers(), 0u);
    EXPECT_EQ(q.bytes(), 0u);
}

TEST_F(OutputQueueTest, BufferQueuedDuringWriteGoesInTheNextBatch)
{
    OutputQueue q;
    q.append(bufferOf("one"));
    q.append(bufferOf("two"));
    EXPECT_EQ(q.pumpQueue(), 0u);
    q.append(bufferOf("three", OutputQueue::CloseAfter));

    // A second pump while writing would send the first two twice: refused.
    EXPECT_EQ(q.pumpQueue(), 0u);
    EXPECT_EQ(piecesText(q), "onetwo");

    // The flag of the later buffer is not reported for this write.
    EXPECT_EQ(q.iosWriteComplete(), 0u);
    EXPECT_EQ(q.buffers(), 1u);
    EXPECT_EQ(q.bytes(), 5u);

    EXPECT_EQ(q.pumpQueue(), OutputQueue::CloseAfter);
    EXPECT_EQ(piecesText(q), "three");
    EXPECT_EQ(q.iosWriteComplete(), OutputQueue::CloseAfter);
    EXPECT_EQ(q.batches(), 2u);
    EXPECT_TRUE(q.empty());
}

TEST_F(OutputQueueTest, EmptyQueuePumpsNothing)
{
    OutputQueue q;
    EXPECT_EQ(q.pumpQueue(), 0u);
    EXPECT_FALSE(q.writing());
    EXPECT_EQ(q.batches(), 0u);
    EXPECT_EQ(q.iosWriteComplete(), 0u);
}

TEST_F(OutputQueueTest, BufferChangedDuringWriteRaisesAndKeepsCountsRight)
{
    OutputQueue q;
    Utils::Buffer* first = bufferOf("0123456789");
    q.append(first);
    q.append(bufferOf("tail"));
    q.pumpQueue();
    first->resize(4); // its piece still says 10 bytes

    EXPECT_EQ(support::raisedText([&] { q.iosWriteComplete(); }),
              "OutputQueue::iosWriteComplete() - first buffer size is 4 but transfered 10 bytes");
    // The mismatched buffer is gone; what is left is counted exactly.
    EXPECT_FALSE(q.writing());
    EXPECT_EQ(q.buffers(), 1u);
    EXPECT_EQ(q.bytes(), 4u);
}

TEST_F(OutputQueueTest, ClearAndDestructionReleaseQueuedBuffers)
{
    {
        OutputQueue q;
        q.append(bufferOf("a"));
        q.append(new Utils::StrBuffer(std::string("text")));
        q.pumpQueue();
        q.append(bufferOf("b"));
        q.clear();
        EXPECT_TRUE(q.empty());
        EXPECT_FALSE(q.writing());
        EXPECT_EQ(q.bytes(), 0u);
        q.append(bufferOf("left for the destructor"));
    }
}

// A buffer that notes how it was given up: "+name" released, "-name"
// discarded.
class NotingBuffer final : public Utils::IBuffer
{
public:
    NotingBuffer(std::string name, std::vector<std::string>& notes) : m_name(std::move(name)), m_notes(notes) {}
    const char* data() const override { return m_name.data(); }
    uint32_t size() const override { return static_cast<uint32_t>(m_name.size()); }
    void release() override
    {
        m_notes.push_back("+" + m_name);
        delete this;
    }
    void discard() override
    {
        m_notes.push_back("-" + m_name);
        delete this;
    }

private:
    std::string m_name;
    std::vector<std::string>& m_notes;
};

// Only a completed write counts as written: a cleared or destroyed queue
// discards the rest in order, the write in progress included.
TEST_F(OutputQueueTest, WrittenBuffersAreReleasedTheRestDiscardedInOrder)
{
    std::vector<std::string> notes;
    {
        OutputQueue q;
        q.append(new NotingBuffer("a", notes));
        q.pumpQueue();
        q.iosWriteComplete();
        q.append(new NotingBuffer("b", notes));
        q.append(new NotingBuffer("c", notes));
        q.pumpQueue();
        q.append(new NotingBuffer("d", notes));
        q.clear();
        q.append(new NotingBuffer("e", notes));
    }
    EXPECT_EQ(notes, (std::vector<std::string>{"+a", "-b", "-c", "-d", "-e"}));
}

} // namespace
