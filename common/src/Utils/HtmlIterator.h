#pragma once
// Utils::HtmlIterator: a forgiving scanner over the tags and character
// references of a small HTML-like markup.
//
//   Utils::HtmlIterator it(text);
//   const char* from = it.cursor;
//   for (;;) {
//       const auto& item = it.next();
//       plain.append(from, item.itemStart - from);   // the text before the item
//       if (item.kind == Utils::HtmlIterator::EndOfText) break;
//       ...
//       from = it.cursor;
//   }
//
// Text between items is no item: the caller takes it from the old cursor to
// the new item's itemStart. A malformed tag or reference is logged and
// skipped as an item, so its bytes stay in that text; a caller that gives
// the iterator a Problems record gets them counted there instead, to log
// one line for the whole text. Slices point into the caller's text, which
// must outlive them.
//
// Thread: one at a time; a value on the caller's stack.

#include "Exception.h" // VELMORA_PRINTF
#include "Utils/EString.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Utils {

class HtmlIterator
{
public:
    enum Kind : uint8_t {
        StartTag = 1,         // <name attr="value">
        EndTag = 2,           // </name>
        EmptyElementTag = 3,  // <name/>
        CharacterReference = 4, // &name;
        EndOfText = 5,
    };

    struct Attribute
    {
        EString name;
        EString value; // null for an attribute written without "="
    };

    struct Item
    {
        const char* itemStart = nullptr; // the "<" or "&"; the end for EndOfText
        EString name;                    // tag or reference name
        EVector<Attribute> attributes;
        Kind kind = EndOfText;
    };

    // The problems met in one text: their count and the first one's text.
    struct Problems
    {
        size_t count = 0;
        std::string first;

        // Counts a problem; only the first is formatted.
        void note(const char* format, ...) VELMORA_PRINTF(2, 3);
        void noteV(const char* format, va_list args) VELMORA_PRINTF(2, 0);
    };

    HtmlIterator(const char* begin, const char* end) : cursor(begin), end(end) {}
    explicit HtmlIterator(const EString& text) : HtmlIterator(text.data(), text.data() + text.length()) {}

    // Moves to the next tag or reference, or to EndOfText, and gives it.
    const Item& next();

    // The value of the current item's first attribute of that exact name; a
    // missing one is logged and gives the empty slice.
    EString attribute(const EString& name) const;

    // The character of the current reference: "amp", "lt" and "gt" give
    // '&', '<' and '>'; any other name is logged and gives '?'.
    char specialChar() const;

    const char* cursor; // the next byte to read
    const char* end;    // one past the last byte
    Item item;
    Problems* problems = nullptr; // null: each problem is logged as it is met

private:
    void problem(uint32_t level, uint32_t line, const char* format, ...) const VELMORA_PRINTF(4, 5);
    bool readReference(const char* p);
    bool readEndTag(const char* p);
    bool readStartTag(const char* p);
    bool readAttribute(const char*& p);
    void logBad(const char* what) const;
    const char* m_stop = nullptr; // where a failed item stopped
};

} // namespace Utils
