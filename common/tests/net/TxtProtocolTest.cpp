// The text line protocol: line ends in every split across reads, the fixed
// line buffer, refused lines, and sending.
#include "Log/Log.h"
#include "Protocols/TxtProtocol.h"
#include "support/FeedStream.h"
#include "support/LogCapture.h"
#include "support/RunUntil.h"

#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using support::FeedStream;

// Records every line; refuses those the test names (once each).
class LineRecorder : public Protocols::TxtProtocol
{
public:
    explicit LineRecorder(int size) : TxtProtocol(size) {}

    std::vector<std::string> lines;
    std::vector<std::string> refuseOnce;

protected:
    // Returning false refuses the line. The matching entry is erased first, so the same text is
    // accepted if it comes again. The text is copied because the line lies in the protocol's read
    // buffer, which later reads overwrite.
    bool applyLine(char* line, uint32_t length) override
    {
        // The protocol must have put a terminator where the line end was, since callers may treat
        // the line as a C string.
        EXPECT_EQ(line[length], '\0');
        const std::string text(line, length);
        for (auto it = refuseOnce.begin(); it != refuseOnce.end(); ++it) {
            if (*it == text) {
                refuseOnce.erase(it);
                return false;
            }
        }
        lines.push_back(text);
        return true;
    }
};

class TxtProtocolTest : public testing::Test
{
protected:
    // Each test calls this first. The buffer start is noted before any delivery, while the buffer
    // is empty, so later checks can measure readAt() against it.
    LineRecorder& open(int size)
    {
        m_protocol = new LineRecorder(size);
        m_stream = boost::make_shared<FeedStream>(m_io, m_protocol);
        EXPECT_TRUE(support::runOn(m_io, [this] { m_stream->onConnected(); }));
        m_bufferStart = m_stream->readAt();
        return *m_protocol;
    }
    // One read completion, on the stream's loop as a socket's would be.
    bool deliver(const std::string& bytes)
    {
        // Stays false if the loop never runs the lambda, so a delivery that did not happen cannot
        // pass for a stream that wants more.
        bool more = false;
        EXPECT_TRUE(support::runOn(m_io, [&] { more = m_stream->deliver(bytes); }));
        return more;
    }

    // Declared before the stream, so it is destroyed after it: the stream was built on this loop.
    boost::asio::io_context m_io;
    boost::shared_ptr<FeedStream> m_stream;
    LineRecorder* m_protocol = nullptr; // owned by the stream
    char* m_bufferStart = nullptr;
};

struct SplitCase
{
    const char* name;
    std::vector<std::string> deliveries;
    std::vector<std::string> lines;
    // Counts only pairs whose second byte came in a later read; a pair inside one read is expected
    // to log nothing.
    size_t collapsed; // "colapse splitted EOL" lines
};

// GoogleTest finds this by argument lookup and prints the case name in failures.
void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << c.name;
}

class LineSplitting : public TxtProtocolTest, public testing::WithParamInterface<SplitCase>
{
};

TEST_P(LineSplitting, FindsEachLineOnce)
{
    const SplitCase& c = GetParam();
    support::LogCapture log(Log::IO1);
    LineRecorder& p = open(64);
    ASSERT_EQ(m_stream->readLength(), 64u);
    for (const std::string& d : c.deliveries)
        ASSERT_TRUE(deliver(d));
    EXPECT_EQ(p.lines, c.lines);
    EXPECT_EQ(log.matching("colapse splitted EOL").size(), c.collapsed);
    // The last delivery must not be empty, because back() is called on it. A case ending in a
    // partial line would skip these checks, as its bytes would still occupy the buffer.
    if (!c.lines.empty() && c.deliveries.back().back() == '\n') {
        // Nothing pending: the next read gets the whole buffer again.
        EXPECT_EQ(m_stream->readAt(), m_bufferStart);
        EXPECT_EQ(m_stream->readLength(), 64u);
    }
}

// A different end byte right after a line end completes a pair, while the same byte ends an empty
// line. In SplitPairThenEmptyLine, "\r" ends "ab", the first "\n" of the next read is swallowed as
// its partner, and the second "\n" gives "". In the last case "cd" stands between, so the lone
// "\n" ends "cd" instead of joining the earlier pair.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineSplitting,
    testing::Values(SplitCase{"CrLfAndLf", {"ab\r\ncd\n"}, {"ab", "cd"}, 0},
                    SplitCase{"CrLfSplitBetweenReads", {"ab\r", "\ncd\r\n"}, {"ab", "cd"}, 1},
                    SplitCase{"LfCrIsOnePair", {"ab\n\rcd\n"}, {"ab", "cd"}, 0},
                    SplitCase{"TwoLfAreTwoLines", {"ab\n\n"}, {"ab", ""}, 0},
                    SplitCase{"SplitPairThenEmptyLine", {"ab\r", "\n\n"}, {"ab", ""}, 1},
                    SplitCase{"SameByteAfterALoneEndIsAnEmptyLine", {"ab\n", "\n"}, {"ab", ""}, 0},
                    SplitCase{"CrLfCrLfIsTwoLines", {"\r\n\r\n"}, {"", ""}, 0},
                    SplitCase{"PartialLineCompletedLater", {"abc", "def\n"}, {"abcdef"}, 0},
                    SplitCase{"ByteByByte", {"a", "b", "\r", "\n", "c", "\n"}, {"ab", "c"}, 1},
                    SplitCase{"PairSeenAfterPendingTextIsNoCollapse", {"ab\r\n", "cd", "\n"}, {"ab", "cd"}, 0}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST_F(TxtProtocolTest, PartialLineAtTheEndOfAFullBufferMovesToTheFront)
{
    LineRecorder& p = open(8);
    ASSERT_TRUE(deliver("abc\ndefg")); // fills all 8 bytes
    // "abc\n" is consumed and the 4 bytes of "defg" move to the front, so the next read starts at
    // offset 4 with 8 - 4 = 4 bytes free.
    EXPECT_EQ(m_stream->readAt(), m_bufferStart + 4);
    EXPECT_EQ(m_stream->readLength(), 4u);
    ASSERT_TRUE(deliver("hi\n"));
    EXPECT_EQ(p.lines, (std::vector<std::string>{"abc", "defghi"}));
    // A line of buffer size - 1 bytes plus its end still fits.
    ASSERT_TRUE(deliver("1234567\n"));
    EXPECT_EQ(p.lines.back(), "1234567");
}

TEST_F(TxtProtocolTest, LineFillingTheWholeBufferIsAnErrorThatClosesTheStream)
{
    support::LogCapture log(Log::FLT);
    LineRecorder& p = open(16);
    // 10 of 16 bytes are used, so 6 remain; the next delivery fills them exactly, leaving no room
    // to read a line end.
    ASSERT_TRUE(deliver("0123456789"));
    EXPECT_FALSE(deliver("abcdef")); // 16 bytes, no line end
    EXPECT_TRUE(p.lines.empty());
    EXPECT_EQ(m_stream->getState(), ASIO::IOStream::CLOSED);
    const auto lines = log.matching("command to large");
    // Fatal on mismatch, because lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("TxtProtocol::onDataReceive() - command to large (max size is: 16 bytes)"),
              std::string::npos)
        << lines[0];
}

TEST_F(TxtProtocolTest, RefusedLineStaysPendingAndStartsTheNextOne)
{
    LineRecorder& p = open(64);
    p.refuseOnce = {"ab"};
    // "ab" is refused, its "\n" is restored, and the scan goes on to the next end, giving one line
    // of five bytes. A refusal is not an error: the delivery still returns true.
    ASSERT_TRUE(deliver("ab\ncd\n"));
    // The line end of the refused line is back in place, inside the next one.
    EXPECT_EQ(p.lines, std::vector<std::string>{"ab\ncd"});
}

TEST_F(TxtProtocolTest, SendsTextAndFormatsAndIsSilentWithoutAStream)
{
    LineRecorder& p = open(64);
    ASSERT_TRUE(support::runOn(m_io, [&] {
        p.sendText("one ");
        p.sendText(std::string("two "));
        p.sendFormat("%d-%s\r\n", 3, "three");
    }));
    EXPECT_EQ(m_stream->takeOutput(), "one two 3-three\r\n");

    // Never given to a stream, so nothing else owns it and it can live on the stack.
    LineRecorder detached(16);
    support::LogCapture log(Log::PNC);
    detached.sendText("lost");
    detached.sendText(std::string("lost too"));
    detached.sendFormat("%s", "silent");
    const auto lines = log.lines();
    // Three sends but two messages: both sendText() overloads report the missing stream, while
    // sendFormat() logs nothing here.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("::sendText(lost) - no connection fro this protocol"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("::sendText(lost too) - no connection"), std::string::npos) << lines[1];
}

} // namespace
