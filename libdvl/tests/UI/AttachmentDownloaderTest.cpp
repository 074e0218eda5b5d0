// The attachment downloader with the storage stand-in (files by SID) and
// nginx (publish URIs): one file under a path, one into a folder, all into
// a folder; a network failure retried after the injected delays and
// resumed with Range; cancel deleting the partial file; the copy of a file
// this machine sent; and the names and URIs from another user's message
// that must not be followed.

#include "UIHarness.h"

#include "ASIO/TargetAddressPolicy.h"
#include "DVL/UI/Attachments/AttachmentDownloader.h"
#include "DVL/UI/Attachments/AttachmentMeta.h"
#include "Log/Log.h"
#include "support/LogCapture.h"
#include "support/NginxPeer.h"
#include "support/StoragePeer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using DVL::UI::AMessage;
using DVL::UI::AttachmentDownloader;
using support::StoragePeer;

constexpr uint32_t kFirstMs = 30, kLaterMs = 400;

std::string bytesOf(size_t n, unsigned seed)
{
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<char>((i * 13 + seed) & 0xff);
    return out;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

class AttachmentDownloaderTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_peer = new StoragePeer;
        s_nginx = new support::NginxPeer;
        for (int i = 0; i < 3; ++i)
            s_peer->command(R"({"cmd":"put","sid":"d-)" + std::to_string(i) + R"(","hex":")" +
                            support::toHex(content(i)) + "\"}");
        s_nginx->writeFile("d1.bin", content(1));
    }
    static void TearDownTestSuite()
    {
        delete s_nginx;
        delete s_peer;
    }
    void SetUp() override
    {
        peer().skipAll();
        ASIO::TargetAddressPolicy::allowLocalTargets(true);
        STQ7V::StorageInfo info;
        info.url = peer().storageURL();
        info.authString = "token-9";
        h.onUI([&](uitest::TestClient& c) { c.setLoginStorageInfo(info); });
    }
    void TearDown() override
    {
        h.onUI([&](uitest::TestClient&) {
            for (auto& d : m_downloaders)
                d->cancel();
            m_downloaders.clear();
        });
        h.drainUI();
        ASIO::TargetAddressPolicy::allowLocalTargets(false);
    }

    static const std::string& content(int i)
    {
        static const std::string files[] = {bytesOf(70000, 1), bytesOf(120000, 2), bytesOf(5, 3)};
        return files[i];
    }
    static StoragePeer& peer() { return *s_peer; }
    static support::NginxPeer& nginx() { return *s_nginx; }

    // The three files: by SID, by publish URI (nginx), by SID.
    static std::string threeFiles()
    {
        return std::string(R"({"type":"attachment","atype":"file","items":[)") +
               R"({"status":"ready","name":"zero.bin","size":70000,"sid":"d-0"},)" +
               R"({"status":"ready","name":"one.bin","size":120000,"publishURI":")" + nginx().url("/d1.bin") +
               R"("},{"status":"ready","name":"two.bin","size":5,"sid":"d-2"}]})";
    }

    // A downloader for a message with that meta (and the uploader's local
    // files), with the test's retry delays.
    AttachmentDownloader* make(const std::string& meta, DVL::UI::UploadFiles files = {},
                               uint32_t firstMs = kFirstMs)
    {
        return h.ui().run([&] {
            RefObj::Ptr<AMessage> message(uitest::looseMessage(0x6000000100000001ull));
            Utils::SharedString text;
            text.assign(meta.data(), static_cast<int32_t>(meta.size()));
            message->setMeta(text);
            if (!files.empty())
                message->setAppData(std::make_unique<DVL::UI::UploaderAppData>(std::move(files)));
            m_downloaders.emplace_back(
                new AttachmentDownloader(*h.client().netClient(), *message, 0, firstMs, kLaterMs));
            return m_downloaders.back().get();
        });
    }
    template <class Fn>
    void onUI(Fn fn)
    {
        h.ui().run(fn);
    }
    bool reaches(AttachmentDownloader* d, uint32_t state)
    {
        return support::waitUntil([&] { return d->saveState() == state; });
    }
    std::vector<std::string> hooks()
    {
        return h.ui().run([&] { return h.client().hooks; });
    }

    uitest::Harness h;
    support::TempDir dir;
    std::vector<RefObj::Ptr<AttachmentDownloader>> m_downloaders;
    inline static StoragePeer* s_peer = nullptr;
    inline static support::NginxPeer* s_nginx = nullptr;
};

TEST_F(AttachmentDownloaderTest, SaveAsSaveToAndSaveAllTo)
{
    AttachmentDownloader* all = make(threeFiles());
    onUI([&] { all->saveAllTo(dir.path()); });
    ASSERT_TRUE(reaches(all, AttachmentDownloader::FINISHED));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(readFile(dir.path(std::vector<std::string>{"zero.bin", "one.bin", "two.bin"}[i])) == content(i));
    EXPECT_EQ(all->totalBytes(), 190005u);
    EXPECT_EQ(all->completedBytes(), 190005u);
    std::vector<std::string> got = hooks();
    EXPECT_EQ(got.back(), "dfinished:0");
    EXPECT_NE(std::find(got.begin(), got.end(), "dprogress:190005"), got.end());
    // The publish URI went without the storage's authorisation, the SIDs
    // with it.
    const JSON::Object& first = peer().waitFor(StoragePeer::request("GET"));
    EXPECT_EQ(first.getString("path", ""), "/files/d-0/data");
    EXPECT_NE(first.safeObject("headers").getString("authorization", "").rfind("Bearer ", 0), std::string::npos);

    // A used downloader takes no second save.
    support::LogCapture log(Log::PNC);
    onUI([&] { all->saveTo(dir.path(), 0); });
    EXPECT_EQ(log.matching("downloader already in state 3").size(), 1u);

    AttachmentDownloader* one = make(threeFiles());
    const std::string target = dir.path("renamed.bin");
    onUI([&] { one->saveAS(target, 1, false); });
    ASSERT_TRUE(reaches(one, AttachmentDownloader::FINISHED));
    EXPECT_TRUE(readFile(target) == content(1));

    support::TempDir other;
    AttachmentDownloader* into = make(threeFiles());
    onUI([&] { into->saveTo(other.path() + "/", 2); }); // "//" in the path still lands there
    ASSERT_TRUE(reaches(into, AttachmentDownloader::FINISHED));
    EXPECT_EQ(readFile(other.path("two.bin")), content(2));
}

// A network failure waits for the first delay and resumes with a Range;
// the retry is reported as a failure (kind 4) too. A retry that reaches
// the loading state again waits the first delay again; two waits in a row
// without loading wait the longer one.
TEST_F(AttachmentDownloaderTest, NetworkFailureRetriesAndResumes)
{
    peer().command(R"({"cmd":"download","break_at":20000})");
    peer().command(R"({"cmd":"download","break_at":10000})");
    AttachmentDownloader* d = make(threeFiles());
    const std::string target = dir.path("r.bin");
    onUI([&] { d->saveAS(target, 0, false); });
    ASSERT_TRUE(reaches(d, AttachmentDownloader::FINISHED));
    EXPECT_TRUE(readFile(target) == content(0));
    EXPECT_EQ(d->lastRetryDelay(), kFirstMs);
    const std::vector<std::string> got = hooks();
    EXPECT_EQ(std::count(got.begin(), got.end(), "dfailed:4"), 2);
    peer().waitFor(StoragePeer::request("GET"));
    const JSON::Object& second = peer().waitFor(StoragePeer::request("GET"));
    EXPECT_NE(second.safeObject("headers").getString("range", "").rfind("bytes=", 0), std::string::npos);

    onUI([&] {
        RefObj::Ptr<AttachmentDownloader::Timer> timer(
            new AttachmentDownloader::Timer(*h.client().netClient(), kFirstMs, kLaterMs));
        EXPECT_EQ(timer->startRetry(*d), kFirstMs);
        EXPECT_EQ(timer->startRetry(*d), kLaterMs);
        timer->resetCount();
        EXPECT_EQ(timer->startRetry(*d), kFirstMs);
        timer->stopRetry();
    });
}

// A cancel while the save waits for its retry stops the wait and deletes
// the partial file; nothing reported afterwards changes it.
TEST_F(AttachmentDownloaderTest, CancelDeletesThePartialFile)
{
    peer().command(R"({"cmd":"download","break_at":30000})");
    AttachmentDownloader* d = make(threeFiles(), {}, 60000);
    const std::string target = dir.path("partial.bin");
    onUI([&] { d->saveAS(target, 0, false); });
    ASSERT_TRUE(reaches(d, AttachmentDownloader::WAITING));
    EXPECT_TRUE(exists(target));
    onUI([&] { d->cancel(); });
    EXPECT_EQ(d->saveState(), AttachmentDownloader::CANCELLED);
    EXPECT_TRUE(support::waitUntil([&] { return !exists(target); }));
    h.drainUI();
    EXPECT_EQ(d->saveState(), AttachmentDownloader::CANCELLED);
}

// A file this machine sent is copied from where it was sent from, without a
// request; when that file is gone it is downloaded instead.
TEST_F(AttachmentDownloaderTest, CopyOfALocalFile)
{
    const std::string source = dir.write("sent.bin", content(0));
    AttachmentDownloader* copy = make(threeFiles(), {{source, ""}});
    const std::string target = dir.path("copy.bin");
    onUI([&] { copy->saveAS(target, 0, true); });
    ASSERT_TRUE(reaches(copy, AttachmentDownloader::FINISHED));
    EXPECT_TRUE(readFile(target) == content(0));
    EXPECT_EQ(peer().tryWaitFor(StoragePeer::request("GET"), 200), nullptr);

    AttachmentDownloader* fallback = make(threeFiles(), {{dir.path("gone.bin"), ""}});
    const std::string second = dir.path("fallback.bin");
    onUI([&] { fallback->saveAS(second, 0, true); });
    ASSERT_TRUE(reaches(fallback, AttachmentDownloader::FINISHED));
    EXPECT_TRUE(readFile(second) == content(0));
    peer().waitFor(StoragePeer::request("GET"));
}

// Names and URIs come from another user's message: a name keeps only its
// last component (nothing lands outside the folder), a name that is only
// dots is refused, and a publish URI off the storage host, or not https
// without the test switch, is not fetched.
TEST_F(AttachmentDownloaderTest, NamesAndUrisFromTheMessageAreChecked)
{
    struct Case
    {
        const char* what;
        std::string item;
        std::string savedAs; // "" when refused
        const char* failure;
    };
    const std::string port = std::to_string(nginx().port());
    const Case cases[] = {
        {"up and out", R"({"status":"ready","name":"../../evil.bin","sid":"d-2"})", "evil.bin", nullptr},
        {"absolute", R"({"status":"ready","name":"/etc/evil.bin","sid":"d-2"})", "evil.bin", nullptr},
        {"dots", R"({"status":"ready","name":"..","sid":"d-2"})", "", "dfailed:1"},
        {"folder only", R"({"status":"ready","name":"a/","sid":"d-2"})", "", "dfailed:1"},
        {"another host", R"({"status":"ready","name":"x.bin","publishURI":"http://localhost:)" + port + R"(/d1.bin"})",
         "", "dfailed:0"},
        {"another scheme", R"({"status":"ready","name":"x.bin","publishURI":"ftp://127.0.0.1/d1.bin"})", "",
         "dfailed:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        support::TempDir target;
        h.onUI([](uitest::TestClient& client) { client.hooks.clear(); });
        AttachmentDownloader* d = make(R"({"type":"attachment","atype":"file","items":[)" + c.item + "]}");
        std::filesystem::create_directories(target.path() + "/in");
        onUI([&] { d->saveTo(target.path() + "/in", 0); });
        if (c.failure) {
            ASSERT_TRUE(reaches(d, AttachmentDownloader::FAILED));
            EXPECT_EQ(hooks().back(), c.failure);
            EXPECT_TRUE(std::filesystem::is_empty(target.path() + "/in"));
        } else {
            ASSERT_TRUE(reaches(d, AttachmentDownloader::FINISHED));
            EXPECT_EQ(readFile(target.path("in/" + c.savedAs)), content(2));
        }
    }
    // Without the test switch a plain http publish URI is refused as well.
    ASIO::TargetAddressPolicy::allowLocalTargets(false);
    support::TempDir target;
    AttachmentDownloader* d = make(threeFiles());
    onUI([&] { d->saveTo(target.path(), 1); });
    ASSERT_TRUE(reaches(d, AttachmentDownloader::FAILED));
}

TEST_F(AttachmentDownloaderTest, QuotedFileByItsIndex)
{
    AttachmentDownloader* d = make(
        R"({"type":"quote","quoted":{"meta":{"type":"attachment","items":[{"status":"ready","name":"q.bin","sid":"d-2"}]}}})");
    const std::string target = dir.path("quoted.bin");
    onUI([&] { d->saveAS(target, AttachmentDownloader::kQuotedBase, false); });
    ASSERT_TRUE(reaches(d, AttachmentDownloader::FINISHED));
    EXPECT_EQ(readFile(target), content(2));
}

} // namespace
