#include "JSON/Arena.h"

#include <algorithm>
#include <cstdlib>

namespace JSON {

namespace {

// Blocks of the largest size that destroyed arenas leave to the next parse
// on the same thread, so that reading document after document reuses memory
// that is mapped already: fresh memory costs a page fault per page, and the
// C library gives freed memory back to the system whenever the top of its
// heap is free. At most kCachedBlocks are kept (4 MB); the rest is freed.
//
// The store is trivially destructible so that an arena destroyed late in
// the thread's exit (a thread_local or static tree) still finds it; the
// thread's exit frees the blocks through BlockRelease and closes the store.
constexpr size_t kCachedBlocks = 64;

struct BlockStore
{
    void* blocks[kCachedBlocks];
    size_t count;
    bool closed;
};

thread_local BlockStore t_store{};

struct BlockRelease
{
    BlockRelease() = default;
    BlockRelease(const BlockRelease&) = delete;
    BlockRelease& operator=(const BlockRelease&) = delete;
    ~BlockRelease()
    {
        while (t_store.count)
            ::operator delete(t_store.blocks[--t_store.count]);
        t_store.closed = true;
    }
    // Touched before the first block is stored, so that the thread's exit
    // runs the destructor.
    void arm() noexcept {}
};

thread_local BlockRelease t_release;

void* takeCachedBlock() noexcept
{
    return t_store.count ? t_store.blocks[--t_store.count] : nullptr;
}

// False when the block must be freed by the caller.
bool cacheBlock(void* block) noexcept
{
    if (t_store.closed || t_store.count == kCachedBlocks)
        return false;
    t_release.arm();
    t_store.blocks[t_store.count++] = block;
    return true;
}

} // namespace

Arena::~Arena()
{
    while (m_blocks) {
        Block* next = m_blocks->next;
        if (m_blocks->size != LargestBlock || !cacheBlock(m_blocks))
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
    void* memory = capacity == LargestBlock ? takeCachedBlock() : nullptr;
    if (!memory)
        memory = ::operator new(header + capacity);
    auto* block = static_cast<Block*>(memory);
    block->next = m_blocks;
    block->size = capacity;
    m_blocks = block;
    m_cursor = reinterpret_cast<char*>(block) + header;
    m_end = m_cursor + capacity;
}

} // namespace JSON
