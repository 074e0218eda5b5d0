#pragma once
// JSON::Arena: the block store in which a parse places the entries it
// creates, so that a document costs a few allocations instead of one per
// value. The container that a text is parsed into owns the arena; entries
// in it are destroyed one by one by their containers (as any entry), and
// their memory goes back when the arena's owner is destroyed (blocks of the
// largest size to a small per-thread cache that the next parse takes them
// from, Arena.cpp).
//
// Thread: the tree's. Ownership: owns its blocks.

#include <cstddef>
#include <new>

namespace JSON {

class Arena
{
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena();

    // Memory for an object of the given size, aligned for any entry.
    void* allocate(size_t size)
    {
        size = (size + Align - 1) & ~(Align - 1);
        if (static_cast<size_t>(m_end - m_cursor) < size)
            grow(size);
        void* p = m_cursor;
        m_cursor += size;
        return p;
    }

    template <class T, class... Args>
    T* make(Args&&... args)
    {
        static_assert(alignof(T) <= Align);
        return new (allocate(sizeof(T))) T(static_cast<Args&&>(args)...);
    }

private:
    // Entries hold pointers and 32-bit numbers at most.
    static constexpr size_t Align = alignof(void*);
    static constexpr size_t FirstBlock = 1024;
    static constexpr size_t LargestBlock = 64 * 1024;

    struct Block
    {
        Block* next;
        size_t size;
    };

    void grow(size_t size);

    Block* m_blocks = nullptr;
    char* m_cursor = nullptr;
    char* m_end = nullptr;
    size_t m_nextSize = FirstBlock;
};

} // namespace JSON
