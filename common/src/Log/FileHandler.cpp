#include "Log/FileHandler.h"

#include "Exception.h"

namespace Log {

FileHandler::FileHandler(const char* nameSuffix, bool flushEachLine)
    : Handler(std::string("FILE: ") + (nameSuffix ? nameSuffix : "")), m_flushEachLine(flushEachLine)
{
}

FileHandler::~FileHandler()
{
    // ofstream::close() reports a failure through the stream state only.
    m_file.close();
}

void FileHandler::open(const char* path, uint32_t mask, bool truncate)
{
    m_path = path ? path : "";
    setMask(mask);
    m_file.open(m_path, std::ios::out | (truncate ? std::ios::trunc : std::ios::app));
    if (!m_file.is_open())
        Exception::raise("Can't open log file '%s'", m_path.c_str());
}

void FileHandler::write(uint32_t level, const char* path, uint32_t line, const Utils::EString& message)
{
    const std::string text = message.toString();
    format(m_file, level, path, line, text);
    if (m_flushEachLine)
        m_file.flush();
}

void FileHandler::reopen()
{
    if (m_path.empty())
        return;
    m_file.close();
    // A successful open clears the error state of the stream.
    m_file.open(m_path, std::ios::out | std::ios::app);
}

} // namespace Log
