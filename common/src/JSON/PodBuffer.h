#pragma once
// JSON::PodBuffer: the growable array behind objects and arrays of the JSON
// tree. While a parse fills a container its buffers grow inside the parse's
// arena (Arena.h), so that reading a document allocates blocks, not one
// buffer per container; a change made later moves the buffer to the heap.
//
// Thread: the tree's. Ownership: frees its heap storage; arena storage goes
// with the arena.

#include "JSON/Arena.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

namespace JSON {

template <class T>
class PodBuffer
{
    static_assert(std::is_trivially_copyable_v<T>);

public:
    PodBuffer() = default;
    PodBuffer(const PodBuffer&) = delete;
    PodBuffer& operator=(const PodBuffer&) = delete;
    ~PodBuffer() { release(); }

    T* data() const noexcept { return m_data; }
    size_t size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }
    T* begin() const noexcept { return m_data; }
    T* end() const noexcept { return m_data + m_size; }
    T& operator[](size_t i) const noexcept { return m_data[i]; }
    T& back() const noexcept { return m_data[m_size - 1]; }

    // arena: where to grow (null: the heap).
    void push(const T& value, Arena* arena)
    {
        if (m_size == m_capacity)
            grow(m_size + 1, arena);
        m_data[m_size++] = value;
    }
    void append(const T* values, size_t n, Arena* arena)
    {
        if (m_capacity - m_size < n)
            grow(m_size + n, arena);
        if (n)
            std::memcpy(m_data + m_size, values, n * sizeof(T));
        m_size += n;
    }
    void insert(size_t pos, const T& value, Arena* arena)
    {
        if (m_size == m_capacity)
            grow(m_size + 1, arena);
        std::memmove(m_data + pos + 1, m_data + pos, (m_size - pos) * sizeof(T));
        m_data[pos] = value;
        ++m_size;
    }
    void erase(size_t pos) noexcept
    {
        std::memmove(m_data + pos, m_data + pos + 1, (m_size - pos - 1) * sizeof(T));
        --m_size;
    }
    void truncate(size_t size) noexcept { m_size = std::min(size, m_size); }
    void reserve(size_t capacity, Arena* arena)
    {
        if (capacity > m_capacity)
            grow(capacity, arena);
    }
    void swap(PodBuffer& other) noexcept
    {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
        std::swap(m_heap, other.m_heap);
    }

private:
    void grow(size_t need, Arena* arena)
    {
        const size_t capacity = std::max({need, m_capacity * 2, size_t(16 / sizeof(T) + 1)});
        T* data = static_cast<T*>(arena ? arena->allocate(capacity * sizeof(T)) : ::operator new(capacity * sizeof(T)));
        if (m_size)
            std::memcpy(data, m_data, m_size * sizeof(T));
        release();
        m_data = data;
        m_capacity = capacity;
        m_heap = !arena;
    }
    void release() noexcept
    {
        if (m_heap)
            ::operator delete(m_data);
        m_heap = false;
    }

    T* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
    bool m_heap = false;
};

} // namespace JSON
