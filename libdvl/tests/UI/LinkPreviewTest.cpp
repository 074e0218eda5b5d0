// The link-preview loader against real pages (support::PagesPeer: HTTP and
// HTTPS with a certificate of the test CA, trusted through SSL_CERT_FILE):
// og tags against the title, redirects within and past their limit, 404,
// content types, a 200 KiB page cut at the limit, references, a server that
// trickles its page ended by the deadline, and the fetch's fence: loopback
// and other internal addresses refused (also behind a redirect), other
// ports, schemes and credentials refused, and a proxy reached through a
// tunnel to the checked address.

#include "ASIO/DefaultHTTPProxy.h"
#include "ASIO/TargetAddressPolicy.h"
#include "DVL/UI/Chats/OGMetaLoader.h"
#include "Log/Log.h"
#include "support/LogCapture.h"
#include "support/LoopThread.h"
#include "support/PagesPeer.h"
#include "support/TestCA.h"
#include "support/TinyproxyPeer.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

namespace {

using DVL::UI::OGMetaLoader;

const support::TestCA::Issued& pagesCertificate()
{
    static support::TestCA ca;
    static const support::TestCA::Issued issued = [] {
        setenv("SSL_CERT_FILE", ca.caFile().c_str(), 1);
        setenv("SSL_CERT_DIR", ca.dir().c_str(), 1); // no other roots
        return ca.issue("pages", {.commonName = "localhost", .dnsNames = {"localhost"}, .ipAddresses = {"127.0.0.1"}});
    }();
    return issued;
}

support::PagesPeer& pages()
{
    static support::PagesPeer peer(pagesCertificate().chainFile, pagesCertificate().keyFile);
    return peer;
}

// A loader whose result the test thread waits for.
class Probe : public OGMetaLoader
{
public:
    using OGMetaLoader::OGMetaLoader;

    // "done", "fail", or "none" when no result came in time; a second
    // result would show as "twice".
    std::string result(std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, limit, [&] { return m_calls != 0; });
        return m_calls == 0 ? "none" : m_calls > 1 ? "twice" : m_result;
    }
    int calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

protected:
    void onDone() override
    {
        OGMetaLoader::onDone();
        note("done");
    }
    void onFail() override
    {
        OGMetaLoader::onFail();
        note("fail");
    }

private:
    void note(const char* what)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_result = what;
        ++m_calls;
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_result;
    int m_calls = 0;
};

class LinkPreview : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pages();
        ASIO::TargetAddressPolicy::allowLocalTargets(true);
    }
    void TearDown() override
    {
        ASIO::TargetAddressPolicy::allowLocalTargets(false);
        OGMetaLoader::setTimings({});
    }

    // Loads the link and waits for the result.
    RefObj::Ptr<Probe> fetch(const std::string& link, std::string& result)
    {
        RefObj::Ptr<Probe> probe(new Probe(loop.io()));
        probe->load(link);
        result = probe->result();
        return probe;
    }

    support::LoopThread loop;
};

struct PageCase
{
    const char* name;
    const char* path;
    bool secure;
    std::string result;
    std::string title;
    std::string description = {};
    std::string image = {};
};

// The case's name stands for it in test names and failures.
void PrintTo(const PageCase& c, std::ostream* os)
{
    *os << c.name;
}

class LinkPreviewPages : public LinkPreview, public ::testing::WithParamInterface<PageCase>
{
};

TEST_P(LinkPreviewPages, Loads)
{
    const PageCase& c = GetParam();
    std::string result;
    const std::string link = c.secure ? pages().https(c.path) : pages().http(c.path);
    RefObj::Ptr<Probe> probe = fetch(link, result);
    EXPECT_EQ(result, c.result) << pages().output();
    EXPECT_EQ(probe->link(), link);
    if (c.result == "done") {
        EXPECT_EQ(probe->page().title, c.title);
        EXPECT_EQ(probe->page().description, c.description);
        EXPECT_EQ(probe->page().image, c.image);
    }
}

const std::string kFFFD = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkPreviewPages,
    ::testing::Values(
        PageCase{"OgTagsWinOverTheTitle", "/og", false, "done", "OG title", "OG description", "https://img.example/og.png"},
        PageCase{"OverTls", "/og", true, "done", "OG title", "OG description", "https://img.example/og.png"},
        PageCase{"TitleAlone", "/title", false, "done", "Only a title"},
        PageCase{"NeitherFails", "/none", false, "fail", ""},
        PageCase{"RedirectsFollowed", "/redirect/3", true, "done", "OG title", "OG description",
                 "https://img.example/og.png"},
        PageCase{"OneRedirectTooMany", "/redirect/4", false, "fail", ""},
        PageCase{"NotFoundFailsUnparsed", "/missing", false, "fail", ""},
        PageCase{"PngRefused", "/png", false, "fail", ""},
        PageCase{"XhtmlAccepted", "/xhtml", false, "done", "XHTML page"},
        PageCase{"NoContentTypeParsed", "/notype", false, "done", "Untyped page"},
        PageCase{"Chunked", "/chunked", true, "done", "OG title", "OG description", "https://img.example/og.png"},
        PageCase{"BigPageCutAtTheLimit", "/big", false, "done", "Early title"},
        PageCase{"References", "/entities", false, "done", "A & B <c> " + kFFFD + kFFFD + kFFFD + "&#12345678;",
                 "caf\xC3\xA9 &#X41;  x"}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

// The charset of a page that does not name UTF-8 is recorded (nothing is
// converted); the references of a title element are decoded too.
TEST_F(LinkPreview, CharsetAndTitleElement)
{
    std::string result;
    RefObj::Ptr<Probe> latin = fetch(pages().http("/charset"), result);
    EXPECT_EQ(result, "done");
    EXPECT_EQ(latin->charset(), "ISO-8859-1");
    RefObj::Ptr<Probe> entities = fetch(pages().http("/entities"), result);
    EXPECT_EQ(entities->page().pageTitle, "Tom & Jerry AB \xE2\x82\xAC");
    EXPECT_EQ(entities->charset(), "");
}

// A server that sends a byte every 300 ms never lets the idle time-out
// (20 s) fire: the load's deadline ends it, as a failure, and the server
// sees the connection go.
TEST_F(LinkPreview, SlowDripEndedByTheDeadline)
{
    OGMetaLoader::setTimings({.ioTimeoutSec = 20, .loadDeadlineMs = 1500, .processorDeadlineMs = 40000});
    support::LogCapture log(Log::WRN);
    const auto start = std::chrono::steady_clock::now();
    std::string result;
    RefObj::Ptr<Probe> probe = fetch(pages().http("/drip?every=0.3"), result);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result, "fail");
    EXPECT_GE(took, std::chrono::milliseconds(1400));
    EXPECT_LT(took, std::chrono::seconds(15));
    EXPECT_EQ(log.matching("not done before its deadline").size(), 1u);
    EXPECT_TRUE(pages().waitForDripEnd(support::kPatienceMs));
    EXPECT_EQ(probe->calls(), 1);
}

// expire() ends a load still running like its deadline; on a load that has
// ended it changes nothing.
TEST_F(LinkPreview, ExpireEndsARunningLoadOnly)
{
    RefObj::Ptr<Probe> slow(new Probe(loop.io()));
    slow->load(pages().http("/drip?every=0.5"));
    ASSERT_TRUE(support::waitUntil([&] { return pages().requests("/drip?every=0.5") == 1; }));
    slow->expire();
    EXPECT_EQ(slow->result(), "fail");
    std::string result;
    RefObj::Ptr<Probe> done = fetch(pages().http("/og"), result);
    done->expire();
    loop.run([] {});
    EXPECT_EQ(result, "done");
    EXPECT_EQ(done->calls(), 1);
    EXPECT_EQ(done->page().title, "OG title");
}

// Without the tests' switch, loopback is refused, before any connection,
// and so are ports other than 80 and 443.
TEST_F(LinkPreview, LoopbackAndOtherPortsRefusedWithoutTheSwitch)
{
    ASIO::TargetAddressPolicy::allowLocalTargets(false);
    support::LogCapture log(Log::WRN | Log::FLT);
    std::string result;
    fetch("http://127.0.0.1/og", result);
    EXPECT_EQ(result, "fail");
    EXPECT_EQ(log.matching("refuses loopback address 127.0.0.1").size(), 1u);
    fetch("https://localhost/og", result);
    EXPECT_EQ(result, "fail");
    EXPECT_GE(log.matching("refuses loopback address").size(), 2u);
    fetch(pages().http("/og?case=port"), result);
    EXPECT_EQ(result, "fail");
    EXPECT_EQ(log.matching("port " + std::to_string(pages().httpPort()) + " is not 80 or 443").size(), 1u);
    EXPECT_EQ(pages().requests("/og?case=port"), 0u) << pages().output();
}

// With the switch on, every other kind of internal address is still
// refused, as are other schemes and user information in the link; none of
// them reaches a server.
TEST_F(LinkPreview, InternalAddressesSchemesAndCredentialsRefused)
{
    struct Refused
    {
        std::string link;
        std::string logged;
    };
    const std::string port = std::to_string(pages().httpPort());
    const Refused refused[] = {
        {"http://10.1.2.3/", "refuses private address 10.1.2.3"},
        {"https://172.16.0.1/", "refuses private address 172.16.0.1"},
        {"http://192.168.1.1/", "refuses private address 192.168.1.1"},
        {"http://169.254.169.254/latest/meta-data/", "refuses link-local address 169.254.169.254"},
        {"http://100.64.0.1/", "refuses CGNAT address 100.64.0.1"},
        {"http://0.0.0.0:" + port + "/og?case=refused", "refuses unspecified address 0.0.0.0"},
        {"http://224.0.0.1/", "refuses multicast address 224.0.0.1"},
        {"ftp://localhost:" + port + "/og?case=refused", "scheme is not http or https"},
        {"http://user@localhost:" + port + "/og?case=refused", "credentials in the link"},
        {"not a link", "Fail start OGMetaLoader for [not a link]"},
    };
    for (const Refused& r : refused) {
        support::LogCapture log(Log::WRN | Log::FLT | Log::PNC);
        std::string result;
        fetch(r.link, result);
        EXPECT_EQ(result, "fail") << r.link;
        EXPECT_EQ(log.matching(r.logged).size(), 1u) << r.link;
    }
    EXPECT_EQ(pages().requests("/og?case=refused"), 0u) << pages().output();
}

// A page that redirects to an internal address: the address is checked
// again for the new target and refused there.
TEST_F(LinkPreview, RedirectToAnInternalAddressRefused)
{
    support::LogCapture log(Log::WRN);
    std::string result;
    fetch(pages().http("/to?url=http://169.254.169.254/latest/meta-data/"), result);
    EXPECT_EQ(result, "fail");
    EXPECT_EQ(log.matching("refuses link-local address 169.254.169.254").size(), 1u);
    // And a redirect from https to plain http is no redirect at all.
    fetch(pages().https("/to?url=" + pages().http("/og?case=downgrade")), result);
    EXPECT_EQ(result, "fail");
    EXPECT_EQ(pages().requests("/og?case=downgrade"), 0u) << pages().output();
}

// Through the process's proxy the page is reached by a CONNECT tunnel to
// the address the loader checked, never to the name, for https and http
// alike; the server still sees the name in its Host header.
TEST_F(LinkPreview, ProxyTunnelsToTheCheckedAddress)
{
    support::TinyproxyPeer proxy;
    ASSERT_TRUE(ASIO::DefaultHTTPProxy::set(Utils::EString(proxy.address().c_str())));
    std::string secure;
    std::string plain;
    fetch(pages().https("/og"), secure);
    fetch(pages().http("/title"), plain);
    ASIO::DefaultHTTPProxy::clear();
    EXPECT_EQ(secure, "done") << proxy.output();
    EXPECT_EQ(plain, "done") << proxy.output();
    const std::string log = proxy.output();
    EXPECT_NE(log.find("CONNECT 127.0.0.1:" + std::to_string(pages().httpsPort())), std::string::npos) << log;
    EXPECT_NE(log.find("CONNECT 127.0.0.1:" + std::to_string(pages().httpPort())), std::string::npos) << log;
    EXPECT_EQ(log.find("CONNECT localhost"), std::string::npos) << log;
    EXPECT_NE(pages().output().find("REQ https /og localhost:" + std::to_string(pages().httpsPort())),
              std::string::npos);
    // An internal target is refused before the proxy hears of it.
    std::string refused;
    ASSERT_TRUE(ASIO::DefaultHTTPProxy::set(Utils::EString(proxy.address().c_str())));
    fetch("http://10.1.2.3/", refused);
    ASIO::DefaultHTTPProxy::clear();
    EXPECT_EQ(refused, "fail");
    EXPECT_EQ(proxy.output().find("10.1.2.3"), std::string::npos);
}

// A link's query may carry a token: no log line shows it, with every log
// bit on, whether the page loads, fails or the link is malformed.
TEST_F(LinkPreview, LogLinesLeaveTheQueryOut)
{
    support::LogCapture log(~0u);
    std::string result;
    fetch(pages().http("/og?token=s3cr3t-one"), result);
    EXPECT_EQ(result, "done");
    fetch(pages().http("/none?token=s3cr3t-two#frag"), result);
    EXPECT_EQ(result, "fail");
    fetch("http://a.example/x?token=s3cr3t three", result);
    EXPECT_EQ(result, "fail");
    EXPECT_EQ(log.matching("Fail start OGMetaLoader for [http://a.example/x]: Malformed URL").size(), 1u);
    EXPECT_EQ(log.matching("OGMetaLoader for [" + pages().http("/og") + "] completed").size(), 1u);
    EXPECT_EQ(log.matching("OGMetaLoader for [" + pages().http("/none") + "] failed").size(), 1u);
    EXPECT_TRUE(log.matching("s3cr3t").empty()) << log.matching("s3cr3t").front();
}

struct AddressCase
{
    const char* address;
    const char* kind; // null: allowed
};

TEST(LinkPreviewAddresses, Kinds)
{
    const AddressCase cases[] = {
        {"8.8.8.8", nullptr},          {"93.184.216.34", nullptr},     {"127.0.0.1", "loopback"},
        {"127.255.255.254", "loopback"}, {"0.0.0.0", "unspecified"},   {"0.1.2.3", "unspecified"},
        {"10.0.0.1", "private"},       {"172.15.255.255", nullptr},    {"172.16.0.0", "private"},
        {"172.31.255.255", "private"}, {"172.32.0.0", nullptr},        {"192.168.0.1", "private"},
        {"192.169.0.1", nullptr},      {"169.254.0.1", "link-local"},  {"100.63.255.255", nullptr},
        {"100.64.0.0", "CGNAT"},       {"100.127.255.255", "CGNAT"},   {"100.128.0.0", nullptr},
        {"224.0.0.1", "multicast"},    {"239.255.255.255", "multicast"}, {"2001:db8::1", nullptr},
        {"2606:4700::1111", nullptr},  {"::1", "loopback"},            {"::", "unspecified"},
        {"fc00::1", "unique-local"},   {"fdff::1", "unique-local"},    {"fe80::1", "link-local"},
        {"febf::1", "link-local"},     {"fec0::1", "site-local"},      {"ff02::1", "multicast"},
        {"::ffff:127.0.0.1", "loopback"}, {"::ffff:10.0.0.1", "private"}, {"::ffff:8.8.8.8", nullptr},
        {"localhost", "malformed"},
    };
    for (const AddressCase& c : cases) {
        const char* kind = ASIO::TargetAddressPolicy::refusedKind(c.address);
        EXPECT_EQ(std::string(kind ? kind : "allowed"), std::string(c.kind ? c.kind : "allowed")) << c.address;
    }
}

} // namespace
