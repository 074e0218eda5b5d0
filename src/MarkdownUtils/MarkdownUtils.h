#pragma once
// MarkdownUtils: turns the Markdown-like text of a send-message whose
// "format" is 3 into the plain text and style records of an outgoing
// message. It knows a small set of marks:
//   label lines    "1. **Name:** value" (or "- **Name:** value") followed by
//                  a blank line, or a label that ends its line
//                  ("1. **Name:**"): a third-level heading of the number
//                  prefix and the name, then a line feed
//   # headings     bold, up to the line end or the first colon outside **
//   ``` fences     a code span with the language word of the opening fence
//   **bold**       on one line
//   [text](url)    a link when the url begins with "http" (any case)
// Everything else is copied byte for byte, line breaks included (LF, CR, or
// a CR LF or LF CR pair, which counts as one). Markup that does not match
// its pattern stays text: the conversion never fails.
//
//   DVL::UI::SendMessageRequest request;
//   MarkdownUtils::convert(request, "# Title: **done**");
//   // text " Title: done", bold spans over " Title" and "done"
//
// Thread: the caller's; no state is kept between calls (but the count of
// the test hook scannedBytes, per thread).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace DVL::UI {
class StyledText;
}

namespace MarkdownUtils {

// Where the conversion stands: the next input byte, the end of the input and
// the label mode (0 none, 1 the previous line was a converted label, 2 the
// previous label attempt failed).
struct Cursor
{
    const char* pos;
    const char* end;
    uint32_t labelMode = 0;
};

// Converts Markdown text into the request's text and style records; the
// request's text is expected to be empty.
void convert(DVL::UI::StyledText& request, std::string_view text);

// Tries a label line at the cursor: on success writes the heading span and a
// line feed and moves the cursor past the label; on failure writes nothing
// and leaves the cursor where it was.
bool scanLabel(Cursor& cursor, DVL::UI::StyledText& request);

// Removes a final line break (a pair counts as one); with keepOne only when
// the text before it is empty or also ends with a line break. Bytes before
// floor are never removed (a pair that straddles it counts as one byte).
void trimLineBreak(std::string& text, bool keepOne, size_t floor = 0);

// Test hook: the input bytes that the scans of this thread's conversions
// have passed over so far, a byte passed by several scans counted for each.
// The conversion reads each byte a bounded number of times, so the growth
// over one conversion stays within a small multiple of its input's length;
// tests and the fuzz target hold it to that.
size_t scannedBytes() noexcept;

} // namespace MarkdownUtils
