#include "Commands/LineWords.h"

#include <algorithm>

namespace {

// What the trimming of a line takes at its ends: white space as
// Utils::EString knows it. Only spaces and tabs part words.
bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

LineWords::LineWords(Args& tokens) : m_tokens(tokens) { m_tokens.clear(); }

void LineWords::hold(const char* data, size_t size)
{
    m_data = data;
    m_held = size;
    feed(data, size, true);
}

void LineWords::add(const char* data, size_t size) { feed(data, size, false); }

void LineWords::feed(const char* data, size_t size, bool held)
{
    using Byte = Utils::WordSplitter::Byte;
    for (const char* p = data; p != data + size && m_commentAt == SIZE_MAX; ++p, ++m_pos) {
        const char c = *p;
        if (!m_started) {
            if (isTrimmed(c))
                continue;
            m_started = true;
            m_textStart = m_pos;
        }
        // The comment knows no quotes: a "#" inside them begins it as well.
        if (c == '#') {
            m_commentAt = m_pos;
            if (m_word)
                endWord(m_pos);
            return;
        }
        if (!isTrimmed(c)) {
            // Of the word under way, or of the one this byte begins.
            m_solidIndex = m_word ? m_word->index : m_count;
            m_solidEnd = m_pos + 1;
        }
        switch (m_split.next(c)) {
        case Byte::Blank:
            if (m_word)
                endWord(m_pos);
            continue;
        case Byte::Close:
            endWord(m_pos);
            continue;
        case Byte::Open:
            beginWord(m_pos + 1);
            continue;
        case Byte::Start:
            beginWord(m_pos);
            break;
        case Byte::Inside:
            break;
        }
        if (!held && m_word->past.size() < kMaxWord)
            m_word->past += c;
    }
}

void LineWords::beginWord(size_t start)
{
    // Assigned rather than emplaced: clang takes Word, whose members have
    // initialisers, for one without a default constructor until LineWords
    // is complete, and std::optional remembers that.
    m_word = Word{};
    m_word->index = m_count++;
    m_word->start = start;
}

void LineWords::endWord(size_t end)
{
    Word& word = *m_word;
    word.end = end;
    if (end <= m_held)
        m_tokens.push_back(Utils::EString(m_data + word.start, static_cast<int32_t>(end - word.start)));
    if (word.index == 0)
        m_first = word;
    if (word.index == m_solidIndex)
        m_solid = word;
    m_last = std::move(word);
    m_word.reset();
}

size_t LineWords::endOf(const Word& word) const
{
    // Without a comment the trimming takes the line's end: the blanks,
    // carriage returns and line feeds after its last other byte, also
    // those a word without a closing quote runs into.
    return m_commentAt == SIZE_MAX ? std::min(word.end, m_solidEnd) : word.end;
}

Utils::EString LineWords::textOf(const Word& word, size_t max, std::string& storage) const
{
    const size_t end = endOf(word);
    if (end <= m_held)
        return Utils::EString(m_data + word.start, static_cast<int32_t>(std::min(end - word.start, max)));
    storage.clear();
    if (word.start < m_held)
        storage.append(m_data + word.start, std::min(m_held - word.start, max));
    storage.append(word.past, 0, std::min(end - std::max(word.start, m_held), max - storage.size()));
    return Utils::EString(storage);
}

Utils::EString LineWords::finish()
{
    if (m_word)
        endWord(m_pos);
    if (!m_first)
        return {};
    const bool commented = m_commentAt != SIZE_MAX;
    if (!commented) {
        // Words of carriage returns or line feeds alone after the last
        // other byte are trimmed away, and that byte ends its word.
        while (m_tokens.size() > m_solidIndex + 1)
            m_tokens.pop_back();
        const size_t end = endOf(*m_solid);
        const auto trimmed = [&] {
            return Utils::EString(m_data + m_solid->start, static_cast<int32_t>(end - m_solid->start));
        };
        if (m_tokens.size() == m_solidIndex + 1)
            m_tokens.back() = trimmed();
        else if (m_tokens.size() == m_solidIndex && end <= m_held)
            m_tokens.push_back(trimmed());
    }
    // The command word is read whole even where it goes on past the held
    // bytes: it names what is not run.
    if (m_tokens.empty())
        m_tokens.push_back(textOf(*m_first, kMaxWord, m_firstText));
    const Word& last = commented ? *m_last : *m_solid;
    if (last.index > 0 && endOf(last) - last.start <= kMaxWord) {
        Utils::EString text = textOf(last, kMaxWord, m_lastText);
        if (text.skipPrefix("<<"))
            m_marker = text;
    }
    const size_t end = std::min(commented ? m_commentAt : m_solidEnd, m_held);
    if (end <= m_textStart)
        return {};
    return Utils::EString(m_data + m_textStart, static_cast<int32_t>(end - m_textStart));
}
