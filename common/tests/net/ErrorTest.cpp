#include "ASIO/Error.h"
#include "support/LogCapture.h"

#include <boost/asio/error.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

ASIO::Error systemError(boost::asio::error::basic_errors e)
{
    return ASIO::Error(boost::asio::error::make_error_code(e));
}

ASIO::Error systemError(boost::asio::error::misc_errors e)
{
    return ASIO::Error(boost::asio::error::make_error_code(e));
}

TEST(Error, KeepsCodeMessageAndOrigin)
{
    struct Case
    {
        ASIO::Error error;
        bool system;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {systemError(boost::asio::error::eof), true, 2, "End of file"},
        {systemError(boost::asio::error::connection_reset), true, 104, "Connection reset by peer"},
        {ASIO::Error("IO Timeout", 110), false, 110, "IO Timeout"},
        {ASIO::Error(std::string("protocol violation")), false, 0, "protocol violation"},
        {ASIO::Error(nullptr, -1), false, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const ASIO::Error copy = c.error; // a plain value
        EXPECT_EQ(copy.isSystem(), c.system);
        EXPECT_EQ(copy.code(), c.code);
        EXPECT_EQ(copy.message(), c.message);
    }
}

class ErrorTest : public testing::Test
{
protected:
    support::LogCapture m_log{~0u};
};

TEST_F(ErrorTest, PrintsOneFaultLine)
{
    struct Case
    {
        ASIO::Error error;
        const char* command;
        const char* logged;
    };
    const Case cases[] = {
        {ASIO::Error("IO Timeout", 110), "READ", "TCP[0x1] error on READ - IO Timeout"},
        {systemError(boost::asio::error::eof), "READ", "TCP[0x1] error on READ - End of file"},
        {systemError(boost::asio::error::connection_refused), "CONNECT",
         "TCP[0x1] error on CONNECT - Connection refused"},
        // Cancelled: "canceled", whatever the message says.
        {systemError(boost::asio::error::operation_aborted), "WRITE", "TCP[0x1] error on WRITE - canceled"},
        {ASIO::Error("aborted by the owner", 125), "WRITE", "TCP[0x1] error on WRITE - canceled"},
        {ASIO::Error("bad frame", -1), "READ", "TCP[0x1] error on READ - bad frame"},
    };
    for (const Case& c : cases)
        c.error.print("TCP[0x1]", c.command);
    std::vector<std::string> expected;
    for (const Case& c : cases)
        expected.push_back(c.logged);
    EXPECT_EQ(m_log.messagesAt("FLT"), expected);
    EXPECT_EQ(m_log.logged().size(), expected.size());
}

} // namespace
