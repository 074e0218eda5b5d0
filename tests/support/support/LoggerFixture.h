#pragma once
// A fixture for tests that add handlers to the process-wide logger by hand
// (tests of the logger and its handlers): it checks that no earlier test left
// a handler behind, takes the handlers added with add() off again, and turns
// repeat suppression off for the test.
//
// Thread: the test thread.

#include "Log/Handler.h"
#include "Log/Logger.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace support {

class LoggerFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_logger = Log::Logger::instance();
        ASSERT_NE(m_logger, nullptr);
        {
            std::lock_guard<std::mutex> lock(m_logger->mutex());
            ASSERT_TRUE(m_logger->handlers().empty()) << "a previous test left a handler behind";
        }
        m_logger->setSuppressRepeats(false);
    }
    void TearDown() override
    {
        for (Log::Handler* handler : m_added)
            Log::Logger::removeHandler(handler);
        m_logger->setSuppressRepeats(true);
    }
    // The handler stays the test's; it is taken off in TearDown.
    void add(Log::Handler& handler)
    {
        Log::Logger::addHandler(&handler);
        m_added.push_back(&handler);
    }

    Log::Logger* m_logger = nullptr;
    std::vector<Log::Handler*> m_added;
};

} // namespace support
