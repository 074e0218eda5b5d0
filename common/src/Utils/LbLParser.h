#pragma once
// Utils::LbLParser: the base of line-oriented parsers. parse() cuts a block
// of bytes into lines at CR and LF and hands each line, without its line
// end, to onLine(). CR LF and LF CR count as one line end; CR CR and LF LF
// are two, so the empty line between them is reported.
//
// Thread: one at a time. The line slices point into the parsed block; a
// subclass that keeps a line copies it.

#include "Utils/EString.h"

#include <cstdint>

namespace Utils {

class LbLParser
{
public:
    virtual void onLine(const EString& line) = 0;
    virtual ~LbLParser() = default;

    // Calls onLine for every line of the block; the bytes after the last
    // line end, when there are any, are reported as a last line.
    void parse(const char* data, int32_t length);

    // True when the text ends with an empty line, i.e. with two line ends
    // (a CR LF or LF CR pair counting as one): LF LF, CR CR, CR LF CR LF,
    // LF CR LF. False for texts shorter than 2 bytes.
    [[nodiscard]] static bool endsWithBlankLine(const char* data, int32_t length);
};

} // namespace Utils
