// LineAligned: one block per object, the object at its first 64-byte line
// boundary past the block's first byte.
#include "Utils/LineAligned.h"

#include <cstdint>
#include <cstdlib>

namespace Utils::LineAligned {

namespace {
constexpr std::size_t kLine = 64;
}

void* allocate(std::size_t size)
{
    auto* block = static_cast<unsigned char*>(std::malloc(size + kLine));
    if (!block)
        throw std::bad_alloc();
    // malloc's blocks are aligned to 16: the gap is 16, 32, 48 or 64 bytes.
    const std::size_t gap = kLine - (reinterpret_cast<std::uintptr_t>(block) & (kLine - 1));
    unsigned char* object = block + gap;
    object[-1] = static_cast<unsigned char>(gap);
    return object;
}

void release(void* object) noexcept
{
    if (!object)
        return;
    auto* at = static_cast<unsigned char*>(object);
    std::free(at - at[-1]);
}

} // namespace Utils::LineAligned
