// A message with a local file and a local preview, sent as the robot sends
// it (with upload notifications), against the service stand-in and the
// storage stand-in: the login's storage configuration reaches the
// uploader, the preview and the file are stored, the members hear that the
// upload completed, and the message the service receives carries the meta
// with both pairs of SID and publish URI.

#include "ChatsLiveFixture.h"

#include "DVL/UI/Attachments/VoiceMessageObserver.h"
#include "DVL/UI/Attachments/VoiceStreamSender.h"
#include "DVL/UI/Chats/MessageComposer.h"
#include "JSON/Array.h"
#include "support/StoragePeer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace livetest;
using DVL::UI::SendMessageRequest;
using support::StoragePeer;

class AttachmentsLive : public ChatsLive
{
protected:
    static void SetUpTestSuite()
    {
        ChatsLive::SetUpTestSuite();
        s_storage = new StoragePeer;
        peer().command(R"({"cmd":"login","storage":{"url":")" + s_storage->storageURL() +
                       R"(","container":"team-files","auth":"storage-token","ttl":86400}})");
    }
    static void TearDownTestSuite()
    {
        delete s_storage;
        s_storage = nullptr;
        ChatsLive::TearDownTestSuite();
    }
    static StoragePeer& storage() { return *s_storage; }

    // The SID the storage stand-in gave the next stored file.
    static std::string nextSid(size_t& size)
    {
        const JSON::Object& up = storage().waitFor(StoragePeer::event("upload"));
        const JSON::Entry* data = up.safeArray("parts").at(0);
        size = data && data->type() == JSON::TypeObject ? static_cast<const JSON::Object*>(data)->getUInt("size", 0)
                                                        : 0;
        const JSON::Entry* json = up.safeArray("parts").at(1);
        if (json && json->type() == JSON::TypeObject) {
            EXPECT_NE(static_cast<const JSON::Object*>(json)->getString("text", "").find(R"("container_sid":"team-files")"),
                      std::string::npos);
        }
        return storage().waitFor(StoragePeer::event("answered")).getString("sid", "");
    }

    support::TempDir dir;
    inline static StoragePeer* s_storage = nullptr;
};

TEST_F(AttachmentsLive, FileAndPreviewReachTheServiceWithBothPairs)
{
    openBoth(kTeam);
    peer().skipAll();
    const std::string file = dir.write("report.pdf", std::string(4000, 'r'));
    const std::string preview = dir.write("report.png", std::string(400, 'p'));
    alice.with(kTeam, [&](LiveChat& c) {
        SendMessageRequest r;
        r.text() = "the report";
        r.transaction = 1;
        r.addAttachment(file, "report.pdf", 1);
        r.attachments[0].previewPath = preview;
        r.attachments[0].previewWidth = 40;
        r.attachments[0].previewHeight = 30;
        return c.sendMessage(r) != nullptr;
    });
    size_t size = 0;
    const std::string previewSid = nextSid(size);
    EXPECT_EQ(size, 400u);
    const std::string fileSid = nextSid(size);
    EXPECT_EQ(size, 4000u);

    const JSON::Object& done = peer().waitFor(ServicePeer::packet(19));
    EXPECT_NE(ServicePeer::text(done, 15).find(R"("status": "completed")"), std::string::npos);
    const JSON::Object& message = peer().waitFor(ServicePeer::packet(18));
    JSON::Object meta;
    ASSERT_TRUE(meta.tryParse(Utils::EString(ServicePeer::text(message, 16)), "meta"));
    const JSON::Entry* first = meta.safeArray("items").at(0);
    ASSERT_TRUE(first && first->type() == JSON::TypeObject);
    const auto& entry = static_cast<const JSON::Object&>(*first);
    const std::string base = storage().storageURL() + "/p/";
    EXPECT_EQ(entry.getString("status", ""), "ready");
    EXPECT_EQ(entry.getString("sid", ""), fileSid);
    EXPECT_EQ(entry.getString("publishURI", ""), base + fileSid);
    EXPECT_EQ(entry.safeObject("preview").getString("sid", ""), previewSid);
    EXPECT_EQ(entry.safeObject("preview").getString("publishURI", ""), base + previewSid);
    EXPECT_EQ(entry.getString("name", ""), "report.pdf");
    EXPECT_TRUE(bob.sees(kTeam, "new the report from " + std::to_string(kAlice)));
    EXPECT_TRUE(alice.sees(kTeam, "sent the report"));
}

} // namespace

namespace {

// A voice message in mode 1: the start request names the chat, its tag, the
// mode and the voice message's UUID; the service's URL reaches the sender,
// the first frame brings the pending message into the chat, and the
// records arrive at the resumable-upload stand-in.
TEST_F(AttachmentsLive, VoiceMessageAsksForItsURLAndStreams)
{
    openBoth(kTeam);
    const std::string path = "/voice/live";
    peer().command(R"({"cmd":"api_answer","type":"APIRequest","command":9,"entries":[{"k":85,"t":"str","v":")" +
                   storage().uploadURL(path) + R"("}]})");
    peer().skipAll();
    RefObj::Ptr<DVL::UI::VoiceStreamSender> sender =
        alice.with(kTeam, [](LiveChat& c) { return c.startVoiceMessage(1, false); });
    ASSERT_TRUE(sender);
    const JSON::Object& start = peer().waitFor(ServicePeer::packet(41));
    EXPECT_EQ(ServicePeer::fixed(start, "command"), 9u);
    EXPECT_EQ(ServicePeer::number(start, 172), 1u);
    EXPECT_NE(ServicePeer::entry(start, 22), nullptr);
    EXPECT_NE(ServicePeer::entry(start, 5), nullptr);
    const std::string uuid = alice.with(kTeam, [&](LiveChat&) { return sender->observer()->uuid(); });
    EXPECT_EQ(ServicePeer::text(start, 40), uuid);
    const std::string frame(40, 'v');
    sender->pushFrame(frame.data(), 40);
    EXPECT_TRUE(alice.sees(kTeam, "new Voice message from " + std::to_string(kAlice)));
    const JSON::Object& record = storage().waitFor(StoragePeer::event("record"));
    EXPECT_EQ(record.getString("path", ""), path);
    EXPECT_EQ(record.getUInt("length", 0), 44u);
    sender->flush();
    storage().waitFor(StoragePeer::event("voice_end"));
    EXPECT_TRUE(support::waitUntil([&] { return (sender->flags() & DVL::UI::VoiceStreamSender::ACTIVE) == 0; }));
}

} // namespace
