// The storage uploader against the storage stand-in: the multipart request
// byte for byte as the service received it, the JSON part for each
// lifetime, the reply's SID and publish URI, and each kind of failure.

#include "StorageTestSupport.h"

#include "STQ7V/StorageClient.h"
#include "support/LoopThread.h"
#include "support/StoragePeer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace {

using stq7vtest::TestUploader;
using support::StoragePeer;

constexpr const char* kToken = "tok-123";

class SCUploaderTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_peer = new StoragePeer; }
    static void TearDownTestSuite()
    {
        delete s_peer;
        s_peer = nullptr;
    }
    void SetUp() override { peer().skipAll(); }

    static StoragePeer& peer() { return *s_peer; }

    STQ7V::StorageInfo info(uint32_t ttl = 86400) const
    {
        STQ7V::StorageInfo i;
        i.url = peer().storageURL();
        i.containerSid = "container-7";
        i.authType = STQ7V::StorageInfo::AUTH_BEARER;
        i.authString = kToken;
        i.ttl = ttl;
        return i;
    }

    // Runs an upload of the file to its end.
    RefObj::Ptr<TestUploader> upload(const std::string& path, const std::string& name = {}, uint32_t ttl = 86400)
    {
        RefObj::Ptr<TestUploader> u(new TestUploader(m_loop.io(), info(ttl)));
        u->start(path, name);
        EXPECT_TRUE(u->waitFinal());
        return u;
    }

    support::LoopThread m_loop;
    support::TempDir m_dir;
    inline static StoragePeer* s_peer = nullptr;
};

// The whole request as the service read it: the headers, and a body whose
// every byte follows from the boundary, the file and the JSON part.
TEST_F(SCUploaderTest, MultipartRequestIsByteExact)
{
    const std::string content = stq7vtest::pattern(70000) + std::string("\r\n--\0end", 8);
    const std::string path = m_dir.write("photo.bin", content);
    RefObj::Ptr<TestUploader> u = upload(path);
    ASSERT_EQ(u->uploadState(), TestUploader::DONE) << u->journal.errors();

    const JSON::Object& request = peer().waitFor(StoragePeer::request("POST", "/files"));
    const JSON::Object& up = peer().waitFor(StoragePeer::event("upload"));
    const std::string boundary = up.getString("boundary", "");
    ASSERT_FALSE(boundary.empty());
    const std::string json =
        R"({"name":"photo.bin","container_sid":"container-7","lifecycle_action":"delete","lifecycle_ttl":86400})";
    const std::string expected = "--" + boundary +
                                 "\r\nContent-Disposition: form-data; name=\"data\"; filename=\"photo.bin\"\r\n"
                                 "Content-Type: application/octet-stream\r\n\r\n" +
                                 content + "\r\n--" + boundary +
                                 "\r\nContent-Disposition: form-data; name=\"file_object\"\r\n"
                                 "Content-Type: application/json; charset=utf-8\r\n\r\n" +
                                 json + "\r\n--" + boundary + "--";
    const std::string body = stq7vtest::fromBase64(up.getString("body_b64", ""));
    EXPECT_EQ(body.size(), expected.size());
    EXPECT_TRUE(body == expected) << "the body differs from the expected multipart bytes";

    const JSON::Object& headers = request.safeObject("headers");
    EXPECT_EQ(headers.getString("content-type", ""), "multipart/form-data; boundary=" + boundary);
    EXPECT_EQ(headers.getString("content-length", ""), std::to_string(expected.size()));
    EXPECT_EQ(headers.getString("authorization", ""),
              "Bearer sha256:" + stq7vtest::sha256Hex(std::string("Bearer ") + kToken));
    EXPECT_EQ(headers.getString("connection", ""), "close");

    // The reply's identifiers, and progress that ends at the body's length.
    EXPECT_EQ(u->fileSID().rfind("sid-", 0), 0u);
    EXPECT_EQ(u->publishURI(), peer().storageURL() + "/p/" + u->fileSID());
    EXPECT_EQ(u->fileName(), "photo.bin");
    EXPECT_EQ(u->contentLength(), static_cast<int64_t>(expected.size()));
    EXPECT_EQ(u->lastProgress.load(), expected.size());
    EXPECT_FALSE(u->progressWentBack.load());
    EXPECT_EQ(u->journal.lines(), (std::vector<std::string>{"state 1>2", "state 2>3", "state 3>200"}));
}

// The JSON part: the name (given or the path's last component, escaped for
// JSON) and the lifetime: 0 asks for the 30-day default as a string.
TEST_F(SCUploaderTest, JsonPartCarriesNameContainerAndLifetime)
{
    struct Case
    {
        uint32_t ttl;
        std::string name;
        std::string json;
    };
    const Case cases[] = {
        {0, "",
         R"({"name":"notes.txt","container_sid":"container-7","lifecycle_action":"delete","lifecycle_ttl":"2592000"})"},
        {86400, "",
         R"({"name":"notes.txt","container_sid":"container-7","lifecycle_action":"delete","lifecycle_ttl":86400})"},
        {31536000, "say \"hi\"\\.txt",
         R"({"name":"say \"hi\"\\.txt","container_sid":"container-7","lifecycle_action":"delete","lifecycle_ttl":31536000})"},
    };
    const std::string path = m_dir.write("notes.txt", "some notes");
    for (const Case& c : cases) {
        SCOPED_TRACE("ttl " + std::to_string(c.ttl) + " name [" + c.name + "]");
        RefObj::Ptr<TestUploader> u = upload(path, c.name, c.ttl);
        ASSERT_EQ(u->uploadState(), TestUploader::DONE) << u->journal.errors();
        const JSON::Object& up = peer().waitFor(StoragePeer::event("upload"));
        const JSON::Array& parts = up.safeArray("parts");
        ASSERT_EQ(parts.size(), 2u);
        EXPECT_EQ(stq7vtest::objectAt(parts, 0).getString("name", ""), "data");
        EXPECT_EQ(stq7vtest::objectAt(parts, 1).getString("name", ""), "file_object");
        EXPECT_EQ(stq7vtest::objectAt(parts, 1).getString("text", ""), c.json);
    }
}

// Each failure reaches the error hook once with its kind, then state 500.
TEST_F(SCUploaderTest, FailuresReportTheirKind)
{
    struct Case
    {
        const char* what;
        std::string script;
        std::string error; // "kind,code," and the start of the text
    };
    const Case cases[] = {
        {"401", R"({"cmd":"upload","status":401,"text":"no"})", "3,401,Bad HTTP response status 401"},
        {"not JSON", R"({"cmd":"upload","text":"<html>"})", "3,0,"},
        {"no file_sid", R"({"cmd":"upload","json":{"publish_uri":"http://x/y"}})",
         "3,0,File SID not found in server response"},
        {"empty file_sid", R"({"cmd":"upload","json":{"file_sid":"","publish_uri":"http://x/y"}})",
         "3,0,File SID not found in server response"},
        {"nested file_sid", R"({"cmd":"upload","json":{"file":{"file_sid":"s"}}})",
         "3,0,File SID not found in server response"},
        // The code is the IO error's (the end of the stream).
        {"early close", R"({"cmd":"upload","close_after":100})", "4,"},
    };
    const std::string path = m_dir.write("a.bin", stq7vtest::pattern(5000));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peer().command(c.script);
        RefObj::Ptr<TestUploader> u = upload(path);
        EXPECT_EQ(u->uploadState(), TestUploader::FAILED);
        const std::string errors = u->journal.errors();
        EXPECT_EQ(errors.rfind(c.error, 0), 0u) << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), ';'), 1) << errors;
        EXPECT_TRUE(u->fileSID().empty());
    }
}

// A file that cannot be opened, or a path that names no regular file, fails
// with kind 1 and its errno before any request: the next request the
// service sees is the next upload's.
TEST_F(SCUploaderTest, UnreadableFileFailsBeforeAnyRequest)
{
    RefObj::Ptr<TestUploader> u = upload(m_dir.path("missing.bin"));
    EXPECT_EQ(u->journal.errors(), "1," + std::to_string(ENOENT) + "," + std::strerror(ENOENT) + ";");
    EXPECT_EQ(u->uploadState(), TestUploader::FAILED);
    // Only regular files are sent: a device is refused with the reason.
    RefObj::Ptr<TestUploader> device = upload("/dev/zero");
    EXPECT_EQ(device->journal.errors(), "1,0,File [/dev/zero] open error: not a regular file (a character device);");
    EXPECT_EQ(device->uploadState(), TestUploader::FAILED);

    RefObj::Ptr<TestUploader> next = upload(m_dir.write("b.txt", "b"));
    const JSON::Object& up = peer().waitFor(StoragePeer::event("upload"));
    EXPECT_EQ(stq7vtest::objectAt(up.safeArray("parts"), 0).getString("filename", ""), "b.txt");
}

TEST_F(SCUploaderTest, SecondStartIsRefusedUntilReset)
{
    const std::string path = m_dir.write("c.txt", "c");
    RefObj::Ptr<TestUploader> u = upload(path);
    ASSERT_EQ(u->uploadState(), TestUploader::DONE);
    EXPECT_NE(support::raisedText([&] { u->start(path); }).find("already started"), std::string::npos);
    u->reset();
    EXPECT_EQ(u->uploadState(), TestUploader::IDLE);
    EXPECT_TRUE(u->fileSID().empty());
}

} // namespace
