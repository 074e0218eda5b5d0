// The allocation counter of the counting pass: a small library preloaded
// (LD_PRELOAD) into the benchmarks so that malloc, calloc and realloc (and
// with them the default operator new) pass through counting wrappers on
// their way to the C library's own. The timed pass runs without it, so that
// no benchmark, ours or a peer's, pays for the counting.
//
// Thread: any; the count is per thread, so that counting costs no contended
// atomic and each benchmark sees only its own thread's allocations.

#include <cstddef>
#include <cstdint>

namespace {

// Initial-exec: the library is loaded with the program, and the wrappers
// must not allocate to find their counter.
__thread uint64_t t_allocations __attribute__((tls_model("initial-exec"))) = 0;

} // namespace

extern "C" {
void* __libc_malloc(size_t size); // NOLINT: glibc's own entry points
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);

__attribute__((visibility("default"))) void* malloc(size_t size)
{
    ++t_allocations;
    return __libc_malloc(size);
}

__attribute__((visibility("default"))) void* calloc(size_t count, size_t size)
{
    ++t_allocations;
    return __libc_calloc(count, size);
}

__attribute__((visibility("default"))) void* realloc(void* block, size_t size)
{
    ++t_allocations;
    return __libc_realloc(block, size);
}

// Found by the benchmarks with dlsym (AllocationCount.cpp).
__attribute__((visibility("default"))) uint64_t benchAllocationCount()
{
    return t_allocations;
}
}
