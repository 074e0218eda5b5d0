#pragma once
// Collects the messages the logger takes while a test runs, on any thread,
// as "<TAG> <message>" texts, so that a test can check what a stream logged.

#include "Log/Handler.h"
#include "Log/Log.h"
#include "Log/Logger.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace NetTest {

class LogCapture : public Log::Handler
{
public:
    explicit LogCapture(uint32_t mask) : Handler("capture")
    {
        setMask(mask);
        Log::Logger::instance()->setSuppressRepeats(false);
        Log::Logger::addHandler(this);
    }
    ~LogCapture() override
    {
        Log::Logger::removeHandler(this);
        Log::Logger::instance()->setSuppressRepeats(true);
    }

    void write(uint32_t level, const char*, uint32_t, const Utils::EString& message) override
    {
        const char* tag = levelTag(level);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(std::string(tag ? tag : "?") + " " + message.toString());
    }
    void release() override {} // owned by the test

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    // Lines that contain part, in order.
    std::vector<std::string> matching(const std::string& part) const
    {
        std::vector<std::string> out;
        for (const std::string& line : lines())
            if (line.find(part) != std::string::npos)
                out.push_back(line);
        return out;
    }
    size_t count(const std::string& part) const { return matching(part).size(); }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace NetTest
