// A message with a local file and a local preview, sent as the robot sends
// it (with upload notifications), against the service stand-in and the
// storage stand-in: the login's storage configuration reaches the
// uploader, the preview and the file are stored, the members hear that the
// upload completed, and the message the service receives carries the meta
// with both pairs of SID and publish URI.

#include "ChatsLiveFixture.h"

#include "DVL/UI/Attachments/VoiceMessageObserver.h"
#include "DVL/UI/Attachments/VoiceStreamSender.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Chats/MessageComposer.h"
#include "JSON/Array.h"
#include "support/StoragePeer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

    // One attachment entry: a local file with its name and local preview.
    struct Item
    {
        std::string file;
        std::string name;
        std::string preview;
        uint32_t previewWidth = 0;
        uint32_t previewHeight = 0;
    };

    // Alice sends the text with the items as one upload transaction.
    bool sendFiles(const std::string& text, const std::vector<Item>& items)
    {
        return alice.with(kTeam, [&](LiveChat& c) {
            SendMessageRequest r;
            r.text() = text;
            r.transaction = 1;
            for (const Item& item : items) {
                r.addAttachment(item.file, item.name, 1);
                r.attachments.back().previewPath = item.preview;
                r.attachments.back().previewWidth = item.previewWidth;
                r.attachments.back().previewHeight = item.previewHeight;
            }
            return c.sendMessage(r) != nullptr;
        });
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
    ASSERT_TRUE(sendFiles("the report", {{file, "report.pdf", preview, 40, 30}}));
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

// The progress of an item counts the bytes of the storage body less its
// framing (what is not the item), never more than the item: the preview's
// reports end with its size, and the file's first report is the first
// 32000-byte piece less the framing, then one piece more each time, until
// the file's size.
TEST_F(AttachmentsLive, ProgressCountsEachItemsOwnBytes)
{
    openBoth(kTeam);
    peer().skipAll();
    constexpr uint64_t kFile = 100000, kPreview = 700, kPiece = 32000;
    const std::string file = dir.write("big.bin", std::string(kFile, 'f'));
    const std::string preview = dir.write("big.png", std::string(kPreview, 'p'));
    alice.h.onUI([](uitest::TestClient& c) { c.hooks.clear(); });
    ASSERT_TRUE(sendFiles("progress", {{file, "big.bin", preview}}));
    storage().waitFor(StoragePeer::event("upload"));
    const uint64_t fileBody = storage().waitFor(StoragePeer::event("upload")).getUInt64("length", 0);
    ASSERT_GT(fileBody, kFile);
    EXPECT_TRUE(alice.sees(kTeam, "sent progress"));
    std::vector<uint64_t> reports;
    alice.h.ui().run([&] {
        for (const std::string& hook : alice.h.client().hooks)
            if (hook.rfind("progress:", 0) == 0)
                reports.push_back(std::stoull(hook.substr(9)));
        return 0;
    });
    // The preview ends with its size twice (the body's end, then its done).
    const auto previewEnd = std::search_n(reports.begin(), reports.end(), 2, kPreview);
    ASSERT_NE(previewEnd, reports.end()) << testing::PrintToString(reports);
    const std::vector<uint64_t> previewReports(reports.begin(), previewEnd + 2);
    const std::vector<uint64_t> fileReports(previewEnd + 2, reports.end());
    ASSERT_GE(fileReports.size(), 5u) << testing::PrintToString(reports);
    EXPECT_TRUE(std::is_sorted(previewReports.begin(), previewReports.end()));
    EXPECT_TRUE(std::is_sorted(fileReports.begin(), fileReports.end()));
    EXPECT_GT(previewReports.front(), 0u);
    const uint64_t framing = fileBody - kFile;
    EXPECT_EQ(fileReports[0], kPiece - framing);
    EXPECT_EQ(fileReports[1], 2 * kPiece - framing);
    EXPECT_EQ(fileReports[2], 3 * kPiece - framing);
    EXPECT_EQ(std::vector<uint64_t>(fileReports.end() - 2, fileReports.end()), std::vector<uint64_t>(2, kFile));
}

// A storage refusal on the second entry's preview: the first entry stays
// ready with both pairs, the second and every later one are failed, nothing
// after the refusal is stored, and the uploader reports the failure.
TEST_F(AttachmentsLive, PreviewFailureMarksTheRestFailed)
{
    openBoth(kTeam);
    peer().skipAll();
    alice.h.onUI([](uitest::TestClient& c) { c.hooks.clear(); });
    for (const char* answer : {R"({"cmd":"upload"})", R"({"cmd":"upload"})", R"({"cmd":"upload","status":401})"})
        storage().command(answer);
    std::vector<Item> items;
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i);
        items.push_back({dir.write("f" + n + ".bin", std::string(500 + i, 'f')), "f" + n,
                         dir.write("p" + n + ".png", std::string(50 + i, 'p'))});
    }
    ASSERT_TRUE(sendFiles("three", items));
    size_t size = 0;
    const std::string previewSid = nextSid(size);
    const std::string fileSid = nextSid(size);
    EXPECT_EQ(storage().waitFor(StoragePeer::event("answered")).getUInt("status", 0), 401u);
    ASSERT_TRUE(support::waitUntil([&] {
        return alice.h.ui().run([&] {
            const std::vector<std::string>& hooks = alice.h.client().hooks;
            return std::find(hooks.begin(), hooks.end(), "failed:0") != hooks.end();
        });
    }));
    const std::string metaText = alice.with(kTeam, [](LiveChat& c) {
        const DVL::UI::AMessage* m = c.messages().newest();
        return m ? std::string(m->meta().str().view()) : std::string();
    });
    JSON::Object meta;
    ASSERT_TRUE(meta.tryParse(Utils::EString(metaText), "meta")) << metaText;
    const JSON::Array& stored = meta.safeArray("items");
    ASSERT_EQ(stored.size(), 3u) << metaText;
    const std::string expected[][3] = {{"ready", fileSid, previewSid}, {"failed", "", ""}, {"failed", "", ""}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const JSON::Entry* entry = stored.at(i);
        ASSERT_TRUE(entry && entry->type() == JSON::TypeObject);
        const auto& item = static_cast<const JSON::Object&>(*entry);
        EXPECT_EQ(item.getString("status", ""), expected[i][0]);
        EXPECT_EQ(item.getString("sid", ""), expected[i][1]);
        EXPECT_EQ(item.safeObject("preview").getString("sid", ""), expected[i][2]);
    }
    // The third entry was never offered to the storage.
    EXPECT_EQ(storage().tryWaitFor(StoragePeer::event("upload"), 200), nullptr);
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
