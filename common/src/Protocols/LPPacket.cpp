#include "Protocols/LPPacket.h"

#include "Exception.h"

#include <cstring>
#include <new>

// Under AddressSanitizer every packet's lifetime stays visible to it.
#if defined(__SANITIZE_ADDRESS__)
#define LPPACKET_RECYCLE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LPPACKET_RECYCLE 0
#endif
#endif
#ifndef LPPACKET_RECYCLE
#define LPPACKET_RECYCLE 1
#endif

namespace Protocols {

namespace {

#if LPPACKET_RECYCLE
// Packet objects of up to kLargest bytes (LPPacket and the small subclasses
// of the service's packets), by size class of kGrain bytes. A few blocks per
// class are enough: a steady stream releases each packet before the next
// one arrives, or shortly after.
constexpr size_t kGrain = 16;
constexpr size_t kLargest = 256;
constexpr size_t kClasses = kLargest / kGrain;
constexpr unsigned kKeep = 32;

struct FreeBlock
{
    FreeBlock* next;
};

struct BlockCache
{
    FreeBlock* heads[kClasses] = {};
    unsigned counts[kClasses] = {};
    ~BlockCache();
};

// Trivially destructible, so it can still be read while the thread's other
// objects are being destroyed: a packet released then bypasses the cache.
thread_local bool t_cacheGone = false;
thread_local BlockCache t_cache;

BlockCache::~BlockCache()
{
    t_cacheGone = true;
    for (FreeBlock*& head : heads)
        while (head) {
            FreeBlock* block = head;
            head = block->next;
            ::operator delete(block);
        }
}

size_t sizeClass(size_t size)
{
    return (size + kGrain - 1) / kGrain - 1;
}
#endif

} // namespace

LPPacket::LPPacket(uint32_t size) : Utils::Buffer(size) {}

LPPacket::LPPacket(uint32_t size, const void* header, uint32_t headerSize) : Utils::Buffer(size)
{
    copyFrom(header, headerSize);
}

void LPPacket::copyFrom(const void* source, uint32_t n)
{
    if (n > size())
        Exception::raise("LPPacket::copyFrom() - %u bytes do not fit a packet of %u bytes", n, size());
    if (n > 0)
        std::memcpy(data(), source, n);
}

void* LPPacket::operator new(size_t size)
{
#if LPPACKET_RECYCLE
    if (size <= kLargest && !t_cacheGone) {
        const size_t c = sizeClass(size);
        if (FreeBlock* block = t_cache.heads[c]) {
            t_cache.heads[c] = block->next;
            --t_cache.counts[c];
            return block;
        }
        return ::operator new((c + 1) * kGrain);
    }
#endif
    return ::operator new(size);
}

void LPPacket::operator delete(void* block, size_t size) noexcept
{
#if LPPACKET_RECYCLE
    if (size <= kLargest && !t_cacheGone) {
        const size_t c = sizeClass(size);
        if (t_cache.counts[c] < kKeep) {
            auto* free = static_cast<FreeBlock*>(block);
            free->next = t_cache.heads[c];
            t_cache.heads[c] = free;
            ++t_cache.counts[c];
            return;
        }
    }
#endif
    ::operator delete(block);
}

} // namespace Protocols
