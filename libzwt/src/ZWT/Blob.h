#pragma once
// Text blobs: one heap block holding a u32 length and the bytes, used by the
// client model's message records for message texts. A length of 0 makes no
// block (null).
//
// Thread: any. Ownership: the caller owns the block and frees it with
// freeBlob.

#include <cstdint>

namespace ZWT {

struct Blob
{
    uint32_t length;

    const char* data() const noexcept { return reinterpret_cast<const char*>(this + 1); }
    char* data() noexcept { return reinterpret_cast<char*>(this + 1); }
};

// A new block with a copy of the bytes; null for length 0. Raises
// MemoryException when memory runs out.
Blob* makeBlob(uint32_t length, const void* bytes);
// Frees a block; null is accepted.
void freeBlob(Blob* blob) noexcept;

} // namespace ZWT
