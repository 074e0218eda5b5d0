#include "Utils/LbLParser.h"

namespace Utils {

namespace {
inline bool isLineEnd(char c) { return c == '\r' || c == '\n'; }
} // namespace

void LbLParser::parse(const char* data, int32_t length)
{
    int32_t lineStart = 0;
    for (int32_t i = 0; i < length; ++i) {
        if (!isLineEnd(data[i]))
            continue;
        onLine(EString(data + lineStart, i - lineStart));
        // The other one of CR and LF completes the same line end.
        if (i + 1 < length && isLineEnd(data[i + 1]) && data[i + 1] != data[i])
            ++i;
        lineStart = i + 1;
    }
    if (lineStart < length)
        onLine(EString(data + lineStart, length - lineStart));
}

bool LbLParser::endsWithBlankLine(const char* data, int32_t length)
{
    int32_t i = length - 1;
    if (i < 1 || !isLineEnd(data[i]))
        return false;
    // Step over the last line end (one byte, or a CR LF / LF CR pair) ...
    i -= (isLineEnd(data[i - 1]) && data[i - 1] != data[i]) ? 2 : 1;
    // ... and another one must end the line before it.
    return i >= 0 && isLineEnd(data[i]);
}

} // namespace Utils
