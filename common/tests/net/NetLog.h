#pragma once
// Log capture for the networking tests: a fixture that collects every line
// logged during the test, readable while other threads still log.

#include "../LogTestSupport.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace NetTest {

struct LogLine
{
    std::string thread;  // the thread field, without its padding
    std::string level;   // "FLT", "DBG"...
    std::string message; // after the source field
};

class LoggedTest : public LogTest::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        add(m_handler);
    }

    // Everything logged so far, read under the logger's lock.
    std::vector<LogLine> logged()
    {
        std::vector<std::string> raw;
        {
            std::lock_guard<std::mutex> lock(m_logger->mutex());
            raw = m_handler.lines();
        }
        std::vector<LogLine> out;
        for (const std::string& line : raw)
            out.push_back(parse(line));
        return out;
    }

    // The raw text logged so far (multi-line messages included).
    std::string text()
    {
        std::lock_guard<std::mutex> lock(m_logger->mutex());
        return m_handler.text();
    }

    // The messages logged at one level, in order.
    std::vector<std::string> messagesAt(const std::string& level)
    {
        std::vector<std::string> out;
        for (const LogLine& l : logged())
            if (l.level == level)
                out.push_back(l.message);
        return out;
    }

    size_t count(const std::string& level, const std::string& message)
    {
        const auto all = messagesAt(level);
        return size_t(std::count(all.begin(), all.end(), message));
    }

private:
    // "[date time] [  thread] [LVL] [source:line    ] message"
    static LogLine parse(const std::string& line)
    {
        LogLine out;
        const size_t threadAt = line.find("] [");
        const size_t levelAt = line.find("] [", threadAt + 3);
        const size_t sourceAt = line.find("] [", levelAt + 3);
        if (threadAt == std::string::npos || levelAt == std::string::npos || sourceAt == std::string::npos) {
            out.message = "malformed: " + line;
            return out;
        }
        out.thread = line.substr(threadAt + 3, levelAt - threadAt - 3);
        out.thread.erase(0, out.thread.find_first_not_of(' '));
        out.level = line.substr(levelAt + 3, sourceAt - levelAt - 3);
        out.message = line.size() > sourceAt + 3 + 17 ? line.substr(sourceAt + 3 + 17) : std::string();
        return out;
    }

    LogTest::StringHandler m_handler{~0u};
};

} // namespace NetTest
