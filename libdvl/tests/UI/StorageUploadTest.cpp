// The default uploader (kind 1) against the storage stand-in: a message with
// a local file and a local preview stores the preview, then the file, and
// its meta ends with both pairs of SID and publish URI; progress is counted
// per item; a failed preview of a later file fails that file and the rest;
// URL items need no storage at all.

#include "AttachmentFixture.h"

#include "DVL/UI/Attachments/VQAttachmentUploader.h"
#include "support/StoragePeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using attachtest::textOf;
using DVL::UI::AttachmentUploader;
using DVL::UI::SendMessageRequest;
using support::StoragePeer;

class StorageUploadTest : public attachtest::StorageFixture
{
protected:
    void SetUp() override
    {
        StorageFixture::SetUp();
        STQ7V::StorageInfo info;
        info.url = peer().storageURL();
        info.containerSid = "c-1";
        info.authString = "token-1";
        h.onUI([&](uitest::TestClient& c) { c.setLoginStorageInfo(info); });
    }

    // An entry with a local file of fileSize bytes and a local preview of
    // previewSize bytes.
    SendMessageRequest::Attachment local(const std::string& name, size_t fileSize, size_t previewSize)
    {
        SendMessageRequest::Attachment a;
        a.path = dir.write(name, std::string(fileSize, 'f'));
        a.previewPath = dir.write("preview-" + name, std::string(previewSize, 'p'));
        a.name = name;
        a.kind = 2;
        a.previewWidth = 32;
        a.previewHeight = 24;
        return a;
    }
    // The SID and publish URI the stand-in answered for the next upload.
    std::pair<std::string, std::string> nextStored(size_t* size = nullptr)
    {
        const JSON::Object& up = peer().waitFor(StoragePeer::event("upload"));
        const JSON::Entry* data = up.safeArray("parts").at(0);
        if (size && data && data->type() == JSON::TypeObject)
            *size = static_cast<const JSON::Object*>(data)->getUInt("size", 0);
        const JSON::Object& answered = peer().waitFor(StoragePeer::event("answered"));
        EXPECT_EQ(answered.getUInt("status", 0), 200u);
        const std::string sid = answered.getString("sid", "");
        return {sid, peer().storageURL() + "/p/" + sid};
    }
};

TEST_F(StorageUploadTest, LocalFileAndPreviewEndWithBothPairs)
{
    SendMessageRequest r;
    r.text() = "with a picture";
    r.transaction = 1;
    r.attachments.push_back(local("photo.jpg", 3000, 300));
    auto [message, uploader] = send(r);
    ASSERT_NE(uploader, nullptr);
    size_t size = 0;
    const auto preview = nextStored(&size);
    EXPECT_EQ(size, 300u);
    const auto file = nextStored(&size);
    EXPECT_EQ(size, 3000u);
    ASSERT_TRUE(hooked("finished:0"));

    onUI([&, message = message, uploader = uploader] {
        const std::unique_ptr<JSON::Object> meta = metaOf(*message);
        const JSON::Object& entry = item(*meta, 0);
        EXPECT_EQ(entry.getString("status", ""), "ready");
        EXPECT_EQ(entry.getString("sid", ""), file.first);
        EXPECT_EQ(entry.getString("publishURI", ""), file.second);
        EXPECT_EQ(entry.safeObject("preview").getString("sid", ""), preview.first);
        EXPECT_EQ(entry.safeObject("preview").getString("publishURI", ""), preview.second);
        EXPECT_EQ(entry.getUInt64("size", 0), 3000u);
        EXPECT_EQ(entry.safeObject("preview").getUInt64("size", 0), 300u);
        // The transaction took the final meta.
        EXPECT_TRUE(uploader->transaction()->isCommitted());
        EXPECT_EQ(chat->trace.back(), "changed " + textOf(message->meta()));
    });
    const std::vector<std::string> all = hooks();
    EXPECT_EQ(all.front(), "started:3300");
    // The per-item counts: each ends at its item's size, none passes it.
    std::vector<uint64_t> progress;
    for (const std::string& line : all)
        if (line.rfind("progress:", 0) == 0)
            progress.push_back(std::stoull(line.substr(9)));
    ASSERT_FALSE(progress.empty());
    EXPECT_NE(std::find(progress.begin(), progress.end(), 300u), progress.end());
    EXPECT_EQ(progress.back(), 3000u);
    EXPECT_LE(*std::max_element(progress.begin(), progress.end()), 3000u);
}

// The preview of the second file fails: the first stays ready, the second
// and everything after it are failed, and nothing more is stored.
TEST_F(StorageUploadTest, FailedPreviewFailsTheRest)
{
    SendMessageRequest r;
    r.transaction = 1;
    r.attachments.push_back(local("a.jpg", 1000, 100));
    r.attachments.push_back(local("b.jpg", 2000, 200));
    r.attachments.push_back(local("c.jpg", 3000, 300));
    peer().command(R"({"cmd":"upload"})");
    peer().command(R"({"cmd":"upload"})");
    peer().command(R"({"cmd":"upload","status":500,"text":"down"})");
    auto [message, uploader] = send(r);
    const auto preview = nextStored();
    const auto file = nextStored();
    ASSERT_TRUE(hooked("finished:0"));
    peer().waitFor(StoragePeer::event("upload"));
    onUI([&, message = message] {
        const std::unique_ptr<JSON::Object> meta = metaOf(*message);
        EXPECT_EQ(item(*meta, 0).getString("status", ""), "ready");
        EXPECT_EQ(item(*meta, 0).getString("sid", ""), file.first);
        EXPECT_EQ(item(*meta, 0).safeObject("preview").getString("sid", ""), preview.first);
        EXPECT_EQ(item(*meta, 1).getString("status", ""), "failed");
        EXPECT_EQ(item(*meta, 2).getString("status", ""), "failed");
    });
    const std::vector<std::string> all = hooks();
    // The storage's failure first (kind 3), then the upload's (0).
    const auto failed3 = std::find(all.begin(), all.end(), "failed:3");
    ASSERT_NE(failed3, all.end());
    EXPECT_NE(std::find(failed3, all.end(), "failed:0"), all.end());
    EXPECT_EQ(peer().tryWaitFor(StoragePeer::event("upload"), 300), nullptr);
}

TEST_F(StorageUploadTest, UrlItemsNeedNoStorage)
{
    SendMessageRequest r;
    SendMessageRequest::Attachment a;
    a.path = "https://cdn.example.com/v.mp4";
    a.previewPath = "https://cdn.example.com/v.png";
    a.name = "v.mp4";
    a.kind = 1;
    a.size = 123;
    r.attachments.push_back(a);
    auto [message, uploader] = send(r);
    ASSERT_TRUE(hooked("finished:0"));
    onUI([&, message = message] {
        const std::unique_ptr<JSON::Object> meta = metaOf(*message);
        EXPECT_EQ(item(*meta, 0).getString("status", ""), "ready");
        EXPECT_EQ(item(*meta, 0).getString("publishURI", ""), "https://cdn.example.com/v.mp4");
        EXPECT_EQ(item(*meta, 0).find("preview"), nullptr);
    });
    EXPECT_EQ(peer().tryWaitFor(StoragePeer::request("POST"), 200), nullptr);
}

} // namespace
