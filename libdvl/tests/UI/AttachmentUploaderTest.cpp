// The attachment uploader's common part and the slot negotiation, without a
// service: the meta and entries a request's files make, the "upload-slot"
// SIDs, the slot replies the server may send (good and bad), the events
// that end an uploader, the map of live uploaders, and the byte count a
// storage upload reports per item.

#include "AttachmentFixture.h"

#include "DVL/UI/Attachments/ExternalAttachmentUploader.h"
#include "DVL/UI/Attachments/UploadersMap.h"
#include "DVL/UI/Attachments/VQAttachmentUploader.h"
#include "Log/Log.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using attachtest::AttachmentFixture;
using attachtest::textOf;
using DVL::UI::AttachmentUploader;
using DVL::UI::AttachmentUploaderWithSlots;
using DVL::UI::SendMessageRequest;

class AttachmentUploaderTest : public AttachmentFixture
{
protected:
    // Two images with local previews: a file of 1000 bytes with a preview of
    // 100, one of 2000 with a preview of 200.
    SendMessageRequest twoImages(uint32_t kind)
    {
        SendMessageRequest r;
        r.text() = "pics";
        r.uploaderKind = kind;
        for (int i = 0; i < 2; ++i) {
            SendMessageRequest::Attachment a;
            a.path = dir.write("img" + std::to_string(i) + ".png", std::string(1000 * (i + 1), 'x'));
            a.previewPath = dir.write("prev" + std::to_string(i) + ".png", std::string(100 * (i + 1), 'p'));
            a.name = "img" + std::to_string(i) + ".png";
            a.kind = 2;
            a.width = 640;
            a.height = 480;
            a.previewWidth = 64;
            a.previewHeight = 48;
            r.attachments.push_back(a);
        }
        return r;
    }
    // The uploader once its slot request went out (the meta committed).
    AttachmentUploaderWithSlots* slotsRequested(AttachmentUploader* uploader)
    {
        auto* slots = dynamic_cast<AttachmentUploaderWithSlots*>(uploader);
        EXPECT_NE(slots, nullptr);
        EXPECT_TRUE(support::waitUntil([&] { return onUI([&] { return slots->isWaiting(); }); }));
        return slots;
    }
};

// The request's files become entries and pending meta records; the message
// shows the names and keeps the local paths; the client hears the start.
TEST_F(AttachmentUploaderTest, PrepareBuildsMetaEntriesAndPaths)
{
    SendMessageRequest r = twoImages(AttachmentUploader::KindExternal);
    SendMessageRequest::Attachment link;
    link.path = "HTTPS://cdn.example.com/a.pdf";
    link.previewPath = "http://cdn.example.com/a.png";
    link.name = "a.pdf";
    link.kind = 1;
    link.size = 5000;
    link.previewSize = 50;
    r.attachments.push_back(link);
    auto [message, uploader] = send(r, [&](DVL::UI::AMessage* message, AttachmentUploader* uploader) {
        ASSERT_NE(uploader, nullptr);
        ASSERT_EQ(uploader->entries().size(), 3u);
        EXPECT_EQ(uploader->entries()[0].totalBytes, 1100u);
        EXPECT_EQ(uploader->entries()[1].totalBytes, 2200u);
        EXPECT_EQ(uploader->entries()[2].totalBytes, 5050u);
        EXPECT_EQ(uploader->totalBytes(), 8350u);
        EXPECT_EQ(textOf(message->altText()), "img0.png, img1.png, a.pdf");
        const DVL::UI::UploadFiles* files = DVL::UI::uploadFilesOf(*message);
        ASSERT_NE(files, nullptr);
        ASSERT_EQ(files->size(), 3u);
        EXPECT_EQ((*files)[0].previewPath, r.attachments[0].previewPath);
        EXPECT_TRUE((*files)[2].path.empty());
        EXPECT_TRUE((*files)[2].previewPath.empty());
        EXPECT_NE(textOf(message->meta()).find(R"("status":"pending")"), std::string::npos);
        auto* transaction = uploader->transaction();
        // The transaction keeps the failed meta for a failed upload.
        EXPECT_NE(transaction->pendingMeta().find(R"("status":"failed")"), std::string::npos);
        EXPECT_EQ(transaction->pendingMeta().find(R"("status":"pending")"), std::string::npos);
    });
    ASSERT_NE(uploader, nullptr);
    EXPECT_TRUE(hooked("started:8350"));
}

// Items get slots in the order preview 0, file 0, preview 1, file 1; a URL
// item is recorded at once (no preview object for a URL preview); the
// message goes out with the "upload-slot" SIDs.
TEST_F(AttachmentUploaderTest, SlotsAreNumberedInItemOrder)
{
    SendMessageRequest r = twoImages(AttachmentUploader::KindExternal);
    SendMessageRequest::Attachment link;
    link.path = "https://cdn.example.com/a.pdf";
    link.previewPath = "https://cdn.example.com/a.png";
    link.name = "a.pdf";
    link.kind = 1;
    r.attachments.push_back(link);
    auto [message, uploader] = send(r);
    AttachmentUploaderWithSlots* slots = slotsRequested(uploader);
    onUI([&, message = message] {
        ASSERT_EQ(slots->slots().size(), 4u);
        const std::unique_ptr<JSON::Object> meta = metaOf(*message);
        EXPECT_EQ(item(*meta, 0).safeObject("preview").getString("sid", ""), "upload-slot:0");
        EXPECT_EQ(item(*meta, 0).getString("sid", ""), "upload-slot:1");
        EXPECT_EQ(item(*meta, 1).safeObject("preview").getString("sid", ""), "upload-slot:2");
        EXPECT_EQ(item(*meta, 1).getString("sid", ""), "upload-slot:3");
        EXPECT_EQ(item(*meta, 2).getString("publishURI", ""), "https://cdn.example.com/a.pdf");
        EXPECT_EQ(item(*meta, 2).getString("status", ""), "ready");
        EXPECT_EQ(item(*meta, 2).find("preview"), nullptr);
        EXPECT_TRUE(slots->transaction()->isReady());
        EXPECT_EQ(slots->slots()[1].path, r.attachments[0].path);
        EXPECT_FALSE(slots->slots()[1].preview);
    });
}

TEST_F(AttachmentUploaderTest, OnlyUrlItemsCommitWithoutSlots)
{
    SendMessageRequest r;
    r.uploaderKind = AttachmentUploader::KindExternal;
    r.addAttachment("https://cdn.example.com/a.pdf", "a.pdf", 1);
    r.attachments[0].size = 77;
    auto [message, uploader] = send(r);
    ASSERT_TRUE(hooked("finished:0"));
    onUI([&, message = message, uploader = uploader] {
        EXPECT_FALSE(uploader->isPending());
        EXPECT_FALSE(static_cast<AttachmentUploaderWithSlots*>(uploader)->isWaiting());
        const std::unique_ptr<JSON::Object> meta = metaOf(*message);
        EXPECT_EQ(item(*meta, 0).getString("status", ""), "ready");
        EXPECT_EQ(item(*meta, 0).getString("publishURI", ""), "https://cdn.example.com/a.pdf");
        EXPECT_TRUE(uploader->transaction()->isCommitted());
        EXPECT_FALSE(uploader->transaction()->isReady()); // no slot request
    });
}

// The server's answer to the slot request: every reply that cannot serve
// fails the upload for all files without committing the transaction; a
// good one makes the URLs known (kind 3: the application hears of it).
TEST_F(AttachmentUploaderTest, SlotRepliesGoodAndBad)
{
    struct Case
    {
        const char* name;
        std::string reply;
        std::string error; // "" when accepted
    };
    const Case cases[] = {
        {"not an array", R"({"id":0,"url":"http://a/0"})", "slots info is not a JSON array"},
        {"not JSON", "[{", "*"},
        {"too few", R"([{"id":0,"url":"http://a/0"}])", "receive 1 slots info, expected 4"},
        {"unknown id", R"([{"id":0,"url":"u"},{"id":1,"url":"u"},{"id":2,"url":"u"},{"id":9,"url":"u"}])",
         "bad slot id 9 (have 4 slots)"},
        {"no id is slot 0, slot 3 left",
         R"([{"url":"u0"},{"id":1,"url":"u1"},{"id":2,"url":"u2"},{"id":0,"url":"u0b"}])",
         "URL for slot 3 not received"},
        {"any order", R"([{"id":3,"url":"http://h/3"},{"id":1,"url":"http://h/1"},7,{"id":0,"url":"http://h/0"}])",
         "URL for slot 2 not received"},
        {"good", R"([{"id":3,"url":"http://h/3?sig=S3"},{"id":1,"url":"http://h/1"},{"id":2,"url":"http://h/2"},)"
                 R"({"id":0,"url":"http://h/0"}])",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::LogCapture log(Log::PNC | Log::DBG);
        h.onUI([](uitest::TestClient& client) { client.hooks.clear(); });
        SendMessageRequest r = twoImages(AttachmentUploader::KindExternal);
        auto [message, uploader] = send(r);
        AttachmentUploaderWithSlots* slots = slotsRequested(uploader);
        RefObj::Ptr<AttachmentUploader> held = onUI([uploader = uploader] { return retain(uploader); });
        onUI([&, message = message] {
            slots->onSlotsInfo(c.reply);
            if (c.error.empty()) {
                EXPECT_TRUE(slots->isPending());
                EXPECT_EQ(slots->fileSlotURL(1), "http://h/3?sig=S3");
                EXPECT_EQ(slots->previewSlotURL(1), "http://h/2");
                EXPECT_EQ(slots->previewSlotURL(0), "http://h/0");
                EXPECT_EQ(h.client().hooks.back(), "ready:4");
                // A second reply is only logged.
                slots->onSlotsInfo(c.reply);
                slots->commitAsOK();
                return;
            }
            EXPECT_FALSE(slots->isPending());
            const std::unique_ptr<JSON::Object> meta = metaOf(*message);
            EXPECT_EQ(item(*meta, 0).getString("status", ""), "failed");
            EXPECT_EQ(item(*meta, 1).getString("status", ""), "failed");
            // The transaction is left as it was (the message went out
            // with the slot request).
            EXPECT_TRUE(slots->transaction()->isReady());
            const std::vector<std::string>& hooks = h.client().hooks;
            EXPECT_EQ(std::vector<std::string>(hooks.end() - 2, hooks.end()),
                      (std::vector<std::string>{"failed:0", "finished:0"}));
        });
        const std::vector<std::string> failures = log.matching("fail accept uploader slots info");
        if (c.error.empty()) {
            EXPECT_TRUE(failures.empty());
            EXPECT_EQ(log.matching("ignore slots info 1 0").size(), 1u);
        } else {
            ASSERT_EQ(failures.size(), 1u);
            if (c.error != "*") {
                EXPECT_NE(failures[0].find(c.error), std::string::npos) << failures[0];
            }
        }
        // The pre-signed URLs reach the log without their query.
        EXPECT_TRUE(log.matching("sig=").empty());
    }
}

// A failure event for another message is ignored; one for this message
// ends the upload as failed; an uploader not in the map is not removed.
TEST_F(AttachmentUploaderTest, FailureEventsAndTheMap)
{
    SendMessageRequest r = twoImages(AttachmentUploader::KindExternal);
    auto [message, uploader] = send(r);
    AttachmentUploaderWithSlots* slots = slotsRequested(uploader);
    support::LogCapture log(Log::WRN | Log::PNC);
    onUI([&, message = message] {
        slots->onUploadFailedEvent("other-uuid");
        EXPECT_TRUE(slots->isPending());
        RefObj::Ptr<AttachmentUploader> held = retain(slots);
        slots->onUploadFailedEvent(message->uuid());
        EXPECT_FALSE(slots->isPending());
        EXPECT_EQ(h.client().uploaders().size(), 0u);
        EXPECT_FALSE(h.client().uploaders().remove(*slots));
        // Late events do nothing.
        slots->onMessageApproved();
        slots->abort();
    });
    EXPECT_EQ(log.matching("ignore upload failed for message [other-uuid]").size(), 1u);
    EXPECT_EQ(log.matching("not found").size(), 1u); // the PNC of the failed remove
}

// The server approves the message: the uploader ends without a meta of its
// own, and the approval's new key files it first (remap).
TEST_F(AttachmentUploaderTest, ApprovalEndsTheUploader)
{
    SendMessageRequest r = twoImages(AttachmentUploader::KindExternal);
    auto [message, uploader] = send(r);
    AttachmentUploaderWithSlots* slots = slotsRequested(uploader);
    onUI([&, message = message] {
        RefObj::Ptr<AttachmentUploader> held = retain(slots);
        DVL::UI::NetClient& nc = *chat->netClient();
        const uint64_t key = message->id();
        nc.remapUploader(0, key + 5, key);
        EXPECT_EQ(nc.findUploader(0, key + 5), slots);
        EXPECT_EQ(slots->key(), key + 5);
        const std::string metaBefore = textOf(message->meta());
        slots->onMessageApproved();
        EXPECT_FALSE(slots->isPending());
        EXPECT_EQ(nc.findUploader(0, key + 5), nullptr);
        EXPECT_EQ(textOf(message->meta()), metaBefore);
        EXPECT_EQ(h.client().hooks.back(), "finished:0");
    });
}

// The storage upload counts the whole multipart body: the framing comes
// first, the item's bytes after it, never more than its size.
TEST(VQUploaderProgress, ItemBytesOfTheBody)
{
    struct Case
    {
        uint64_t sent;
        int64_t length;
        uint64_t size;
        uint64_t expected;
    };
    const Case cases[] = {
        {0, 1000, 900, 0},    {100, 1000, 900, 0}, {101, 1000, 900, 1}, {600, 1000, 900, 500},
        {1000, 1000, 900, 900}, {1200, 1000, 900, 900}, {50, 40, 900, 50}, {5000, 40, 900, 900},
        {10, 0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DVL::UI::VQAttachmentUploader::VQUploader::itemProgress(c.sent, c.length, c.size), c.expected)
            << c.sent << " of " << c.length << " for " << c.size;
}

} // namespace
