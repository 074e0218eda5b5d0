#pragma once
// Log::ConsoleHandler: writes log lines to standard error or standard output,
// flushing after every line.
//
// Thread: as Log::Handler (runs under the logger's mutex). Ownership: as
// Log::Handler.

#include "Log/Handler.h"

#include <iosfwd>
#include <string>

namespace Log {

class ConsoleHandler : public Handler
{
public:
    // The name is also the choice of stream: exactly "stderr" selects
    // standard error, any other name standard output.
    explicit ConsoleHandler(std::string name);

    void write(uint32_t level, const char* path, uint32_t line, const Utils::EString& message) override;

private:
    std::ostream& m_stream;
};

} // namespace Log
