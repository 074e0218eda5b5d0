#pragma once
// Helpers for the logger tests: a handler that collects lines in memory and
// a fixture that attaches handlers to the process-wide logger and takes them
// off again.

#include "Log/Handler.h"
#include "Log/Logger.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace LogTest {

// Collects formatted lines. Owned by the test: release() only notes the call.
class StringHandler : public Log::Handler
{
public:
    explicit StringHandler(uint32_t mask, const char* name = "string") : Handler(name) { setMask(mask); }

    void write(uint32_t level, const char* path, uint32_t line, const Utils::EString& message) override
    {
        format(m_out, level, path, line, message.toString());
    }
    void release() override { m_released = true; }

    bool released() const { return m_released; }
    std::string text() const { return m_out.str(); }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        std::istringstream in(m_out.str());
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }

private:
    std::ostringstream m_out;
    bool m_released = false;
};

// The part of a line after the time stamp and the thread field:
// "WRN] [file.cpp    :12] text".
inline std::string afterThread(const std::string& line)
{
    const size_t pos = line.find("] [", 27);
    return pos == std::string::npos ? std::string() : line.substr(pos + 3);
}

// A line in short form: "WRN file.cpp:12 text".
inline std::string brief(const std::string& line)
{
    const std::string rest = afterThread(line);
    const size_t tagEnd = rest.find("] [");
    if (tagEnd == std::string::npos || rest.size() < tagEnd + 3 + 17)
        return "malformed: " + line;
    std::string source;
    for (char c : rest.substr(tagEnd + 3, 15))
        if (c != ' ')
            source += c;
    return rest.substr(0, tagEnd) + " " + source + " " + rest.substr(tagEnd + 3 + 17);
}

// Runs fn on a new thread that first names itself (unless name is null).
inline void onThread(const char* name, const std::function<void()>& fn)
{
    std::thread t([&] {
        if (name)
            Log::Logger::setThreadName(name);
        fn();
    });
    t.join();
}

// Attaches handlers to the logger for one test and takes them off again.
// Repeat suppression is off during the test unless the test turns it on.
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
    void add(Log::Handler& handler)
    {
        Log::Logger::addHandler(&handler);
        m_added.push_back(&handler);
    }

    Log::Logger* m_logger = nullptr;
    std::vector<Log::Handler*> m_added;
};

} // namespace LogTest
