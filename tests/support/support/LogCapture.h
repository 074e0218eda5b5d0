#pragma once
// Log lines in memory, for checks of what the code under test logged.
//
//   support::LogCapture log(Log::FLT | Log::WRN);
//   ... run ...
//   EXPECT_EQ(log.matching("error on READ").size(), 1u);
//
// StringHandler is the handler that keeps the lines; tests of the logger
// itself add it by hand (see support::LoggerFixture). LogCapture is the usual
// way for every other test: while it exists, a StringHandler of its own is a
// handler of the process-wide logger (made here if needed) with the given
// mask; repeat suppression is off, so every line is seen. Only one capture at
// a time.
//
// Thread: any; lines are kept under a lock of their own, so they can be read
// while event loops still log.

#include "Log/Handler.h"

#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace support {

// One line as logged.
struct LogLine
{
    std::string level;   // "FLT", "DBG"... (the level as a number when it has no tag)
    std::string thread;  // the logging thread's name; empty when it has none
    std::string message; // the message alone
};

// Keeps every line it is given, both as the log file would have it (format())
// and as a LogLine. Owned by the test: release() only notes the call.
class StringHandler : public Log::Handler
{
public:
    explicit StringHandler(uint32_t mask, const char* name = "string") : Handler(name) { setMask(mask); }

    void write(uint32_t level, const char* path, uint32_t line, const Utils::EString& message) override;
    void release() override;

    bool released() const;
    // Everything written, formatted.
    std::string text() const;
    // text() cut at the line ends.
    std::vector<std::string> lines() const;
    std::vector<LogLine> logged() const;

private:
    mutable std::mutex m_mutex;
    std::ostringstream m_out;
    std::vector<LogLine> m_logged;
    bool m_released = false;
};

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
    // Each line with its level and thread.
    std::vector<LogLine> logged() const { return m_handler.logged(); }
    // The messages logged at one level ("FLT"...), in order; of a message of
    // several lines (a boost diagnostic text...) only the first line.
    std::vector<std::string> messagesAt(const std::string& level) const;
    // How often exactly this message (its first line) was logged at the level.
    size_t count(const std::string& level, const std::string& message) const;
    // Everything logged, formatted as in a log file.
    std::string text() const { return m_handler.text(); }

private:
    StringHandler m_handler;
};

// The part of a formatted line after the time stamp and the thread field:
// "WRN] [file.cpp    :12] text".
std::string afterThread(const std::string& line);
// A formatted line in short form: "WRN file.cpp:12 text".
std::string brief(const std::string& line);

} // namespace support
