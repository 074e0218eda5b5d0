#include "AllocationCount.h"

#include <cstddef>

namespace {

constinit thread_local uint64_t t_allocations = 0;

} // namespace

extern "C" {
void* __libc_malloc(size_t size); // NOLINT: glibc's own entry points
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);

void* malloc(size_t size)
{
    ++t_allocations;
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size)
{
    ++t_allocations;
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size)
{
    ++t_allocations;
    return __libc_realloc(block, size);
}
}

namespace bench {

uint64_t allocations() noexcept
{
    return t_allocations;
}

} // namespace bench
