#pragma once
// Log::ConsoleHandler: writes log lines to standard error or standard output,
// flushing after every line.
//
// Each line is composed first and handed to the stream in one piece, so it
// leaves in one write call: standard error is unbuffered, and a line written
// field by field would cost a system call per field and could interleave
// with what other processes write to the same terminal or pipe.
//
// Thread: as Log::Handler (runs under the logger's mutex). Ownership: as
// Log::Handler.

#include "Log/Handler.h"

#include <iosfwd>
#include <sstream>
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
    // Where a line is composed; its buffer is kept from line to line.
    std::ostringstream m_line;
};

} // namespace Log
