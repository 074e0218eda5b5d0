// Tag markup to message text on arbitrary bytes. Whatever the input, the
// conversion must end with a text no longer than the markup, style records
// that parse back (sizes, value positions, offsets inside the text) and nest
// properly, and mentions inside the text.
#include "DVL/UI/Chats/Markup.h"
#include "StyleCheck.h"

#include <cstddef>
#include <cstdint>

using fuzzcheck::check;
using fuzzcheck::checkStyles;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x100000)
        return 0;
    DVL::UI::StyledText out;
    const bool sendable = out.parseMarkup(Utils::EString(reinterpret_cast<const char*>(data), static_cast<int32_t>(size)));
    check(sendable == !out.hasError());
    check(out.text().size() <= size);
    checkStyles(out);
    for (const DVL::UI::Mention& mention : out.mentions()) {
        check(mention.offset >= 0 && mention.length >= 0);
        check(static_cast<size_t>(mention.offset) + static_cast<size_t>(mention.length) <= out.text().size());
    }
    return 0;
}
