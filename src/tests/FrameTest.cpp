// The small pieces of the program's frame: the event channels' error filter
// and the judge of failing server certificates.
#include "ASIO/Error.h"
#include "ASIO/IOStream.h"
#include "App/CrtListener.h"
#include "App/ErrorFilter.h"
#include "Log/Log.h"
#include "support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Each row is checked twice over: by what the filter returns and by whether it logged the peer's
// close, so a handled error must leave exactly one such line and any other none.
TEST(ErrorFilter, OnlyAPeersCloseOnReadIsHandled)
{
    struct Case
    {
        unsigned command;
        int code;
        bool handled;
    };
    // The command counts as much as the code: 104 is handled on READ but not on WRITE, and 2 on
    // READ but not on CONNECT.
    const Case cases[] = {
        {ASIO::IOStream::READ, 2, true},     {ASIO::IOStream::READ, 104, true},
        {ASIO::IOStream::READ, 110, false},  {ASIO::IOStream::READ, 111, false},
        {ASIO::IOStream::WRITE, 104, false}, {ASIO::IOStream::CONNECT, 2, false},
    };
    for (const Case& c : cases) {
        // A capture for each row keeps one row's log line out of the next row's count.
        support::LogCapture log(Log::DBG);
        EXPECT_EQ(ErrorFilter::instance()->filter(nullptr, c.command, ASIO::Error("peer", c.code)), c.handled)
            << c.command << " " << c.code;
        EXPECT_EQ(log.matching(" - closed by peer").size(), c.handled ? 1u : 0u);
    }
    ErrorFilter::instance()->release(); // the shared instance stays
    EXPECT_FALSE(ErrorFilter::instance()->filter(nullptr, ASIO::IOStream::WRITE, ASIO::Error("x", 1)));
}

TEST(CrtListener, RefusesAFailingCertificateAndRemembersIt)
{
    // A value inherited from the environment must not sway the verdict.
    unsetenv("QH_ACCEPT_BAD_CERT");
    support::LogCapture log(Log::PNC);
    SSLCertificateManager manager;
    manager.setListener(new CrtListener());
    // 9 is the length of "der-bytes" without its terminating null.
    const SSLCertificate certificate("der-bytes", 9, "robot.test");
    const SSLCertificate::Status status(SSLCertificate::Status::kSelfSigned, "robot.test");
    EXPECT_FALSE(manager.checkBadCertificate(certificate, status));
    EXPECT_FALSE(manager.checkBadCertificate(certificate, status)); // by the mark, without asking
    // Both calls return false, so only the single log line shows that the second did not reach the
    // listener.
    EXPECT_EQ(log.matching("BAD CERTIFICATE FOUND !!!!").size(), 1u);
}

} // namespace
