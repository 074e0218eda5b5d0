// Placeholder target so the fuzz build always has one; exercises formatting
// of arbitrary text through %s.
#include "Utils/functions.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string in(reinterpret_cast<const char*>(data), size);
    std::string out;
    Utils::appendFormat(out, "%s", in.c_str());
    return 0;
}
