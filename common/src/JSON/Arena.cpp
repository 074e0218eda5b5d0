#include "JSON/Arena.h"

#include <algorithm>
#include <cstdlib>

namespace JSON {

Arena::~Arena()
{
    while (m_blocks) {
        Block* next = m_blocks->next;
        ::operator delete(m_blocks);
        m_blocks = next;
    }
}

void Arena::grow(size_t size)
{
    // Blocks double up to a limit; an entry larger than that gets a block
    // of its own size.
    const size_t header = (sizeof(Block) + Align - 1) & ~(Align - 1);
    const size_t capacity = std::max(m_nextSize, size);
    m_nextSize = std::min(m_nextSize * 2, LargestBlock);
    auto* block = static_cast<Block*>(::operator new(header + capacity));
    block->next = m_blocks;
    block->size = capacity;
    m_blocks = block;
    m_cursor = reinterpret_cast<char*>(block) + header;
    m_end = m_cursor + capacity;
}

} // namespace JSON
