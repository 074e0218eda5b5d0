// Markdown to message text on arbitrary bytes. Whatever the input, the
// conversion must end with a text no longer than the input (marks are
// dropped, a label's line feed replaces at least its markers), style records
// that parse back and nest, and, for an input without any mark character,
// the input itself without a style record. Its scans pass each byte a
// bounded number of times: a mark whose search reads on to the end of the line
// (or the input) for every occurrence shows as a count that grows with the
// square of the input's length.
#include "MarkdownUtils/MarkdownUtils.h"
#include "StyleCheck.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using fuzzcheck::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x100000)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    DVL::UI::StyledText out;
    const size_t before = MarkdownUtils::scannedBytes();
    MarkdownUtils::convert(out, text);
    // A linear reading passes each byte a few times (at most 7 seen).
    check(MarkdownUtils::scannedBytes() - before <= 16 * size + 64);
    check(out.text().size() <= size);
    if (!out.hasError())
        fuzzcheck::checkStyles(out);
    if (text.find_first_of("*[#`-0123456789") == std::string_view::npos)
        check(out.text() == text && out.styles().size() == 0);
    return 0;
}
