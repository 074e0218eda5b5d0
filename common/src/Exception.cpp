/*
 * Builds exception texts and throws them: the printf-style forms format into a string, then hand
 * it to the string overload of raise, which does the throwing.
 */
#include "Exception.h"

#include "Log/Log.h"
#include "Utils/functions.h"

std::ostream& Exception::print(std::ostream& os) const
{
    // Writes by length, so a null byte inside the text does not cut it short as it does for
    // readers of what().
    return os.write(m_message.data(), static_cast<std::streamsize>(m_message.size()));
}

void Exception::raise(const std::string& message)
{
    throw Exception(message);
}

void Exception::raise(const char* format, ...)
{
    std::string text;
    va_list args;
    va_start(args, format);
    // raise leaves by throwing, so a va_end written after it would never run.
    Utils::VaListEnd end(args);
    Utils::appendFormatV(text, format, args);
    // Passes the string, not its c_str(): the format overload would read a % in the finished text
    // as a conversion.
    raise(text);
}

void Exception::raiseLogged(const char* format, ...)
{
    std::string text;
    va_list args;
    va_start(args, format);
    Utils::VaListEnd end(args);
    Utils::appendFormatV(text, format, args);
    if (Log::enabled(Log::PNC))
        Log::logText(Log::PNC, "common/src/Exception", 64, Utils::EString(text));
    raise(text);
}

MemoryException::MemoryException(int32_t requested)
{
    Utils::appendFormat(m_message, "Cannot allocate memmory (%i bytes)", requested);
}

MemoryException::MemoryException(int32_t oldSize, int32_t newSize)
{
    Utils::appendFormat(m_message, "Cannot reallocate memmory from %i to %i bytes)", oldSize, newSize);
}
