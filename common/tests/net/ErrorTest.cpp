#include "ASIO/Error.h"

#include <boost/asio/error.hpp>

#include <gtest/gtest.h>

namespace {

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
        {ASIO::Error(boost::asio::error::make_error_code(boost::asio::error::eof)), true, 2, "End of file"},
        {ASIO::Error(boost::asio::error::make_error_code(boost::asio::error::connection_reset)), true, 104,
         "Connection reset by peer"},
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

} // namespace
