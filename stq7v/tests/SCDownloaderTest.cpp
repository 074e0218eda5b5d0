// The storage downloader: by SID from the storage stand-in (with its
// authorisation), by URL from nginx with Range resumption, the answers that
// must not be appended (a 200 to a Range request, a Content-Range that
// starts elsewhere), the SIDs and targets that are refused, and what a
// failure leaves on disk (a file already at the target among it).

#include "StorageTestSupport.h"

#include "ASIO/TargetAddressPolicy.h"
#include "support/LoopThread.h"
#include "support/NginxPeer.h"
#include "support/StoragePeer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using stq7vtest::TestDownloader;
using support::StoragePeer;

constexpr size_t kFileSize = 300000;

class SCDownloaderTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_peer = new StoragePeer;
        // Ranges ignored under /whole/: nginx answers 200 with the whole file.
        // /here redirects to nginx itself, /away to the storage stand-in by
        // another name of its host.
        std::string away = s_peer->storageURL();
        away.replace(away.find("127.0.0.1"), 9, "localhost");
        s_nginx = new support::NginxPeer(
            {.serverLines = "    location /whole/ { max_ranges 0; }\n"
                            "    location = /here { return 302 http://127.0.0.1:$server_port/f.bin; }\n"
                            "    location = /away { return 302 " +
                            away + "/p/s-1; }\n"});
        s_nginx->writeFile("f.bin", content());
        s_nginx->writeFile("whole/f.bin", content());
        s_peer->command(R"({"cmd":"put","sid":"s-1","hex":")" + support::toHex(content()) + "\"}");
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
    }
    void TearDown() override { ASIO::TargetAddressPolicy::allowLocalTargets(false); }

    static const std::string& content()
    {
        static const std::string bytes = stq7vtest::pattern(kFileSize, 3);
        return bytes;
    }
    static StoragePeer& peer() { return *s_peer; }
    static support::NginxPeer& nginx() { return *s_nginx; }

    STQ7V::StorageInfo info() const
    {
        STQ7V::StorageInfo i;
        i.url = peer().storageURL();
        i.authType = STQ7V::StorageInfo::AUTH_BASIC;
        i.authString = "robot:pa:ss";
        return i;
    }
    RefObj::Ptr<TestDownloader> downloader(const STQ7V::StorageInfo& storage)
    {
        return RefObj::Ptr<TestDownloader>(new TestDownloader(m_loop.io(), storage));
    }
    RefObj::Ptr<TestDownloader> downloader() { return downloader(info()); }
    // The names in a folder, sorted.
    static std::vector<std::string> filesIn(const std::string& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The file's first n bytes at the path.
    std::string prefill(const std::string& name, size_t n) { return m_dir.write(name, content().substr(0, n)); }

    support::LoopThread m_loop;
    support::TempDir m_dir;
    inline static StoragePeer* s_peer = nullptr;
    inline static support::NginxPeer* s_nginx = nullptr;
};

TEST_F(SCDownloaderTest, BySidWithStorageAuthorisation)
{
    RefObj::Ptr<TestDownloader> d = downloader();
    const std::string target = m_dir.path("by-sid.bin");
    d->start(target, "s-1");
    ASSERT_TRUE(d->waitFinal());
    ASSERT_EQ(d->downloadState(), TestDownloader::DONE) << d->journal.errors();
    EXPECT_TRUE(stq7vtest::readFile(target) == content());
    EXPECT_EQ(d->totalSize(), kFileSize);
    EXPECT_EQ(d->lastProgress.load(), kFileSize);
    const JSON::Object& request = peer().waitFor(StoragePeer::request("GET"));
    EXPECT_EQ(request.getString("path", ""), "/files/s-1/data");
    const JSON::Object& headers = request.safeObject("headers");
    EXPECT_EQ(headers.getString("authorization", ""),
              "Basic sha256:" + stq7vtest::sha256Hex("Basic " + std::string("cm9ib3Q6cGE6c3M=")));
    EXPECT_EQ(headers.find("range"), nullptr);
    EXPECT_EQ(d->journal.lines(), (std::vector<std::string>{"state 1>2", "state 2>3", "state 3>200"}));
}

// The file holds a part: the request asks for the rest (206 from nginx),
// which lands behind it. By URL no authorisation goes along.
TEST_F(SCDownloaderTest, RangeResumeAppendsTheRest)
{
    for (size_t held : {size_t(1), size_t(65536), kFileSize - 1}) {
        SCOPED_TRACE("held " + std::to_string(held));
        const std::string target = prefill("part.bin", held);
        RefObj::Ptr<TestDownloader> d = downloader();
        d->setAppendOnStart(true);
        d->startByURL(target, nginx().url("/f.bin"));
        ASSERT_TRUE(d->waitFinal());
        ASSERT_EQ(d->downloadState(), TestDownloader::DONE) << d->journal.errors();
        EXPECT_TRUE(stq7vtest::readFile(target) == content());
        EXPECT_EQ(d->totalSize(), kFileSize);
    }
}

// nginx ignores the Range and sends everything with 200: the file starts
// again instead of holding its part twice.
TEST_F(SCDownloaderTest, WholeBodyForARangeReplacesThePart)
{
    const std::string target = prefill("whole.bin", 1000);
    RefObj::Ptr<TestDownloader> d = downloader();
    d->setAppendOnStart(true);
    d->startByURL(target, nginx().url("/whole/f.bin"));
    ASSERT_TRUE(d->waitFinal());
    ASSERT_EQ(d->downloadState(), TestDownloader::DONE) << d->journal.errors();
    const std::string got = stq7vtest::readFile(target);
    EXPECT_EQ(got.size(), kFileSize);
    EXPECT_TRUE(got == content());
}

// A transfer that breaks leaves its part; resume() asks for the rest with a
// Range from the file's size. A Content-Range that starts elsewhere is
// refused (kind 3) rather than written at the wrong place.
TEST_F(SCDownloaderTest, BrokenTransferResumesFromTheFileSize)
{
    peer().command(R"({"cmd":"download","break_at":120000})");
    RefObj::Ptr<TestDownloader> d = downloader();
    const std::string target = m_dir.path("broken.bin");
    d->start(target, "s-1");
    ASSERT_TRUE(d->waitFinal());
    EXPECT_EQ(d->downloadState(), TestDownloader::FAILED);
    EXPECT_EQ(d->journal.errors().substr(0, 2), "4,");
    const uint64_t held = stq7vtest::readFile(target).size();
    EXPECT_GT(held, 0u);
    EXPECT_LE(held, 120000u);

    d->resume();
    ASSERT_TRUE(support::waitUntil([&] { return d->journal.lines().back() == "state 3>200"; }))
        << d->journal.errors();
    EXPECT_TRUE(stq7vtest::readFile(target) == content());
    peer().waitFor(StoragePeer::request("GET"));
    const JSON::Object& again = peer().waitFor(StoragePeer::request("GET"));
    EXPECT_EQ(again.safeObject("headers").getString("range", ""), "bytes=" + std::to_string(held) + "-");

    const std::string shifted = prefill("shifted.bin", 5000);
    peer().command(R"({"cmd":"download","shift":10})");
    RefObj::Ptr<TestDownloader> wrong = downloader();
    wrong->setAppendOnStart(true);
    wrong->start(shifted, "s-1");
    ASSERT_TRUE(wrong->waitFinal());
    EXPECT_EQ(wrong->journal.errors().substr(0, 6), "3,206,");
    EXPECT_EQ(stq7vtest::readFile(shifted).size(), 5000u);
}

// A SID that is no plain name never becomes a request path, and what was at
// the target stays.
TEST_F(SCDownloaderTest, SidsThatAreNoPlainNameAreRefused)
{
    const std::string target = m_dir.write("keep.bin", "kept");
    for (const char* sid : {"", ".", "..", "../x", "a/b", "a?b", "a b", "a%2f", "s-1/../../etc"}) {
        SCOPED_TRACE(sid);
        RefObj::Ptr<TestDownloader> d = downloader();
        d->start(target, sid);
        ASSERT_TRUE(d->waitFinal());
        EXPECT_EQ(d->journal.errors().substr(0, 4), "0,0,");
        EXPECT_EQ(stq7vtest::readFile(target), "kept");
    }
    EXPECT_EQ(peer().tryWaitFor(
                  [](const JSON::Object& r) {
                      return r.getString("ev", "") == "request" && r.getString("path", "") != "/files/s-1/data";
                  },
                  200),
              nullptr);
    EXPECT_TRUE(STQ7V::SCDownloader::isPlainSID("sid-1.A_b"));
}

// A URL download to another host than the storage's goes to public
// addresses only, unless the test switch is on; a refusal is no network
// failure (it would only be tried again).
TEST_F(SCDownloaderTest, UrlToALocalAddressIsRefused)
{
    ASIO::TargetAddressPolicy::allowLocalTargets(false);
    RefObj::Ptr<TestDownloader> d = downloader();
    const std::string target = m_dir.path("local.bin");
    d->startByURL(target, nginx().url("/f.bin", "localhost"));
    ASSERT_TRUE(d->waitFinal());
    EXPECT_EQ(d->journal.errors(), "0,13,Target address not allowed;");
    EXPECT_FALSE(stq7vtest::fileExists(target));
}

// A URL on the storage host (as its publish URIs are) reaches it wherever
// it is, as SID downloads do, on any of its ports; any other host stays
// held to public addresses: another name of the same machine, and a
// redirect away from the storage host.
TEST_F(SCDownloaderTest, UrlOnTheStorageHostReachesItAsSidsDo)
{
    struct Case
    {
        const char* what;
        std::string storage; // the storage service's URL
        std::string url;
        bool refused;
    };
    const std::string storage = peer().storageURL();
    std::string otherName = storage;
    otherName.replace(otherName.find("127.0.0.1"), 9, "localhost");
    const std::string nginxRoot = nginx().url("");
    const Case cases[] = {
        {"the storage service", storage, storage + "/p/s-1", false},
        {"another port of the storage host", storage, nginx().url("/f.bin"), false},
        {"a redirect on the storage host", nginxRoot, nginx().url("/here"), false},
        {"the storage host by another name", storage, otherName + "/p/s-1", true},
        {"a redirect away from the storage host", nginxRoot, nginx().url("/away"), true},
    };
    ASIO::TargetAddressPolicy::allowLocalTargets(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        STQ7V::StorageInfo at = info();
        at.url = c.storage;
        RefObj::Ptr<TestDownloader> d = downloader(at);
        const std::string target = m_dir.path("published.bin");
        d->startByURL(target, c.url);
        ASSERT_TRUE(d->waitFinal());
        if (c.refused) {
            EXPECT_EQ(d->journal.errors(), "0,13,Target address not allowed;");
            EXPECT_FALSE(stq7vtest::fileExists(target));
            continue;
        }
        ASSERT_EQ(d->downloadState(), TestDownloader::DONE) << d->journal.errors();
        EXPECT_TRUE(stq7vtest::readFile(target) == content());
        std::filesystem::remove(target);
    }
}

// A file already at the target stays as it was, byte for byte, while the
// download has not begun: a refused target or SID, an error status, a
// connection that closes before the first body byte. resume() then fetches
// the whole file in its place, never behind the old bytes.
TEST_F(SCDownloaderTest, FileAtTheTargetStaysUntilTheDownloadBegins)
{
    const std::string old = stq7vtest::pattern(5000, 11);
    struct Case
    {
        const char* name;
        std::function<void(TestDownloader&, const std::string&)> start;
        const char* error; // the start of the reported error
        bool resumes;
    };
    const Case cases[] = {
        {"refused address",
         [](TestDownloader& d, const std::string& target) {
             ASIO::TargetAddressPolicy::allowLocalTargets(false);
             d.startByURL(target, nginx().url("/f.bin", "localhost"));
         },
         "0,13,", false},
        {"refused SID", [](TestDownloader& d, const std::string& target) { d.start(target, "../x"); }, "0,0,", false},
        {"404", [](TestDownloader& d, const std::string& target) { d.start(target, "no-such-sid"); }, "3,404,", false},
        {"closed before the body",
         [](TestDownloader& d, const std::string& target) {
             peer().command(R"({"cmd":"download","break_at":0})");
             d.start(target, "s-1");
         },
         "4,", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::TempDir dir;
        const std::string target = dir.write("keep.bin", old);
        RefObj::Ptr<TestDownloader> d = downloader();
        c.start(*d, target);
        ASSERT_TRUE(d->waitFinal());
        ASIO::TargetAddressPolicy::allowLocalTargets(true);
        EXPECT_EQ(d->journal.errors().substr(0, std::strlen(c.error)), c.error);
        EXPECT_TRUE(stq7vtest::readFile(target) == old);
        EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"keep.bin"});
        if (!c.resumes)
            continue;
        peer().skipAll();
        d->resume();
        ASSERT_TRUE(support::waitUntil([&] { return d->journal.lines().back() == "state 3>200"; }))
            << d->journal.errors();
        EXPECT_TRUE(stq7vtest::readFile(target) == content());
        EXPECT_EQ(peer().waitFor(StoragePeer::request("GET")).safeObject("headers").find("range"), nullptr);
    }
}

// A download that breaks midway replaced what was at the target: the
// file holds the part received and nothing of the old bytes, no other file
// is left beside it, and resume() completes it.
TEST_F(SCDownloaderTest, BrokenDownloadOverAnOldFileLeavesOnlyItsPart)
{
    const std::string target = m_dir.write("over.bin", stq7vtest::pattern(kFileSize + 5000, 11));
    peer().command(R"({"cmd":"download","break_at":120000})");
    RefObj::Ptr<TestDownloader> d = downloader();
    d->start(target, "s-1");
    ASSERT_TRUE(d->waitFinal());
    EXPECT_EQ(d->journal.errors().substr(0, 2), "4,");
    const std::string part = stq7vtest::readFile(target);
    EXPECT_GT(part.size(), 0u);
    EXPECT_LE(part.size(), 120000u);
    EXPECT_TRUE(part == content().substr(0, part.size()));
    EXPECT_EQ(filesIn(m_dir.path()), std::vector<std::string>{"over.bin"});

    d->resume();
    ASSERT_TRUE(support::waitUntil([&] { return d->journal.lines().back() == "state 3>200"; }))
        << d->journal.errors();
    EXPECT_TRUE(stq7vtest::readFile(target) == content());
    EXPECT_EQ(filesIn(m_dir.path()), std::vector<std::string>{"over.bin"});
}

TEST_F(SCDownloaderTest, FailuresAndWhatTheyLeave)
{
    // A target that cannot be made: kind 1, no request.
    RefObj::Ptr<TestDownloader> noDir = downloader();
    noDir->start(m_dir.path("no/such/dir.bin"), "s-nodir");
    ASSERT_TRUE(noDir->waitFinal());
    EXPECT_EQ(noDir->journal.errors(), "1," + std::to_string(ENOENT) + "," + std::strerror(ENOENT) + ";");

    // A failure before the first byte leaves no file.
    RefObj::Ptr<TestDownloader> missing = downloader();
    const std::string target = m_dir.path("missing.bin");
    missing->start(target, "no-such-sid");
    ASSERT_TRUE(missing->waitFinal());
    EXPECT_EQ(missing->journal.errors().substr(0, 6), "3,404,");
    EXPECT_FALSE(stq7vtest::fileExists(target));

    // A file that already holds the whole size completes without a request.
    const std::string full = prefill("full.bin", kFileSize);
    RefObj::Ptr<TestDownloader> done = downloader();
    done->setTotalSize(kFileSize);
    done->setAppendOnStart(true);
    done->start(full, "s-full");
    ASSERT_TRUE(done->waitFinal());
    EXPECT_EQ(done->downloadState(), TestDownloader::DONE);
    EXPECT_EQ(done->progressReports.load(), 1u);
    EXPECT_EQ(peer().tryWaitFor(
                  [](const JSON::Object& r) {
                      const std::string path = r.getString("path", "");
                      return path == "/files/s-nodir/data" || path == "/files/s-full/data";
                  },
                  200),
              nullptr);
}

} // namespace
