/*
 * Keeps log messages in memory for tests, both as formatted text and as records of level, thread
 * and message. One mutex guards the two forms, and readers get copies taken under it, so logging
 * may go on while a test looks at them. A LogCapture registers its handler when built and removes
 * it when destroyed; its queries use the records. The free functions at the end take apart
 * formatted lines instead.
 */
#include "support/LogCapture.h"

#include "Log/Logger.h"

#include <algorithm>

namespace support {

void StringHandler::write(uint32_t level, const char* path, uint32_t line, const Utils::EString& message)
{
    const char* tag = levelTag(level);
    const std::string* thread = Log::Logger::threadName();
    std::lock_guard<std::mutex> lock(m_mutex);
    format(m_out, level, path, line, message.toString());
    // A level without a tag is kept as its number, and a thread without a name as an empty string.
    m_logged.push_back(LogLine{tag ? tag : std::to_string(level), thread ? *thread : std::string(), message.toString()});
}

// Only notes the call: the handler is a member of LogCapture and is destroyed with it.
void StringHandler::release()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
}

bool StringHandler::released() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_released;
}

std::string StringHandler::text() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_out.str();
}

std::vector<std::string> StringHandler::lines() const
{
    std::vector<std::string> out;
    // text() takes the lock itself, so it must not be held here. A message with line breaks yields
    // several lines.
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::vector<LogLine> StringHandler::logged() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_logged;
}

LogCapture::LogCapture(uint32_t mask) : m_handler(mask, "capture")
{
    Log::Logger* logger = Log::Logger::instance();
    // With suppression on, repeated messages could be missing from the capture and count() would
    // come out too low.
    logger->setSuppressRepeats(false);
    Log::Logger::addHandler(&m_handler);
}

LogCapture::~LogCapture()
{
    // The handler has to be unregistered before the member is destroyed, or the logger would keep
    // a dangling pointer.
    Log::Logger::removeHandler(&m_handler);
    if (Log::Logger* logger = Log::Logger::instance())
        logger->setSuppressRepeats(true);
}

std::vector<std::string> LogCapture::lines() const
{
    std::vector<std::string> out;
    for (const LogLine& line : m_handler.logged())
        out.push_back(line.level + ' ' + line.message);
    return out;
}

std::vector<std::string> LogCapture::matching(const std::string& text) const
{
    std::vector<std::string> out;
    for (const std::string& line : lines())
        if (line.find(text) != std::string::npos)
            out.push_back(line);
    return out;
}

// Gives the first line of each message only; a message without a line break is kept whole.
std::vector<std::string> LogCapture::messagesAt(const std::string& level) const
{
    std::vector<std::string> out;
    for (const LogLine& line : m_handler.logged())
        if (line.level == level)
            out.push_back(line.message.substr(0, line.message.find('\n')));
    return out;
}

size_t LogCapture::count(const std::string& level, const std::string& message) const
{
    const std::vector<std::string> all = messagesAt(level);
    return static_cast<size_t>(std::count(all.begin(), all.end(), message));
}

std::string afterThread(const std::string& line)
{
    // The search starts at offset 27, so an earlier "] [" is passed over. A match at 30 returns
    // the text from 33 on.
    const size_t pos = line.find("] [", 27);
    return pos == std::string::npos ? std::string() : line.substr(pos + 3);
}

std::string brief(const std::string& line)
{
    const std::string rest = afterThread(line);
    const size_t tagEnd = rest.find("] [");
    // Behind the tag come the 3 separator characters, a 15-character source column and 2 more.
    // With a 3-character tag the source starts at 6 and the message at 23, so a shorter rest is
    // malformed.
    if (tagEnd == std::string::npos || rest.size() < tagEnd + 3 + 17)
        return "malformed: " + line;
    std::string source;
    for (char c : rest.substr(tagEnd + 3, 15))
        if (c != ' ')
            source += c;
    return rest.substr(0, tagEnd) + " " + source + " " + rest.substr(tagEnd + 3 + 17);
}

} // namespace support
