#pragma once
// LineWords: the words of a command line, by one set of rules for a line
// held whole and for one too long, read past after its first bytes, so that
// the two cannot disagree on the command word or the here-document a line
// opens. The rules: the line is trimmed (spaces, tabs, carriage returns and
// line feeds at both ends), the text from its first "#" on is a comment
// (inside quotes too), and the rest is split by Utils::WordSplitter.
//
//   LineWords words(tokens);
//   words.hold(line.data(), line.size());
//   words.add(more, size); // bytes of a line too long, past those held
//   const Utils::EString text = words.finish();
//
// The held bytes stay in place until the words are no longer used: the
// tokens are slices of them. Of the bytes past them only the first word and
// the last are kept, up to kMaxWord bytes each.
//
// Thread: any (one per line). Ownership: none.

#include "Utils/EString.h"
#include "Utils/WordSplitter.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class LineWords
{
public:
    using Args = Utils::EVector<Utils::EString>;

    // No command name and no here-document's marker is longer.
    static constexpr size_t kMaxWord = 4096;

    // tokens is cleared; it takes the words as finish gives them.
    explicit LineWords(Args& tokens);

    // The line's first bytes, before any add.
    void hold(const char* data, size_t size);
    // Further bytes of the line, not held.
    void add(const char* data, size_t size);

    // After the line's last byte: the tokens are its words that lie whole
    // within the held bytes, and its command word whatever its place (of
    // one longer than kMaxWord its first bytes). Gives the text of the
    // command within the held bytes: the trimmed line up to its comment.
    Utils::EString finish();

    // After finish: whether the comment begins within the held bytes.
    bool commentHeld() const noexcept { return m_commentAt < m_held; }
    // After finish: the marker (without "<<") of the here-document the line
    // opens, when its last word, not the command word, begins with "<<".
    std::optional<Utils::EString> hereDocMarker() const { return m_marker; }

private:
    // Positions count the line's bytes from its first.
    struct Word
    {
        size_t index = 0; // among the line's words
        size_t start = 0; // of its first byte (after an opening quote)
        size_t end = 0;   // after its last byte
        std::string past; // its first bytes past the held ones
    };

    void feed(const char* data, size_t size, bool held);
    // The word under way begins at start.
    void beginWord(size_t start);
    void endWord(size_t end);
    // The end of word once the line is trimmed.
    size_t endOf(const Word& word) const;
    // The text of word as trimmed, up to max bytes: a slice of the held
    // bytes when it lies within them, else copied into storage.
    Utils::EString textOf(const Word& word, size_t max, std::string& storage) const;

    Args& m_tokens;
    const char* m_data = nullptr; // the held bytes
    size_t m_held = 0;
    size_t m_pos = 0; // bytes taken so far
    bool m_started = false; // past the blanks that begin the line
    size_t m_textStart = 0;
    size_t m_commentAt = SIZE_MAX;
    // After the last byte that is no blank (nor a carriage return or line
    // feed), and the index of the word it belongs to: trimmed, the line
    // ends there.
    size_t m_solidEnd = 0;
    size_t m_solidIndex = 0;
    Utils::WordSplitter m_split;
    size_t m_count = 0; // words begun
    std::optional<Word> m_word; // the word under way
    std::optional<Word> m_first;
    std::optional<Word> m_last;  // the last word ended
    std::optional<Word> m_solid; // the last word ended that holds m_solidEnd
    std::string m_firstText;
    std::string m_lastText;
    std::optional<Utils::EString> m_marker;
};
