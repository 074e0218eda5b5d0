// The certificate value type, its status texts, and the manager's decisions
// about failing certificates: marks, the operator's environment switch, the
// listener, and that a decision belongs to one certificate AND one host.

#include "SSL/CertificateManager.h"

#include "Log/Log.h"

#include "support/LogCapture.h"
#include "support/LoggerFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace {

// The length comes from the string, not from a terminating zero, so test bytes may hold zeros. The
// bytes needn't form a real X.509 certificate, because these tests only compare them and never
// parse them.
SSLCertificate cert(const std::string& der, const std::string& cn = "cn.test")
{
    return SSLCertificate(der.data(), int32_t(der.size()), cn);
}

TEST(TlsCertificate, StatusTextsNameTheHostFirst)
{
    const SSLCertificate c = cert("der", "*.example.test");
    // Row 6 is the one whose text takes the pattern from the certificate's common name; the others
    // use just the host. The last two rows lie outside the known codes on either side, 9 above and
    // -1 below, and must give an empty text.
    const struct {
        int32_t code;
        const char* text;
    } cases[] = {
        {0, "Certificate for 'h.test' is valid."},
        {1, "Certificate for 'h.test' not found."},
        {2, "Certificate verification for 'h.test' failed. This is self signed certificate."},
        {3, "Certificate verification for 'h.test' failed. Root certificate not found."},
        {4, "Certificate verification for 'h.test' failed. This certificate signed with untrusted or unknown root "
            "certificate."},
        {5, "Certificate verification for 'h.test' failed. Certificate is expired."},
        {6, "Certificate verification for 'h.test' failed. Certificate have different CN pattern '*.example.test'."},
        {7, "Certificate verification for 'h.test' failed."},
        {9, ""},
        {-1, ""},
    };
    // The row is called c0 because c is the certificate that toString() needs inside the loop.
    for (const auto& c0 : cases)
        EXPECT_EQ(SSLCertificate::Status(c0.code, "h.test").toString(c), c0.text) << "code " << c0.code;
}

TEST(TlsCertificate, OrderIsLengthThenBytesAndIgnoresTheName)
{
    // Plain byte order would put "zz" after "aaa", so this holds only if the length (2 against 3)
    // is compared first.
    EXPECT_LT(cert("zz"), cert("aaa")); // shorter first, whatever the bytes
    EXPECT_LT(cert("aab"), cert("aac"));
    EXPECT_EQ(cert("same", "one"), cert("same", "two"));
    // A null pointer wins over the length of 5 given with it: nothing is read, and the result
    // equals a default-built certificate.
    EXPECT_EQ(SSLCertificate(), SSLCertificate(nullptr, 5, "x")); // no bytes: empty
    EXPECT_TRUE(SSLCertificate().empty());
    EXPECT_LT(SSLCertificate(), cert("a"));

    // Copies share the bytes; the original buffer may go.
    std::string der("\x30\x82\x01\x00", 4);
    // The source string is built with an explicit length of 4, otherwise the zero at its end would
    // be lost. The change to der[0] below then shows that the certificate took its own copy of the
    // bytes.
    const SSLCertificate a = cert(der);
    der[0] = 'x';
    const SSLCertificate b = a;
    // This compares pointers, not contents: the copy must refer to the same block as the original.
    EXPECT_EQ(b.der(), a.der());
    EXPECT_EQ(0, memcmp(b.der(), "\x30\x82\x01\x00", 4));
}

// A listener whose decision the test sets; it counts how often it is asked.
class ScriptedListener : public SSLCertificateManager::Listener
{
public:
    // An empty decide function gives a listener that only counts, which leaves the certificate
    // refused. The released counter is optional and must outlive the listener, since release()
    // writes to it.
    explicit ScriptedListener(std::function<void(SSLCertificateManager&, const SSLCertificate&,
                                                 const SSLCertificate::Status&)> decide, int* released = nullptr)
        : m_decide(std::move(decide)), m_released(released)
    {
    }
    void onNewBadCertificate(SSLCertificateManager& manager, const SSLCertificate& certificate,
                             const SSLCertificate::Status& status) override
    {
        // Counting comes before the decision, so a question is recorded even when the callback
        // sets no mark.
        ++asked;
        lastStatus = status.toString(certificate);
        if (m_decide)
            m_decide(manager, certificate, status);
    }
    void release() override
    {
        // The counter belongs to the test, so it can still be read after the object has deleted
        // itself. It must be raised before the delete, because m_released is a member.
        if (m_released)
            ++*m_released;
        delete this;
    }

    // Tests read this through a raw pointer, which stays valid only until the manager releases the
    // listener.
    int asked = 0;
    std::string lastStatus;

private:
    std::function<void(SSLCertificateManager&, const SSLCertificate&, const SSLCertificate::Status&)> m_decide;
    // Null when the test doesn't count releases.
    int* m_released;
};

// GoogleTest builds a new fixture object for each test, so each one starts with its own manager
// and log handler.
class TlsCertificateManager : public support::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        add(m_log);
        // A value inherited from the shell would turn the expected refusals into acceptances.
        unsetenv("QH_ACCEPT_BAD_CERT");
    }
    void TearDown() override
    {
        unsetenv("QH_ACCEPT_BAD_CERT");
        LoggerFixture::TearDown();
    }
    // True means accepted. The host travels inside the status, and the default code serves tests
    // in which the reason for the failure doesn't matter.
    bool check(const SSLCertificate& c, const std::string& host, int32_t code = SSLCertificate::Status::kExpired)
    {
        return m_manager.checkBadCertificate(c, SSLCertificate::Status(code, host));
    }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        for (const std::string& line : m_log.lines())
            out.push_back(support::brief(line));
        return out;
    }

    // INF has to be among the levels, because the line about a newly found certificate is logged
    // there. Declared before m_manager, the handler also outlives it.
    support::StringHandler m_log{Log::PNC | Log::FLT | Log::WRN | Log::INF};
    SSLCertificateManager m_manager;
};

TEST_F(TlsCertificateManager, WithoutListenerOrSettingEveryFailureIsRefusedOnce)
{
    const SSLCertificate c = cert("bad");
    // The first refusal leaves a negative mark, and the second call is answered from that mark.
    // The two log lines checked below tell these paths apart, as both return false.
    EXPECT_FALSE(check(c, "a.test"));
    EXPECT_FALSE(check(c, "a.test"));
    const auto l = lines();
    // A hard stop, since the lines below index l[0] and l[1].
    ASSERT_EQ(l.size(), 2u);
    // rfind() with position 0 can match only at the start, so this is a "starts with" test.
    EXPECT_EQ(l[0].rfind("INF ", 0), 0u) << l[0];
    EXPECT_NE(l[0].find(" Found new bad SSL certificate: a.test"), std::string::npos) << l[0];
    EXPECT_NE(l[1].find("Have negative mark for bad SSL certificate: a.test"), std::string::npos) << l[1];
}

TEST_F(TlsCertificateManager, EnvironmentSwitchAcceptsOnlyExactYesAndIsLoud)
{
    const SSLCertificate c = cert("bad");
    setenv("QH_ACCEPT_BAD_CERT", "yes", 1);
    // This uses a host of its own, so that the mark left by the refusal can't answer the later
    // question about a.test.
    EXPECT_FALSE(check(c, "lower.test"));

    setenv("QH_ACCEPT_BAD_CERT", "YES", 1);
    EXPECT_TRUE(check(c, "a.test"));
    unsetenv("QH_ACCEPT_BAD_CERT");
    EXPECT_TRUE(check(c, "a.test")); // the mark outlives the variable
    // The variable is unset by now, so b.test has neither a mark nor the switch to accept it.
    EXPECT_FALSE(check(c, "b.test")); // but belongs to a.test only

    const std::string text = m_log.text();
    EXPECT_NE(text.find("WRN] ["), std::string::npos);
    EXPECT_NE(text.find("Accept this certificate by QH_ACCEPT_BAD_CERT environment variable"), std::string::npos);
    EXPECT_NE(text.find("Have positive mark for bad SSL certificate: a.test"), std::string::npos);
}

TEST_F(TlsCertificateManager, ListenerIsAskedOncePerCertificateAndHost)
{
    // The manager takes over the listener and releases it at its end, so the test keeps a plain
    // pointer and never deletes it.
    auto* listener = new ScriptedListener([](SSLCertificateManager& m, const SSLCertificate& c,
                                             const SSLCertificate::Status& s) {
        if (s.host == "trusted.test")
            m.setMark(c, s.host, true);
        // other hosts: the listener only looks, which refuses
    });
    m_manager.setListener(listener);
    const SSLCertificate c = cert("shared", "*.test");

    EXPECT_TRUE(check(c, "trusted.test", SSLCertificate::Status::kNameMismatch));
    EXPECT_EQ(listener->lastStatus,
              "Certificate verification for 'trusted.test' failed. Certificate have different CN pattern '*.test'.");
    // The code is now the default kExpired, while the mark was set during a name mismatch. The
    // mark answers for certificate and host, whatever the reason for the failure.
    EXPECT_TRUE(check(c, "TRUSTED.test")); // host names compare without case
    EXPECT_EQ(listener->asked, 1);

    // The same certificate for another host is a new question, not the old answer.
    EXPECT_FALSE(check(c, "other.test"));
    EXPECT_EQ(listener->asked, 2);
    EXPECT_FALSE(check(c, "other.test"));
    EXPECT_EQ(listener->asked, 2); // undecided stays refused without asking again

    // A decision taken later, from anywhere, counts from then on.
    m_manager.setMark(c, "other.test", true);
    EXPECT_TRUE(check(c, "other.test"));
    // A different certificate for the trusted host is a new question too.
    EXPECT_TRUE(check(cert("another"), "trusted.test"));
    // Asked once each for trusted.test and other.test with the shared certificate, and once for
    // the new certificate. The acceptance in between came from a mark and adds nothing.
    EXPECT_EQ(listener->asked, 3);
}

TEST_F(TlsCertificateManager, ClearMarkMakesTheCertificateNewAgain)
{
    // Without a decide function this listener sets no mark, so each acceptance in this test comes
    // from setMark() in the test itself.
    auto* listener = new ScriptedListener(nullptr);
    m_manager.setListener(listener);
    const SSLCertificate c = cert("x");
    m_manager.setMark(c, "a.test", true);
    EXPECT_TRUE(check(c, "a.test"));
    // The mark was there before the first check, so the listener had nothing to decide.
    EXPECT_EQ(listener->asked, 0);
    m_manager.clearMark(c, "a.test");
    // Refused again: with the mark gone the listener is asked, and it sets no new one.
    EXPECT_FALSE(check(c, "a.test"));
    EXPECT_EQ(listener->asked, 1);
    m_manager.clearMark(c, "a.test"); // clears "pending" too
    EXPECT_FALSE(check(c, "a.test"));
    EXPECT_EQ(listener->asked, 2);
}

TEST(TlsCertificateManagerListener, SecondListenerIsRefusedAndTheFirstIsReleasedWithTheManager)
{
    int firstReleased = 0;
    int secondReleased = 0;
    // Created outside the manager's scope, because the manager will refuse it and the test must
    // release it.
    auto* second = new ScriptedListener(nullptr, &secondReleased);
    {
        SSLCertificateManager manager;
        manager.setListener(new ScriptedListener(
            [](SSLCertificateManager& m, const SSLCertificate& c, const SSLCertificate::Status& s) {
                m.setMark(c, s.host, true);
            },
            &firstReleased));
        EXPECT_EQ(support::raisedText([&] { manager.setListener(second); }),
                  "SSLCertificateManager::setListener() - listener already assigned!");
        // Acceptance proves that the first listener is still in place after the failed call:
        // second has no decide function and would have left the certificate refused.
        EXPECT_TRUE(manager.checkBadCertificate(cert("c"), SSLCertificate::Status(2, "h"))); // the first decides
    }
    // The manager has just gone out of scope, and its end must release the listener exactly once.
    EXPECT_EQ(firstReleased, 1);
    EXPECT_EQ(secondReleased, 0); // still the caller's
    // This deletes the listener, so the result is read from the local counter and not through
    // second.
    second->release();
    EXPECT_EQ(secondReleased, 1);
}

} // namespace
