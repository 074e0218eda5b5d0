#include "Utils/StrBuffer.h"

#include "Utils/functions.h"

#include <cstdarg>

namespace Utils {

void StrBuffer::appendFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    try {
        appendFormatV(str, format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

} // namespace Utils
