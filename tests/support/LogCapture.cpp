#include "support/LogCapture.h"

#include "Log/Handler.h"
#include "Log/Logger.h"

#include <mutex>

namespace support {

class LogCapture::Sink : public Log::Handler
{
public:
    explicit Sink(uint32_t mask) : Handler("capture") { setMask(mask); }

    void write(uint32_t level, const char*, uint32_t, const Utils::EString& message) override
    {
        const char* tag = levelTag(level);
        std::string line = tag ? tag : std::to_string(level);
        line += ' ';
        line += message.toString();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(std::move(line));
    }
    void release() override {} // owned by the capture

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

LogCapture::LogCapture(uint32_t mask) : m_sink(std::make_unique<Sink>(mask))
{
    Log::Logger* logger = Log::Logger::instance();
    logger->setSuppressRepeats(false);
    Log::Logger::addHandler(m_sink.get());
}

LogCapture::~LogCapture()
{
    Log::Logger::removeHandler(m_sink.get());
    if (Log::Logger* logger = Log::Logger::instance())
        logger->setSuppressRepeats(true);
}

std::vector<std::string> LogCapture::lines() const
{
    return m_sink->lines();
}

std::vector<std::string> LogCapture::matching(const std::string& text) const
{
    std::vector<std::string> out;
    for (const std::string& line : m_sink->lines())
        if (line.find(text) != std::string::npos)
            out.push_back(line);
    return out;
}

} // namespace support
