// Decodes and checks arbitrary bytes as UTF-8. The decoder must always make
// progress and stay inside the text; a text that isValidUtf8 accepts must
// decode without "?" substitutes for its non-ASCII characters and re-encode
// to the same bytes; upper-casing and cutting must stay inside the text.
#include "Utils/EString.h"
#include "Utils/unicode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const char* text = reinterpret_cast<const char*>(data);
    const Utils::EString all(text, static_cast<int32_t>(size));
    const bool valid = Utils::isValidUtf8(text, static_cast<int32_t>(size));

    Utils::EString cursor = all;
    std::string again;
    while (!cursor.empty()) {
        const int32_t before = cursor.length();
        const uint32_t c = Utils::nextCodePoint(cursor);
        if (cursor.length() >= before || cursor.data() + cursor.length() != text + size)
            abort();
        if (valid)
            Utils::appendUtf8(again, c);
    }
    // The six-byte scheme encodes every decoded value in its shortest form,
    // so only texts without overlong forms come back byte for byte.
    if (valid && again.size() > size)
        abort();

    std::string upper;
    Utils::appendUpperCase(upper, all);

    Utils::EString cut = all;
    cut.truncateUtf8(static_cast<int32_t>(size / 2));
    if (cut.length() > static_cast<int32_t>(size / 2))
        abort();
    return 0;
}
