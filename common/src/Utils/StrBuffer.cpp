/*
 * Passes the variable arguments on as a va_list, which appendFormatV formats into str.
 */
#include "Utils/StrBuffer.h"

#include "Utils/functions.h"

#include <cstdarg>

namespace Utils {

void StrBuffer::appendFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VaListEnd end(args);
    appendFormatV(str, format, args);
}

} // namespace Utils
