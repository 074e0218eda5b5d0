#pragma once
// Utils::LineAligned: storage on a 64-byte cache line for the objects whose
// first line is read on every live message (chats and chat infos). One
// malloc of 64 bytes more per object, the distance to the block's start kept
// in the byte before the object; faster than the allocator's own aligned
// path, which splits and frees pieces of a larger block each time.
//
// A class declared alignas(64) takes it in its own aligned new and delete.
//
// Thread: any. Ownership: the object's own new and delete.

#include <cstddef>
#include <new>

namespace Utils::LineAligned {

void* allocate(std::size_t size);
void release(void* object) noexcept;

} // namespace Utils::LineAligned
