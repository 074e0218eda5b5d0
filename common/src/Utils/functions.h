#pragma once
// printf-style text building, the way texts of the system are made.

#include "Exception.h" // VELMORA_PRINTF

#include <cstdarg>
#include <string>

namespace Utils {

// Appends the printf-formatted text to out and returns out.
std::string& appendFormat(std::string& out, const char* format, ...) VELMORA_PRINTF(2, 3);
std::string& appendFormatV(std::string& out, const char* format, va_list args) VELMORA_PRINTF(2, 0);

} // namespace Utils
