#pragma once
// Utils::WordSplitter: the word rules of EString::splitWords a byte at a
// time, for a text that is not held whole (a line read past in pieces).
// splitWords itself is made of it, so the two cannot disagree.
//
//   Utils::WordSplitter split;
//   for (char c : piece)
//       if (split.next(c) == Utils::WordSplitter::Byte::Start) ...
//
// Thread: any (one per text). Ownership: none.

#include <cstdint>

namespace Utils {

class WordSplitter
{
public:
    // What a byte is to the words. The end of the text ends a word under
    // way.
    enum class Byte : uint8_t
    {
        Blank,  // a space or tab between words (it ends a word without quotes)
        Start,  // the first byte of a word without quotes
        Open,   // a quote that opens a word: the word, maybe empty, follows it
        Inside, // a further byte of the word under way
        Close,  // the quote that ends the word under way (not part of it)
    };

    // Takes the text's next byte.
    Byte next(char c) noexcept;

private:
    enum class State : uint8_t { Between, Plain, Quoted, Protected };
    State m_state = State::Between;
    char m_quote = 0;
};

} // namespace Utils
