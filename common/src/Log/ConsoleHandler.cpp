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
    format(m_stream, level, path, line, text);
    m_stream.flush();
}

} // namespace Log
