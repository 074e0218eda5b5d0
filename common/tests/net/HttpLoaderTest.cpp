// The HTTP loader against a node peer that sends what real servers rarely
// do: bytes one at a time, bodies ended by the close, redirect chains,
// broken framing, oversized headers and bodies.

#include "ASIO/HTTPLoader.h"
#include "ASIO/IOStream.h"
#include "Exception.h"
#include "Log/Log.h"
#include "HttpLoaderPeers.h"
#include "Protocols/HTTP/AuthBaseHTTP.h"
#include "Protocols/HTTP/AuthBearerHTTP.h"
#include "Protocols/HTTP/Method.h"
#include "Protocols/HTTP/MultipartFormData.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/LoopThread.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using HttpTest::NodePeer;
using HttpTest::TestLoader;
using HttpTest::pattern;
using Outcome = TestLoader::Outcome;
using Method = Protocols::HTTP::Method::Code;

constexpr uint32_t kFinished = ASIO::BaseHTTPLoader::FINISHED;
constexpr uint32_t kFailed = ASIO::BaseHTTPLoader::FAILED;

// Google Test builds a new fixture for each test, so a test has its own loop thread and its own
// node process, and nothing left over from one test reaches the next. The peer is declared last
// and therefore goes first, before the loop thread.
class HttpLoaderTest : public ::testing::Test
{
protected:
    RefObj::Ptr<TestLoader> loader(ASIO::HTTPLoader::Plugin* plugin = nullptr, uint32_t growthStep = 4096)
    {
        return RefObj::Ptr<TestLoader>(new TestLoader(m_loop.io(), plugin, growthStep));
    }
    Outcome load(const std::string& pathAndQuery)
    {
        return TestLoader::load(loader(), m_peer.url(pathAndQuery));
    }
    // The request as the peer saw it (its /echo route).
    static nlohmann::json echoed(const Outcome& o)
    {
        // EXPECT, because ASSERT needs a function that returns void. After a failed load the empty
        // object is returned, as the body may not be JSON and parse would throw.
        EXPECT_EQ(o.state, kFinished) << o.errorText;
        return o.state == kFinished ? nlohmann::json::parse(o.body) : nlohmann::json::object();
    }

    support::LoopThread m_loop;
    NodePeer m_peer;
};

// The request ----------------------------------------------------------------------

TEST_F(HttpLoaderTest, RequestHeadersAndContentLines)
{
    struct Case
    {
        uint32_t method;
        std::string body, contentType;
        std::vector<std::string> contentLines;
    };
    // Without a body, POST and PUT still declare a length of 0, while GET and DELETE send no
    // content lines. With one, even a GET declares it: "abc" gives Content-Length 3, and
    // Content-Type appears when a type was set.
    const Case cases[] = {
        {Method::GET, "", "", {}},
        {Method::GET, "abc", "", {"Content-Length: 3"}},
        {Method::GET, "abc", "text/plain", {"Content-Type: text/plain", "Content-Length: 3"}},
        {Method::POST, "", "", {"Content-Length: 0"}},
        {Method::POST, "a=1&b=2", "application/x-www-form-urlencoded",
         {"Content-Type: application/x-www-form-urlencoded", "Content-Length: 7"}},
        {Method::PUT, "", "", {"Content-Length: 0"}},
        {Method::DELETE, "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.method) + " [" + c.body + "]");
        auto l = loader();
        l->setMethod(c.method);
        l->setBody(c.body, c.contentType);
        const nlohmann::json seen = echoed(TestLoader::load(l, m_peer.url("/echo?x=1#not-sent")));
        // Compared as a whole list, so a header that is missing, doubled, out of order or spelled
        // in another case fails the test.
        std::vector<std::string> expected = {"Host: 127.0.0.1:" + std::to_string(m_peer.port()),
                                             "Pragma: no-cache", "Cache-Control: no-cache",
                                             "User-Agent: Velmora HTTP loader"};
        expected.insert(expected.end(), c.contentLines.begin(), c.contentLines.end());
        expected.push_back("Connection: close");
        EXPECT_EQ(seen["rawHeaders"].get<std::vector<std::string>>(), expected);
        EXPECT_EQ(seen["target"], "/echo?x=1");
        EXPECT_EQ(seen["body"], c.body);
    }
}

TEST_F(HttpLoaderTest, PlainURLThroughProxyNamesTheWholeTarget)
{
    // The peer plays the proxy: the loader connects to it and never resolves
    // the origin's name.
    auto l = loader();
    l->setProxyAddress("127.0.0.1:" + std::to_string(m_peer.port()));
    const nlohmann::json seen = echoed(TestLoader::load(l, "http://origin.invalid:8080/echo?q=1#frag"));
    // A proxy needs the absolute URL to know where to go, so scheme, host and port stay in the
    // target; Host names the origin and not the proxy.
    EXPECT_EQ(seen["target"], "http://origin.invalid:8080/echo?q=1");
    EXPECT_EQ(seen["headers"]["host"], "origin.invalid:8080");
}

TEST_F(HttpLoaderTest, SetupErrorsRaise)
{
    auto l = loader();
    EXPECT_THROW(l->run(), Exception); // no URL
    EXPECT_THROW(l->setURL("not a url"), Exception);
    // In turn: no colon, no port, no host, a port that is no number, and ports below 1 and above
    // 65535.
    for (const char* proxy : {"host", "host:", ":80", "host:port", "host:0", "host:70000"})
        EXPECT_THROW(l->setProxyAddress(proxy), Exception) << proxy;
    l->setURL(m_peer.url("/sized?n=10"));
    l->run();
    EXPECT_THROW(l->run(), Exception); // twice
    ASSERT_TRUE(l->waitFinal());
    EXPECT_EQ(l->outcome().state, kFinished);
}

TEST_F(HttpLoaderTest, ResetForAnotherRunWithAnotherPlugin)
{
    auto l = loader(new Auth::BaseHTTP("u", "p"));
    l->setMethod(Method::POST);
    l->setBody("first");
    // The reset comes from this thread while the loop is still in the hook
    // that reported the end, every time.
    l->holdLoopAtEnd(true);
    // "u:p" is dTpw in base64. The load returns although the loop is held, since the hook signals
    // the end before it waits.
    EXPECT_EQ(echoed(TestLoader::load(l, m_peer.url("/echo")))["headers"]["authorization"], "Basic dTpw");
    // Run again: the request fields are back to a plain GET.
    l->reset();
    // The reset has to come first, while the hook still holds the loop. clearOutcome then has to
    // precede the next load, or its wait would see the old final state and return the first reply.
    l->holdLoopAtEnd(false);
    l->clearOutcome();
    EXPECT_EQ(l->state(), 0u);
    EXPECT_EQ(l->url(), nullptr);
    EXPECT_EQ(l->setPlugin(new Auth::BearerHTTP("t2"), true), nullptr);
    const nlohmann::json seen = echoed(TestLoader::load(l, m_peer.url("/echo")));
    EXPECT_EQ(seen["method"], "GET");
    EXPECT_EQ(seen["body"], "");
    EXPECT_EQ(seen["headers"]["authorization"], "Bearer t2");
    // Taken out without release, the plug-in is the caller's again.
    std::unique_ptr<ASIO::HTTPLoader::Plugin> old(l->setPlugin(nullptr, false));
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->loader(), nullptr);
}

// Whatever way a load ends, its end is reported after the loader let go of
// its connection: another thread may reset the loader and run it again at
// once, while the loop has yet to return from the end.
TEST_F(HttpLoaderTest, ResetFromAnotherThreadAfterEveryEnd)
{
    struct Case
    {
        std::string path;
        uint32_t state;
        bool closedByOwner;
    };
    // The ends covered are a declared length, the last chunk, a closed connection, no body, a
    // refused status, a body cut short and a close by the owner.
    const Case cases[] = {
        {"/sized?n=100000", kFinished, false},
        {"/chunked?n=5000&chunk=700", kFinished, false},
        {"/close?n=5000", kFinished, false},
        {"/nocontent", kFinished, false},
        {"/status?code=404&text=Not%20Found", kFailed, false},
        {"/truncate?n=100&send=50", kFailed, false},
        {"/silent", ASIO::BaseHTTPLoader::CLOSED, true},
    };
    // One loader serves the whole table, so state left behind by one kind of end would show in the
    // next case.
    auto l = loader();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Switched on before run, since a fast reply could otherwise pass the hook before the hold
        // is in place.
        l->holdLoopAtEnd(true);
        l->setURL(m_peer.url(c.path));
        l->run();
        if (c.closedByOwner)
            l->postClose();
        ASSERT_TRUE(l->waitFinal());
        EXPECT_EQ(l->outcome().state, c.state);
        // Runs while the loop is still inside the hook; letting it go first would hide a loader
        // that touches its connection after reporting the end.
        l->reset();
        l->holdLoopAtEnd(false);
        l->clearOutcome();
        // The reset loader loads again.
        const Outcome o = TestLoader::load(l, m_peer.url("/sized?n=10"));
        EXPECT_EQ(o.state, kFinished) << o.errorText;
        EXPECT_EQ(o.body, pattern(10));
        l->reset();
        l->clearOutcome();
    }
}

// Bodies ---------------------------------------------------------------------------

TEST_F(HttpLoaderTest, BodiesArriveWhole)
{
    struct Case
    {
        std::string path;
        size_t size;
    };
    // Three ways to mark the end of a body: declared length, chunks, closed connection. Cut into
    // pieces of 777, 100000 bytes leave a last one of 544 (128 * 777 = 99456), and the value
    // Chunked has to match whatever its case.
    const Case cases[] = {
        {"/sized?n=100000", 100000},
        {"/chunked?n=100000&chunk=777", 100000},
        {"/chunked?n=5000&chunk=100&te=Chunked", 5000},
        {"/close?n=50000", 50000},
        // Every byte in a read of its own: chunk lines, the CR LF after each
        // chunk's data and the header's empty line are all split.
        {"/bytewise?mode=chunked&n=300", 300},
        {"/bytewise?mode=sized&n=120", 120},
        {"/bytewise?mode=close&n=100", 100},
    };
    for (const Case& c : cases) {
        // Held, the body is copied from the read buffer at the end; streamed, it is put together
        // from the onProgress pieces. Both must give the same bytes.
        for (bool streamed : {false, true}) {
            SCOPED_TRACE(c.path + (streamed ? " streamed" : " held"));
            auto l = loader();
            l->setStreaming(streamed);
            const Outcome o = TestLoader::load(l, m_peer.url(c.path));
            EXPECT_EQ(o.state, kFinished) << o.errorText;
            EXPECT_EQ(o.errors, 0);
            EXPECT_EQ(o.body.size(), c.size);
            EXPECT_TRUE(o.body == pattern(c.size)) << "body differs";
            if (streamed) { // consumed as it arrives, the buffer stays bounded
                EXPECT_LE(o.largestCapacity, 256u * 1024);
            }
        }
    }
}

TEST_F(HttpLoaderTest, RepliesWithoutBodyFinishAtOnce)
{
    {
        const Outcome o = load("/nocontent");
        EXPECT_EQ(o.state, kFinished);
        EXPECT_EQ(o.status, 204u);
        EXPECT_EQ(o.body, "");
    }
    {
        // The HEAD reply names 5000 bytes and sends none: the loader must not
        // wait for them (the patience is far above the loader's own pace).
        auto l = loader();
        l->setMethod(Method::HEAD);
        const auto started = std::chrono::steady_clock::now();
        const Outcome o = TestLoader::load(l, m_peer.url("/head"));
        EXPECT_EQ(o.state, kFinished);
        EXPECT_EQ(o.body, "");
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    }
}

TEST_F(HttpLoaderTest, BytesPastTheDeclaredLengthAreCut)
{
    support::LogCapture log(Log::WRN);
    for (bool streamed : {false, true}) {
        auto l = loader();
        l->setStreaming(streamed);
        // Five declared bytes, ten delivered: the surplus has to go both from the held buffer and
        // from the pieces given to onProgress.
        const Outcome o = TestLoader::load(l, m_peer.url("/extra"));
        EXPECT_EQ(o.state, kFinished);
        EXPECT_EQ(o.body, "hello");
    }
    EXPECT_EQ(log.matching("truncate data from 10 to 5").size(), 2u);
}

// Redirects ------------------------------------------------------------------------

TEST_F(HttpLoaderTest, RedirectChains)
{
    support::LogCapture log(~0u); // every level: no line may show the query
    {
        // Ten redirects are allowed; each Location carries a fragment, which
        // never reaches the server.
        const Outcome o = load("/hop?left=10");
        EXPECT_EQ(o.state, kFinished) << o.errorText;
        // left counts down to 0 over ten redirects, so the eleventh request arrives. The sig
        // parameter in the target shows that the secret did travel, which gives the log checks
        // below their meaning.
        EXPECT_EQ(o.body, "arrived GET /hop?left=0&sig=s3cr3t");
    }
    {
        const Outcome o = load("/hop?left=11");
        EXPECT_EQ(o.state, kFailed);
        EXPECT_EQ(o.errorType, ASIO::BaseHTTPLoader::SERVER_ERROR);
        // The eleventh redirect is not followed; its 302 is then judged like any other status and
        // refused.
        EXPECT_EQ(o.errorText, "Bad HTTP response status 302 [Found]");
        EXPECT_EQ(o.errors, 1);
    }
    EXPECT_EQ(log.matching("too much redirects").size(), 1u);
    EXPECT_FALSE(log.matching("redirected to: http://127.0.0.1:" + std::to_string(m_peer.port()) + "/hop").empty());
    EXPECT_EQ(log.matching("s3cr3t").size(), 0u) << "a query string reached the log";
    EXPECT_EQ(log.matching("frag").size(), 0u);
}

TEST_F(HttpLoaderTest, RedirectTurnsAPostIntoAPlainGet)
{
    auto l = loader();
    l->setMethod(Method::POST);
    l->setBody("payload", "text/plain");
    // The peer answers the POST with a redirect to /echo, so what is echoed is the second request.
    // Method, body and the two content headers must change together: a GET that kept
    // Content-Length: 7 without the payload would leave the server waiting.
    const nlohmann::json seen = echoed(TestLoader::load(l, m_peer.url("/redirect?to=/echo")));
    EXPECT_EQ(seen["method"], "GET");
    EXPECT_EQ(seen["body"], "");
    EXPECT_FALSE(seen["headers"].contains("content-length"));
    EXPECT_FALSE(seen["headers"].contains("content-type"));
}

TEST_F(HttpLoaderTest, AuthorizationSeenByTheServerStaysWithIt)
{
    struct Case
    {
        const char* what;
        // A factory instead of an object: the plug-in is made when its case runs and goes straight
        // to the loader that uses it.
        std::function<ASIO::HTTPLoader::Plugin*()> plugin;
        std::string path;
        bool otherServer;
        std::string expected; // empty: no Authorization header
    };
    // Another port on the same host counts as another server: the credentials survive a redirect
    // within one port and are dropped when the port changes.
    const Case cases[] = {
        {"basic", [] { return new Auth::BaseHTTP("Aladdin", "open sesame"); }, "/echo", false,
         "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
        {"bearer", [] { return new Auth::BearerHTTP("tok.en-1"); }, "/echo", false, "Bearer tok.en-1"},
        {"same server", [] { return new Auth::BearerHTTP("tok.en-1"); }, "/redirect?to=/echo", false,
         "Bearer tok.en-1"},
        {"other port", [] { return new Auth::BearerHTTP("tok.en-1"); }, "/redirect?other=1&to=/echo", true, ""},
        {"other port, basic", [] { return new Auth::BaseHTTP("u", "p"); }, "/redirect?other=1&to=/echo", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        support::LogCapture log(Log::WRN | Log::IO2);
        const nlohmann::json seen = echoed(TestLoader::load(loader(c.plugin()), m_peer.url(c.path)));
        if (c.expected.empty())
            EXPECT_FALSE(seen["headers"].contains("authorization")) << seen.dump();
        else
            EXPECT_EQ(seen["headers"]["authorization"], c.expected);
        EXPECT_EQ(seen["headers"]["host"], "127.0.0.1:" + std::to_string(c.otherServer ? m_peer.otherPort()
                                                                                       : m_peer.port()));
        EXPECT_EQ(log.matching("credentials are dropped").size(), c.otherServer ? 1u : 0u);
        // The request trace masks the credentials.
        for (const std::string& line : log.matching("Authorization:"))
            EXPECT_NE(line.find("Authorization: "), std::string::npos);
        // QWxhZGRp is the start of the Basic value (the first six bytes, "Aladdi"), so even part
        // of the encoded credentials in a line fails the test.
        EXPECT_TRUE(log.matching("QWxhZGRp").empty());
        EXPECT_TRUE(log.matching("tok.en-1").empty());
    }
}

// Failures -------------------------------------------------------------------------

TEST_F(HttpLoaderTest, UnusableResponsesFail)
{
    struct Case
    {
        std::string path;
        uint32_t type;
        std::string text; // the start of the error text
    };
    using L = ASIO::BaseHTTPLoader;
    // A refused status or header is a SERVER_ERROR; broken chunk framing and a body cut short are
    // NETWORK_ERRORs. The third length does not fit in 64 bits. The redirect case ends its
    // expected text with the quote right after /relative, so a query in the message would fail it.
    const Case cases[] = {
        {"/status?code=404&text=Not%20Found", L::SERVER_ERROR, "Bad HTTP response status 404 [Not Found]"},
        {"/status?code=500&text=Oops", L::SERVER_ERROR, "Bad HTTP response status 500 [Oops]"},
        {"/chunked?n=10&te=gzip", L::SERVER_ERROR, "Unsuported transfer encoding [gzip]"},
        {"/length?value=12abc", L::SERVER_ERROR, "Bad Content-Length [12abc]"},
        {"/length?value=-1", L::SERVER_ERROR, "Bad Content-Length [-1]"},
        {"/length?value=99999999999999999999999", L::SERVER_ERROR, "Bad Content-Length"},
        {"/redirect?raw=1&to=/relative%3Fsig%3Ds3cr3t", L::SERVER_ERROR, "Malformed URL '/relative'"},
        {"/badchunk", L::NETWORK_ERROR, "Bad chunk header [zz]"},
        {"/longchunkline", L::NETWORK_ERROR, "Too large chunk header 300 bytes"},
        {"/truncate?n=100&send=50", L::NETWORK_ERROR, ""},
        {"/nowhere", L::SERVER_ERROR, "Bad HTTP response status 404 [Not Found]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Outcome o = load(c.path);
        EXPECT_EQ(o.state, kFailed);
        EXPECT_EQ(o.errors, 1);
        EXPECT_EQ(o.errorType, c.type);
        // Compares a prefix as long as the expected text, so the empty one of the /truncate case
        // accepts whatever wording comes.
        EXPECT_EQ(o.errorText.substr(0, c.text.size()), c.text);
    }
    // The status code reaches onError with a refused status.
    EXPECT_EQ(load("/status?code=404&text=Not%20Found").errorCode, 404);
}

TEST_F(HttpLoaderTest, AnyStatusCanBeAccepted)
{
    auto l = loader();
    l->acceptAnyStatus(true);
    // The same reply fails in the table above; here the overridden isAcceptableStatus lets it
    // through, so the 404 body is read to the end and the load finishes.
    const Outcome o = TestLoader::load(l, m_peer.url("/status?code=404&text=Not%20Found"));
    EXPECT_EQ(o.state, kFinished);
    EXPECT_EQ(o.status, 404u);
    EXPECT_EQ(o.body, "status body");
}

TEST_F(HttpLoaderTest, NetworkFailures)
{
    {
        // Nobody listens on the port.
        const Outcome o = TestLoader::load(
            loader(), "http://127.0.0.1:" + std::to_string(support::ChildProcess::freePort()) + "/");
        EXPECT_EQ(o.state, kFailed);
        EXPECT_EQ(o.errorType, ASIO::BaseHTTPLoader::NETWORK_ERROR);
        EXPECT_EQ(o.errors, 1);
    }
    {
        // A server that never answers meets the I/O time-out.
        auto l = loader();
        l->setIOTimeoutSec(1);
        const Outcome o = TestLoader::load(l, m_peer.url("/silent"));
        EXPECT_EQ(o.state, kFailed);
        EXPECT_EQ(o.errorType, ASIO::BaseHTTPLoader::NETWORK_ERROR);
        EXPECT_EQ(o.errorCode, 110);
    }
}

TEST_F(HttpLoaderTest, ClosedByTheOwner)
{
    auto l = loader();
    l->setURL(m_peer.url("/silent"));
    l->run();
    l->postClose();
    ASSERT_TRUE(l->waitFinal());
    const Outcome o = l->outcome();
    EXPECT_EQ(o.state, ASIO::BaseHTTPLoader::CLOSED);
    // A close by the owner is an end of its own, not a failure: onError must stay silent.
    EXPECT_EQ(o.errors, 0);
}

// Limits ---------------------------------------------------------------------------

TEST_F(HttpLoaderTest, HeaderSizeIsCapped)
{
    {
        // The cap is 65536 bytes. 60 KB of header stay below it and the body behind them must
        // still be found; 70 KB go above it, whether a KB is taken as 1000 or 1024 bytes.
        const Outcome o = load("/bigheader?kb=60");
        EXPECT_EQ(o.state, kFinished) << o.errorText;
        EXPECT_EQ(o.body, "after a big header");
    }
    {
        const Outcome o = load("/bigheader?kb=70");
        EXPECT_EQ(o.state, kFailed);
        EXPECT_EQ(o.errorType, ASIO::BaseHTTPLoader::SERVER_ERROR);
        EXPECT_EQ(o.errorText, "Response header larger than 65536 bytes");
    }
}

TEST_F(HttpLoaderTest, HeldBodySizeIsCapped)
{
    struct Case
    {
        std::string path;
        uint32_t limit;
        bool streamed;
        bool fails;
    };
    // 2^64-1 and 2^32 would turn into 4294967295 and 0 if cut to 32 bits, so a loader that
    // narrowed the value before the check could accept the second. A body of 5000 passes a limit
    // of 5000 and fails at 4999. Chunked and close-ended replies declare no length, so there the
    // limit has to be applied to what has arrived.
    const Case cases[] = {
        // Declared lengths are refused before anything is reserved.
        {"/length?value=18446744073709551615", ASIO::BaseHTTPLoader::kDefaultMaxBodySize, false, true},
        {"/length?value=4294967296", ASIO::BaseHTTPLoader::kDefaultMaxBodySize, false, true},
        {"/length?value=67108865", ASIO::BaseHTTPLoader::kDefaultMaxBodySize, false, true},
        {"/sized?n=5000", 4999, false, true},
        {"/sized?n=5000", 5000, false, false},
        {"/chunked?n=5000&chunk=700", 1000, false, true},
        {"/close?n=5000", 1000, false, true},
        // Streamed, the body is consumed as it comes: no total limit.
        {"/sized?n=5000", 1000, true, false},
        {"/chunked?n=5000&chunk=700", 1000, true, false},
        {"/close?n=5000", 1000, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " limit " + std::to_string(c.limit) + (c.streamed ? " streamed" : ""));
        auto l = loader();
        l->setMaxBodySize(c.limit);
        l->setStreaming(c.streamed);
        const Outcome o = TestLoader::load(l, m_peer.url(c.path));
        EXPECT_EQ(o.state, c.fails ? kFailed : kFinished) << o.errorText;
        if (c.fails) {
            EXPECT_EQ(o.errorType, ASIO::BaseHTTPLoader::SERVER_ERROR);
            EXPECT_NE(o.errorText.find("exceeds the limit of " + std::to_string(c.limit) + " bytes"),
                      std::string::npos)
                << o.errorText;
        } else {
            EXPECT_TRUE(o.body == pattern(5000));
        }
    }
}

// Upload ---------------------------------------------------------------------------

// Streams a multipart form behind its own request header, as an uploader
// does: the body never sits in one string.
class UploadLoader : public TestLoader
{
public:
    // The form is kept by reference and read during the request, so it must be prepared beforehand
    // and stay alive until the load has ended. The length has to be the one prepare returned,
    // since it is announced before a byte of the form is sent.
    UploadLoader(boost::asio::io_context& io, Protocols::HTTP::MultipartFormData& form, int64_t length)
        : TestLoader(io), m_form(form), m_length(length)
    {
        setMethod(Method::POST);
        m_contentType.clear();
        form.contentType(m_contentType);
    }

protected:
    // Order matters: the header with its length, then the empty line, then the form piece by piece
    // until nextBuffer returns null. The server takes m_length bytes as the body, so more or fewer
    // would break the framing.
    void sendRequest() override
    {
        std::string head;
        buildRequest(head, m_length);
        addHeaders(head); // the Connection line and the empty line; no body
        stream->sendString(head);
        while (Utils::Buffer* piece = m_form.nextBuffer())
            stream->sendBuffer(piece);
    }

private:
    Protocols::HTTP::MultipartFormData& m_form;
    int64_t m_length;
};

TEST_F(HttpLoaderTest, MultipartUploadParsedByTheServer)
{
    // File bytes that look like the framing: CR LF, dashes, a boundary-ish run.
    std::string file = pattern(300000);
    // The inserted text is 14 bytes long and replaces 14, so the file stays at 300000 bytes.
    file.replace(1000, 14, "\r\n--boundary\r\n");
    support::TempDir dir;
    dir.write("photo.bin", file);
    const std::string json = R"({"name":"photo \u00e9.bin","size":300000})";

    Protocols::HTTP::MultipartFormData form;
    // The file name sent differs from the one on disk and contains a blank, which shows that it
    // comes from this argument and is not cut at the space.
    form.addFilePart("data", Utils::EString(dir.path() + "/photo.bin"), "ph oto.bin", "");
    form.addStringPart(Utils::EString(json), "file_object", "application/json; charset=utf-8");
    const int64_t length = form.prepare();
    ASSERT_GT(length, 300000);

    RefObj::Ptr<UploadLoader> l(new UploadLoader(m_loop.io(), form, length));
    l->setURL(m_peer.url("/upload"));
    l->run();
    ASSERT_TRUE(l->waitFinal());
    const Outcome o = l->outcome();
    ASSERT_EQ(o.state, kFinished) << o.errorText;
    const nlohmann::json seen = nlohmann::json::parse(o.body);
    ASSERT_FALSE(seen.contains("error")) << seen.dump();
    EXPECT_EQ(seen["contentLength"], std::to_string(length));
    EXPECT_EQ(seen["received"], length);
    ASSERT_EQ(seen["parts"].size(), 2u);
    const nlohmann::json& data = seen["parts"][0];
    EXPECT_EQ(data["name"], "data");
    EXPECT_EQ(data["filename"], "ph oto.bin");
    // The part comes back in base64, since JSON strings cannot carry arbitrary bytes; the embedded
    // boundary look-alike must not have split it.
    EXPECT_EQ(HttpTest::fromBase64(data["data"].get<std::string>()), file);
    const nlohmann::json& object = seen["parts"][1];
    EXPECT_EQ(object["name"], "file_object");
    EXPECT_EQ(object["contentType"], "application/json; charset=utf-8");
    EXPECT_EQ(HttpTest::fromBase64(object["data"].get<std::string>()), json);
}

} // namespace
