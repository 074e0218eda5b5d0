// The resumable slot uploader (kind 2) against the resumable-upload
// stand-in: one POST per file with its bytes in blocks of 64 KiB, the next
// file's POST right behind the last block, HEAD and PATCH after a break, a
// lost 201 and an interrupted empty file counted as done, fatal statuses
// and impossible offsets retried, a file that cannot be read failing the
// upload, and a slot on another host getting a connection of its own.

#include "AttachmentFixture.h"

#include "DVL/UI/Attachments/DVLAttachmentUploader.h"
#include "Log/Log.h"
#include "Utils/Hash.h"
#include "support/LogCapture.h"
#include "support/StoragePeer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using DVL::UI::AttachmentUploader;
using DVL::UI::AttachmentUploaderWithSlots;
using DVL::UI::DVLAttachmentUploader;
using DVL::UI::SendMessageRequest;
using support::StoragePeer;

std::string sha256Of(const std::string& bytes);

class ResumableUploadTest : public attachtest::StorageFixture
{
protected:
    void SetUp() override
    {
        StorageFixture::SetUp();
        DVLAttachmentUploader::setRetryDelay(50);
        m_prefix = "/up/" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "/";
    }
    void TearDown() override
    {
        AttachmentFixture::TearDown();
        DVLAttachmentUploader::setRetryDelay(DVLAttachmentUploader::kDefaultRetryMs);
    }
    std::string path(size_t slot) const { return m_prefix + std::to_string(slot); }

    // Sends a message with the files (name, content) by kind 2 and answers
    // its slot request with URLs of the stand-in (urls overrides them).
    AttachmentUploaderWithSlots* upload(const std::vector<std::pair<std::string, std::string>>& files,
                                        std::vector<std::string> urls = {})
    {
        SendMessageRequest r;
        r.uploaderKind = AttachmentUploader::KindResumable;
        for (const auto& [name, content] : files)
            r.addAttachment(dir.write(name, content), name, 1);
        auto [message, uploader] = send(r);
        auto* slots = dynamic_cast<AttachmentUploaderWithSlots*>(uploader);
        EXPECT_TRUE(slots && support::waitUntil([&] { return onUI([&] { return slots->isWaiting(); }); }));
        std::string reply = "[";
        for (size_t i = 0; i < files.size(); ++i) {
            const std::string url = i < urls.size() ? urls[i] : peer().uploadURL(path(i));
            reply += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i) + R"(,"url":")" + url + "\"}";
        }
        reply += "]";
        m_held = onUI([&] {
            slots->onSlotsInfo(reply);
            return retain(static_cast<AttachmentUploader*>(slots));
        });
        return slots;
    }
    // Waits until every file of the uploader is ready.
    bool allReady(AttachmentUploaderWithSlots* slots)
    {
        return support::waitUntil([&] {
            return onUI([&] {
                for (const auto& item : slots->meta().items)
                    if (item.status != DVL::UI::AttachmentMessage::StatusReady)
                        return false;
                return true;
            });
        });
    }
    const JSON::Object& request(const char* method, size_t slot)
    {
        return peer().waitFor(StoragePeer::request(method, path(slot)));
    }
    static std::string header(const JSON::Object& request, const char* name)
    {
        return request.safeObject("headers").getString(name, "<none>");
    }
    const JSON::Object& completed(size_t slot)
    {
        const std::string p = path(slot);
        return peer().waitFor([p](const JSON::Object& r) {
            return r.getString("ev", "") == "completed" && r.getString("path", "") == p;
        });
    }
    void rule(const std::string& json) { peer().command(R"({"cmd":"rule",)" + json + "}"); }

    std::string m_prefix;
    RefObj::Ptr<AttachmentUploader> m_held;
};

std::string pattern(size_t n)
{
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<char>((i * 7 + i / 65536) & 0xff);
    return out;
}

TEST_F(ResumableUploadTest, OnePostThenBlocksOf64KiB)
{
    support::LogCapture log(Log::DG2 | Log::EVT);
    const std::string content = pattern(150000);
    AttachmentUploaderWithSlots* slots = upload({{"big.bin", content}});
    const JSON::Object& post = request("POST", 0);
    EXPECT_EQ(header(post, "content-length"), "150000");
    EXPECT_EQ(header(post, "upload-draft-interop-version"), "3");
    EXPECT_EQ(header(post, "upload-complete"), "?0");
    EXPECT_EQ(header(post, "x-progress-report"), "http");
    EXPECT_EQ(header(post, "host"), "127.0.0.1:" + std::to_string(peer().resumablePort()));
    const JSON::Object& done = completed(0);
    EXPECT_EQ(done.getUInt("size", 0), 150000u);
    EXPECT_EQ(done.getString("sha256", ""), sha256Of(content));
    ASSERT_TRUE(allReady(slots));
    std::vector<std::string> blocks;
    for (const std::string& line : log.matching("bytes of uploading file"))
        blocks.push_back(line.substr(line.find("send ") + 5, line.find(" bytes") - line.find("send ") - 5));
    EXPECT_EQ(blocks, (std::vector<std::string>{"65536", "65536", "18928"}));
    EXPECT_TRUE(hooked("progress:150000"));
    onUI([&] {
        // Confirmed: the slot SID is gone, the uploader waits for approval.
        EXPECT_TRUE(slots->meta().items[0].sid.empty());
        EXPECT_TRUE(slots->isPending());
    });
}

// An empty file is a POST with "Content-Length: 0" and no body; its 201
// starts the next slot. The second POST goes out without waiting for the
// first 201 (the stand-in holds it until the next request has come).
TEST_F(ResumableUploadTest, EmptyFileAndPipelinedFiles)
{
    rule(R"("method":"POST","path":")" + path(1) + R"(","hold_201":true)");
    AttachmentUploaderWithSlots* slots = upload({{"empty.bin", ""}, {"one.bin", pattern(70000)}, {"two.bin", "2"}});
    EXPECT_EQ(header(request("POST", 0), "content-length"), "0");
    EXPECT_EQ(completed(0).getUInt("size", 1), 0u);
    EXPECT_EQ(header(request("POST", 1), "content-length"), "70000");
    peer().waitFor(StoragePeer::event("held_201_released"));
    EXPECT_EQ(completed(2).getUInt("size", 0), 1u);
    ASSERT_TRUE(allReady(slots));
}

// The connection breaks at 40,000 bytes (after a 104 with that offset): a
// new connection asks with HEAD and sends the rest with PATCH.
TEST_F(ResumableUploadTest, BreakResumesWithHeadAndPatch)
{
    const std::string content = pattern(150000);
    rule(R"("method":"POST","path":")" + path(0) + R"(","break_at":40000)");
    AttachmentUploaderWithSlots* slots = upload({{"big.bin", content}});
    request("POST", 0);
    peer().waitFor(StoragePeer::event("break"));
    EXPECT_TRUE(hooked("progress:40000"));
    const JSON::Object& head = request("HEAD", 0);
    EXPECT_EQ(header(head, "upload-draft-interop-version"), "3");
    const JSON::Object& patch = request("PATCH", 0);
    EXPECT_EQ(header(patch, "upload-offset"), "40000");
    EXPECT_EQ(header(patch, "content-length"), "110000");
    const JSON::Object& done = completed(0);
    EXPECT_EQ(done.getString("sha256", ""), sha256Of(content));
    ASSERT_TRUE(allReady(slots));
}

// The 201 is lost (the server holds the whole file) and an empty file is
// interrupted the same way: HEAD says offset == size, which completes the
// file instead of being retried for ever.
TEST_F(ResumableUploadTest, WholeFileAtTheServerCountsAsDone)
{
    rule(R"("method":"POST","path":")" + path(0) + R"(","lose_201":true)");
    AttachmentUploaderWithSlots* lost = upload({{"a.bin", pattern(5000)}});
    peer().waitFor(StoragePeer::event("lost_201"));
    request("HEAD", 0);
    ASSERT_TRUE(allReady(lost));
    EXPECT_EQ(peer().tryWaitFor(StoragePeer::event("request"), 300), nullptr);

    m_prefix += "empty/";
    rule(R"("method":"POST","path":")" + path(0) + R"(","lose_201":true)");
    AttachmentUploaderWithSlots* empty = upload({{"empty.bin", ""}});
    peer().waitFor(StoragePeer::event("lost_201"));
    request("HEAD", 0);
    ASSERT_TRUE(allReady(empty));
    EXPECT_EQ(peer().tryWaitFor(StoragePeer::event("request"), 300), nullptr);
}

// A final status other than 201 and 204 closes the connection and the file
// goes again after the retry delay (with HEAD: it was started); so does a
// HEAD answer with an offset the file cannot have (beyond its size, or no
// number of at most 63 bits). Only then does the PATCH follow.
TEST_F(ResumableUploadTest, FatalStatusesAndImpossibleOffsetsAreRetried)
{
    const std::string content = pattern(3000);
    rule(R"("method":"POST","path":")" + path(0) + R"(","status":200)");
    for (int status : {404, 500})
        rule(R"("method":"HEAD","path":")" + path(0) + R"(","status":)" + std::to_string(status));
    const std::vector<std::string> offsets = {"3001", "-5", "12ab", "99999999999999999999"};
    for (const std::string& offset : offsets)
        rule(R"("method":"HEAD","path":")" + path(0) + R"(","head_offset":")" + offset + "\"");
    AttachmentUploaderWithSlots* slots = upload({{"a.bin", content}});
    request("POST", 0);
    for (size_t i = 0; i < 2 + offsets.size() + 1; ++i)
        request("HEAD", 0);
    const JSON::Object& patch = request("PATCH", 0);
    EXPECT_EQ(header(patch, "upload-offset"), "0");
    EXPECT_EQ(header(patch, "content-length"), "3000");
    EXPECT_EQ(completed(0).getString("sha256", ""), sha256Of(content));
    ASSERT_TRUE(allReady(slots));
}

TEST_F(ResumableUploadTest, UnreadableFileFailsTheUpload)
{
    SendMessageRequest r;
    r.uploaderKind = AttachmentUploader::KindResumable;
    const std::string gone = dir.write("gone.bin", "x");
    r.addAttachment(gone, "gone.bin", 1);
    auto [message, uploader] = send(r);
    auto* slots = dynamic_cast<AttachmentUploaderWithSlots*>(uploader);
    ASSERT_TRUE(support::waitUntil([&] { return onUI([&] { return slots->isWaiting(); }); }));
    std::remove(gone.c_str());
    m_held = onUI([uploader = uploader] { return retain(uploader); });
    onUI([&] { slots->onSlotsInfo(R"([{"id":0,"url":")" + peer().uploadURL(path(0)) + "\"}]"); });
    ASSERT_TRUE(hooked("finished:0"));
    onUI([&] {
        EXPECT_EQ(slots->failedFilePath(), gone);
        EXPECT_EQ(slots->meta().items[0].status, DVL::UI::AttachmentMessage::StatusFailed);
    });
    EXPECT_EQ(peer().tryWaitFor(StoragePeer::request("POST", path(0)), 200), nullptr);
}

// The second slot's URL names another host: it is not sent on the first
// slot's connection but on one of its own, once the first is confirmed.
TEST_F(ResumableUploadTest, SlotOnAnotherHostGetsItsOwnConnection)
{
    const std::string port = std::to_string(peer().resumablePort());
    AttachmentUploaderWithSlots* slots = upload({{"a.bin", pattern(2000)}, {"b.bin", pattern(3000)}},
                                                {"http://127.0.0.1:" + port + path(0), "http://localhost:" + port + path(1)});
    const JSON::Object& first = request("POST", 0);
    const JSON::Object& second = request("POST", 1);
    EXPECT_EQ(header(first, "host"), "127.0.0.1:" + port);
    EXPECT_EQ(header(second, "host"), "localhost:" + port);
    EXPECT_NE(first.getUInt("conn", 0), second.getUInt("conn", 0));
    completed(1);
    ASSERT_TRUE(allReady(slots));
}

std::string sha256Of(const std::string& bytes)
{
    NCrypt::SHA256Hash hash;
    hash.update(bytes.data(), static_cast<int32_t>(bytes.size()));
    uint8_t digest[NCrypt::SHA256Hash::DigestLength];
    hash.final(digest);
    return support::toHex(std::string(reinterpret_cast<const char*>(digest), sizeof(digest)));
}

} // namespace
