#pragma once
// Allocation counting for the benchmarks: the process's malloc, calloc and
// realloc (and with them the default operator new) pass through counting
// wrappers of this executable on their way to the C library's own. Defined
// once for the whole benchmarks executable.
//
// Thread: any; the count is per thread, so that counting costs benchmarks
// no contended atomic and each sees only its own thread's allocations.

#include <cstdint>

namespace bench {

// Allocations made so far on the calling thread; benchmarks read the
// difference around their loop.
uint64_t allocations() noexcept;

} // namespace bench
