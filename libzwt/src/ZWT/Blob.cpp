/*
 * Allocates the length and the bytes as one malloc block, so a single free releases both.
 */
#include "ZWT/Blob.h"

#include "Exception.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace ZWT {

Blob* makeBlob(uint32_t length, const void* bytes)
{
    if (length == 0)
        return nullptr;
    void* block = std::malloc(sizeof(Blob) + size_t(length));
    if (!block)
        throw MemoryException(static_cast<int32_t>(length));
    Blob* blob = new (block) Blob{length};
    // Without a source the bytes are zeroed. No terminator is added, so readers must use length.
    if (bytes)
        std::memcpy(blob->data(), bytes, length);
    else
        std::memset(blob->data(), 0, length);
    return blob;
}

void freeBlob(Blob* blob) noexcept
{
    std::free(blob);
}

} // namespace ZWT
