#pragma once
// The checks of the fuzz targets that write message text with style
// records: a failed check stops the run (__builtin_trap).
#include "DVL/UI/Chats/Markup.h"
#include "Utils/LittleEndian.h"

#include <cstdint>

namespace fuzzcheck {

inline void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// The style records parse back: sizes, value positions (link and code
// records only), offsets rising inside the text, spans that nest and all
// end.
inline void checkStyles(const DVL::UI::StyledText& out)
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

} // namespace fuzzcheck
