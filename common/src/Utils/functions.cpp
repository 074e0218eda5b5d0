#include "Utils/functions.h"

#include <cstdio>
#include <stdexcept>

namespace Utils {

std::string& appendFormat(std::string& out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    try {
        appendFormatV(out, format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    return out;
}

std::string& appendFormatV(std::string& out, const char* format, va_list args)
{
    // The common short text is formatted once into the stack; only a text of
    // 1023 bytes or more is formatted a second time, straight into the string.
    char stackBuf[1024];
    va_list first;
    va_copy(first, args);
    const int len = vsnprintf(stackBuf, sizeof stackBuf, format, first);
    va_end(first);
    if (len < 0)
        throw std::length_error("appendFormat: encoding error");
    if (len <= static_cast<int>(sizeof stackBuf) - 2) {
        out.append(stackBuf, static_cast<size_t>(len));
        return out;
    }
    const size_t oldSize = out.size();
    out.resize(oldSize + static_cast<size_t>(len));
    va_list second;
    va_copy(second, args);
    vsnprintf(out.data() + oldSize, static_cast<size_t>(len) + 1, format, second);
    va_end(second);
    return out;
}

} // namespace Utils
