// Address and hex texts come from the service and the command line: no input
// may read or write outside its buffers.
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
    Utils::hex2bin(exact.data(), exact.size(), out.data());
    Utils::hex2bin(exact.data(), exact.size(), reinterpret_cast<uint8_t*>(exact.data()));

    if (size >= 16) {
        char buffer[Utils::kIpv6TextSize];
        Utils::ipv6ToText(buffer, data);
        if (std::strlen(buffer) >= sizeof buffer)
            __builtin_trap();
    }
    return 0;
}
