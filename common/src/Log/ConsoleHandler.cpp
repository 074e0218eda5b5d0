/*
 * Composes each line in a member string stream, sends it to the console, then hands the emptied
 * buffer back.
 */
#include "Log/ConsoleHandler.h"

#include <iostream>

namespace Log {

ConsoleHandler::ConsoleHandler(std::string name)
    : Handler(std::move(name)), m_stream(this->name() == "stderr" ? std::cerr : std::cout)
{
}

void ConsoleHandler::write(uint32_t level, const char* path, uint32_t line, const Utils::EString& message)
{
    const std::string text = message.toString();
    format(m_line, level, path, line, text);
    // Moving the string out and returning it after clear(), which normally keeps its capacity,
    // spares an allocation per line.
    std::string composed = std::move(m_line).str();
    m_stream.write(composed.data(), static_cast<std::streamsize>(composed.size()));
    m_stream.flush();
    composed.clear();
    m_line.str(std::move(composed));
}

} // namespace Log
