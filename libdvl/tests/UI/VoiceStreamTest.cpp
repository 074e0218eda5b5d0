// Voice-message streaming against the resumable-upload stand-in: the
// records as they arrive (frames, the end record with and without a
// scheduled time), frames queued before the URL, a service offset inside a
// frame resumed with HEAD and PATCH, cancel by DELETE, a 404 ending the
// stream for good, frames too long for a record; and the pending voice
// message a recording shows in its chat.

#include "AttachmentFixture.h"

#include "DVL/UI/Attachments/VoiceMessageObserver.h"
#include "DVL/UI/Attachments/VoiceMessageStartAction.h"
#include "DVL/UI/Attachments/VoiceStreamSender.h"
#include "support/StoragePeer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using DVL::UI::VoiceStreamSender;
using support::StoragePeer;

std::string frame(size_t n, unsigned seed)
{
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<char>(seed + i);
    return out;
}

// The record as the wire carries it, in hex.
std::string recordHex(const std::string& bytes)
{
    const size_t length = bytes.size() + 4;
    std::string head;
    head.push_back(static_cast<char>(length & 0xff));
    head.push_back(static_cast<char>(length >> 8));
    head.push_back(static_cast<char>(5760 & 0xff));
    head.push_back(static_cast<char>(5760 >> 8));
    return support::toHex(head + bytes);
}

class VoiceStreamTest : public attachtest::StorageFixture
{
protected:
    void SetUp() override
    {
        StorageFixture::SetUp();
        VoiceStreamSender::setReconnectDelay(50);
        m_path = "/voice/" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override
    {
        for (auto& s : m_senders)
            s->cancel();
        m_senders.clear();
        AttachmentFixture::TearDown();
        VoiceStreamSender::setReconnectDelay(VoiceStreamSender::kDefaultReconnectMs);
    }

    VoiceStreamSender* sender(uint32_t mode = 2)
    {
        m_senders.emplace_back(onUI([&] {
            return RefObj::Ptr<VoiceStreamSender>(new VoiceStreamSender(*chat->netClient(), chat->id(), mode));
        }));
        return m_senders.back().get();
    }
    // The next record the stand-in read on the path.
    const JSON::Object& record()
    {
        const std::string p = m_path;
        return peer().waitFor([p](const JSON::Object& r) {
            return r.getString("ev", "") == "record" && r.getString("path", "") == p;
        });
    }
    bool inactive(VoiceStreamSender* s)
    {
        return support::waitUntil([&] { return (s->flags() & VoiceStreamSender::ACTIVE) == 0; });
    }

    std::string m_path;
    std::vector<RefObj::Ptr<VoiceStreamSender>> m_senders;
};

// Frames pushed before the URL is known wait; then one POST without a
// length carries them as records at their offsets, and the end record with
// the scheduled time closes the upload.
TEST_F(VoiceStreamTest, RecordsOnTheWire)
{
    VoiceStreamSender* s = sender();
    const std::vector<std::string> frames = {frame(100, 1), frame(60, 2), frame(0, 3)};
    for (const std::string& f : frames)
        EXPECT_TRUE(s->pushFrame(f.data(), static_cast<uint32_t>(f.size())));
    EXPECT_EQ(s->duration(), 360u);
    s->setUploadURL(peer().uploadURL(m_path));
    const JSON::Object& post = peer().waitFor(StoragePeer::request("POST", m_path));
    EXPECT_EQ(post.safeObject("headers").getString("content-length", "<none>"), "<none>");
    uint64_t offset = 0;
    for (const std::string& f : frames) {
        const JSON::Object& r = record();
        EXPECT_EQ(r.getString("hex", ""), recordHex(f));
        EXPECT_EQ(r.getUInt64("offset", 1), offset);
        offset += f.size() + 4;
    }
    EXPECT_EQ(offset, 172u);
    s->setScheduledTime(0x01020304);
    s->flush();
    const JSON::Object& end = record();
    EXPECT_EQ(end.getString("hex", ""), "0800000004030201");
    EXPECT_EQ(end.getUInt64("offset", 0), 172u);
    ASSERT_TRUE(inactive(s));
    EXPECT_EQ(peer().waitFor(StoragePeer::event("voice_end")).getUInt("size", 0), 172u);
    EXPECT_EQ(s->queuedRecords(), 0u);
    EXPECT_EQ(s->committedOffset(), 172u);
}

TEST_F(VoiceStreamTest, EndRecordWithoutScheduledTime)
{
    VoiceStreamSender* s = sender();
    const std::string f = frame(10, 9);
    s->pushFrame(f.data(), 10);
    s->flush();
    s->pushFrame(f.data(), 10); // after the end: dropped
    s->setUploadURL(peer().uploadURL(m_path));
    record();
    EXPECT_EQ(record().getString("hex", ""), "04000000");
    ASSERT_TRUE(inactive(s));
}

// The service confirms up to 10 bytes short of the second record's end and
// the connection breaks: after the reconnect delay HEAD asks, and the
// PATCH from the end of the first record sends the second again whole.
TEST_F(VoiceStreamTest, OffsetInsideAFrameResendsItWhole)
{
    peer().command(R"({"cmd":"rule","method":"POST","path":")" + m_path +
                   R"(","records_then_break":2,"offset_minus":10})");
    peer().command(R"({"cmd":"rule","method":"HEAD","path":")" + m_path + R"(","offset_minus":10})");
    VoiceStreamSender* s = sender();
    const std::string a = frame(50, 1), b = frame(80, 2), c = frame(30, 3);
    s->setUploadURL(peer().uploadURL(m_path));
    s->pushFrame(a.data(), 50);
    s->pushFrame(b.data(), 80);
    record();
    record();
    peer().waitFor(StoragePeer::event("break"));
    peer().waitFor(StoragePeer::request("HEAD", m_path));
    const JSON::Object& patch = peer().waitFor(StoragePeer::request("PATCH", m_path));
    EXPECT_EQ(patch.safeObject("headers").getString("upload-offset", ""), "54");
    EXPECT_EQ(patch.safeObject("headers").getString("content-length", "<none>"), "<none>");
    const JSON::Object& again = record();
    EXPECT_EQ(again.getUInt64("offset", 0), 54u);
    EXPECT_EQ(again.getString("hex", ""), recordHex(b));
    s->pushFrame(c.data(), 30);
    EXPECT_EQ(record().getUInt64("offset", 0), 138u);
    s->flush();
    ASSERT_TRUE(inactive(s));
    EXPECT_EQ(peer().waitFor(StoragePeer::event("voice_end")).getUInt("size", 0), 172u);
}

// A cancel before the URL is known: once it is, the connection only asks
// the service to DELETE the upload; its 200 ends the sender.
TEST_F(VoiceStreamTest, CancelByDelete)
{
    VoiceStreamSender* s = sender();
    const std::string f = frame(20, 5);
    s->pushFrame(f.data(), 20);
    s->cancel();
    s->pushFrame(f.data(), 20); // after the cancel: dropped
    s->setUploadURL(peer().uploadURL(m_path));
    const JSON::Object& del = peer().waitFor(StoragePeer::event("request"));
    EXPECT_EQ(del.getString("method", ""), "DELETE");
    EXPECT_EQ(del.getString("path", ""), m_path);
    peer().waitFor(StoragePeer::event("deleted"));
    ASSERT_TRUE(inactive(s));
    EXPECT_EQ(peer().tryWaitFor(StoragePeer::event("request"), 300), nullptr);
}

// A 404 ends the voice message: nothing more goes out, also after the close.
TEST_F(VoiceStreamTest, NotFoundEndsTheStream)
{
    peer().command(R"({"cmd":"rule","method":"POST","path":")" + m_path + R"(","status":404})");
    VoiceStreamSender* s = sender();
    const std::string f = frame(20, 5);
    s->setUploadURL(peer().uploadURL(m_path));
    s->pushFrame(f.data(), 20);
    peer().waitFor(StoragePeer::request("POST", m_path));
    ASSERT_TRUE(inactive(s));
    s->pushFrame(f.data(), 20);
    EXPECT_EQ(peer().tryWaitFor(StoragePeer::event("request"), 300), nullptr);
}

TEST_F(VoiceStreamTest, FramesMustFitTheRecordLength)
{
    VoiceStreamSender* s = sender();
    const std::string big(VoiceStreamSender::kMaxFrame + 1, 'x');
    EXPECT_FALSE(s->pushFrame(big.data(), static_cast<uint32_t>(big.size())));
    EXPECT_TRUE(s->pushFrame(big.data(), VoiceStreamSender::kMaxFrame));
    EXPECT_EQ(s->duration(), 120u);
}

// Mode 1: the first frame brings a pending "Voice message" into the chat;
// a cancel takes it out again. An answer without a URL gives the
// recording up the same way.
TEST_F(VoiceStreamTest, PendingVoiceMessageComesAndGoes)
{
    VoiceStreamSender* s = sender(1);
    RefObj::Ptr<DVL::UI::VoiceMessageStartAction> action = onUI([&] {
        return RefObj::Ptr<DVL::UI::VoiceMessageStartAction>(new DVL::UI::VoiceMessageStartAction(chat.get(), s, 1));
    });
    const std::string f = frame(20, 5);
    s->pushFrame(f.data(), 20);
    ASSERT_TRUE(support::waitUntil([&] { return onUI([&] { return !chat->trace.empty(); }); }));
    onUI([&] {
        EXPECT_EQ(chat->trace.back(), "new Voice message");
        const DVL::UI::AMessage* pending = s->observer()->pendingMessage();
        ASSERT_NE(pending, nullptr);
        EXPECT_EQ(pending->uuid(), s->observer()->uuid());
        EXPECT_EQ(attachtest::textOf(pending->meta()), DVL::UI::VoiceMessageObserver::kPendingMeta);
        action->onUploadURL(std::string());
    });
    ASSERT_TRUE(support::waitUntil([&] { return onUI([&] { return chat->trace.back() == "removed Voice message"; }); }));
}

} // namespace
