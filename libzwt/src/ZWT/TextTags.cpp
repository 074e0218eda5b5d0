/*
 * Walks tag records in a byte range and hands out the text each one carries. The two header
 * readers give 0 below 8 bytes, so the other methods must test the remaining count before trusting
 * a size.
 */
#include "ZWT/TextTags.h"

#include "Log/Log.h"
#include "Utils/LittleEndian.h"

namespace ZWT {

uint16_t TextTags::tag() const noexcept
{
    return m_remaining >= kHeadSize ? Utils::loadLE<uint16_t>(m_pos + 2) : 0;
}

uint16_t TextTags::recordSize() const noexcept
{
    return m_remaining >= kHeadSize ? Utils::loadLE<uint16_t>(m_pos) : 0;
}

uint32_t TextTags::next() noexcept
{
    // With 1 to 7 bytes left the count stays nonzero, so a loop has to stop below kHeadSize
    // instead of waiting for 0.
    if (m_remaining < kHeadSize)
        return m_remaining;
    const uint32_t size = recordSize();
    if (size < kHeadSize || size > m_remaining) {
        // A record that cannot advance the walk, or runs past the range.
        m_remaining = 0;
        return 0;
    }
    m_pos += size;
    m_remaining -= size;
    return m_remaining;
}

Utils::EString TextTags::getString() const
{
    const uint32_t size = recordSize();
    if (m_remaining < kHeadSize || size > m_remaining) {
        LOG(Log::PNC, "Try get data string from not valid iterator");
        return Utils::EString();
    }
    if (size < 12) {
        LOG(Log::PNC, "Try get data string from tag %u size %u", unsigned(tag()), size);
        return Utils::EString();
    }
    const uint32_t offset = Utils::loadLE<uint16_t>(m_pos + 8);
    // An offset equal to the size passes and gives an empty text.
    if (offset > size) {
        LOG(Log::PNC, "Try get data string from tag %u size %u with data offset %u", unsigned(tag()), size, offset);
        return Utils::EString();
    }
    return Utils::EString(m_pos + offset, static_cast<int32_t>(size - offset));
}

} // namespace ZWT
