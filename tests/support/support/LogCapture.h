#pragma once
// Collects the log lines of a test, also those written on other threads
// (event loops), for checks of what the code under test logged.
//
//   support::LogCapture log(Log::FLT | Log::WRN);
//   ... run ...
//   EXPECT_EQ(log.matching("error on READ").size(), 1u);
//
// While a capture exists it is a handler of the process-wide logger (made
// here if needed) with the given mask; repeat suppression is off, so every
// line is seen. Only one capture at a time.
//
// Thread: any; lines are kept under a lock of their own.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace support {

class LogCapture
{
public:
    explicit LogCapture(uint32_t mask);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Each line as "<TAG> <message>" (the level tag, then the message alone).
    std::vector<std::string> lines() const;
    // The lines whose message contains text.
    std::vector<std::string> matching(const std::string& text) const;

private:
    class Sink;
    std::unique_ptr<Sink> m_sink;
};

} // namespace support
