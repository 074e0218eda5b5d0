// Decodes arbitrary text as base64: the only accepted failure is the
// dangling-character exception, and a re-encoding of what a well-formed text
// gave must decode to the same bytes. The strict decoding either refuses a
// text or gives what the lenient one gives for it without its line breaks.
#include "Exception.h"
#include "Utils/Base64.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void checkStrict(const char* text, int32_t length)
{
    std::vector<uint8_t> strict(static_cast<size_t>(Utils::base64DecodedSize(length)) + 1);
    uint32_t n;
    try {
        n = Utils::base64DecodeStrict(text, length, strict.data());
    } catch (const Exception&) {
        return;
    }
    std::string joined;
    for (int32_t i = 0; i < length; ++i)
        if (text[i] != '\r' && text[i] != '\n')
            joined += text[i];
    std::vector<uint8_t> lenient(static_cast<size_t>(Utils::base64DecodedSize(length)) + 1);
    if (Utils::base64Decode(joined.data(), static_cast<int32_t>(joined.size()), lenient.data()) != n
        || std::memcmp(lenient.data(), strict.data(), n) != 0)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    const auto length = static_cast<int32_t>(size);
    const char* text = reinterpret_cast<const char*>(data);
    checkStrict(text, length);
    std::vector<uint8_t> out(static_cast<size_t>(Utils::base64DecodedSize(length)) + 1);
    uint32_t n;
    try {
        n = Utils::base64Decode(text, length, out.data());
    } catch (const Exception&) {
        return 0;
    }
    if (n > static_cast<uint32_t>(Utils::base64DecodedSize(length)))
        abort();
    std::vector<char> again(static_cast<size_t>(Utils::base64EncodedSize(static_cast<int32_t>(n))));
    const int32_t m = Utils::base64UrlEncode(out.data(), static_cast<int32_t>(n), again.data(), size % 2 == 0);
    std::vector<uint8_t> back(static_cast<size_t>(Utils::base64DecodedSize(m)) + 1);
    if (Utils::base64Decode(again.data(), m, back.data()) != n || std::memcmp(back.data(), out.data(), n) != 0)
        abort();
    return 0;
}
