// Tag markup to message text on arbitrary bytes. Whatever the input, the
// conversion must end with a text no longer than the markup, style records
// that parse back (sizes, value positions, offsets inside the text) and nest
// properly, and mentions inside the text.
#include "DVL/UI/Chats/Markup.h"
#include "Utils/LittleEndian.h"

#include <cstddef>
#include <cstdint>

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void checkStyles(const DVL::UI::StyledText& out)
{
    const char* p = out.styles().data();
    const uint32_t size = out.styles().size();
    const auto textSize = static_cast<int32_t>(out.text().size());
    int depth = 0;
    int32_t lastOffset = 0;
    for (uint32_t at = 0; at < size;) {
        check(size - at >= DVL::UI::kPlainStyleSize);
        const auto recordSize = Utils::loadLE<uint16_t>(p + at);
        const auto tag = Utils::loadLE<uint16_t>(p + at + 2);
        const auto offset = Utils::loadLE<int32_t>(p + at + 4);
        check(offset >= lastOffset && offset <= textSize);
        lastOffset = offset;
        if (tag == DVL::UI::StyleLink || tag == DVL::UI::StyleCode) {
            check(recordSize >= DVL::UI::kValueStyleHeader);
            check(Utils::loadLE<int32_t>(p + at + 8) == static_cast<int32_t>(DVL::UI::kValueStyleHeader));
        } else {
            check(recordSize == DVL::UI::kPlainStyleSize);
        }
        check(recordSize <= size - at);
        depth += tag == DVL::UI::StyleClose ? -1 : 1;
        check(depth >= 0);
        at += recordSize;
    }
    check(depth == 0);
}

} // namespace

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
