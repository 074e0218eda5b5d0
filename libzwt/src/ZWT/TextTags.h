#pragma once
// ZWT::TextTags: a walker over tag records inside a byte range. A record is
// {u16 record size (whole record), u16 tag number, 4 bytes, u16 data offset
// from the record start, ...}; its data runs from the data offset to the
// record's end.
//
// A record smaller than its own 8-byte head, or larger than what remains,
// is malformed: next() ends the walk there (remaining 0) instead of
// standing still, so a loop over next() always ends.
//
// Thread: the owner's. Ownership: none; the bytes belong to the caller.

#include "Utils/EString.h"

#include <cstdint>

namespace ZWT {

class TextTags
{
public:
    static constexpr uint32_t kHeadSize = 8;

    TextTags(const char* position, uint32_t remaining) noexcept : m_pos(position), m_remaining(position ? remaining : 0) {}

    const char* position() const noexcept { return m_pos; }
    uint32_t remaining() const noexcept { return m_remaining; }
    // Tag number of the current record (0 when fewer than 8 bytes remain).
    uint16_t tag() const noexcept;
    // Size of the current record (0 when fewer than 8 bytes remain).
    uint16_t recordSize() const noexcept;

    // Fewer than 8 bytes: no change. Otherwise moves past the record, or ends
    // the walk when the record is malformed. Returns the remaining count.
    uint32_t next() noexcept;
    // The current record's data; an empty view, with a log line, when the
    // record is not valid, too small or its data offset lies beyond it.
    Utils::EString getString() const;

private:
    const char* m_pos;
    uint32_t m_remaining;
};

} // namespace ZWT
