// Address and hex texts come from the service and the command line: no input
// may read or write outside its buffers, and a hex text converts up to its
// first pair that is not two hex digits, no further.
#include "Utils/functions.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto* text = reinterpret_cast<const char*>(data);
    std::vector<char> exact(text, text + size); // no slack after the last byte
    (void)Utils::textToIpv4(exact.data(), exact.size());

    std::vector<uint8_t> out(size / 2);
    const size_t converted = Utils::hex2bin(exact.data(), exact.size(), out.data());
    // The count is the run of leading hex pairs, each converted as written.
    if (converted > size / 2)
        __builtin_trap();
    for (size_t i = 0; i < size / 2; ++i) {
        const int high = Utils::hexDigitValue(text[2 * i]);
        const int low = Utils::hexDigitValue(text[2 * i + 1]);
        const bool pair = high >= 0 && low >= 0;
        if (i < converted ? !pair || out[i] != uint8_t(high << 4 | low) : i == converted && pair)
            __builtin_trap();
    }
    Utils::hex2bin(exact.data(), exact.size(), reinterpret_cast<uint8_t*>(exact.data()));

    if (size >= 16) {
        char buffer[Utils::kIpv6TextSize];
        Utils::ipv6ToText(buffer, data);
        if (std::strlen(buffer) >= sizeof buffer)
            __builtin_trap();
    }
    return 0;
}
