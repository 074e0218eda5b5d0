#pragma once
// Allocation counting for the benchmarks: the process's malloc, calloc and
// realloc (and so operator new) pass through counting wrappers. The count is
// per thread, so benchmarks on other threads pay no contended atomic.

#include <cstdint>

namespace bench {

// Allocations made so far by the calling thread.
uint64_t allocations();

} // namespace bench
