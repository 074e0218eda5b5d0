// Keeps the C library's heap from giving memory back to the system while
// the benchmarks run, so that no figure depends on what ran before it: with
// the default settings a benchmark that frees its memory each iteration pays
// a page fault per page whenever the heap top happens to be trimmed, and
// large blocks are mapped and unmapped each time, which made the same
// benchmark move by a factor of several from one order to another. Every
// benchmark, ours and the peers', runs under the same settings.
#include <malloc.h>

namespace {

[[maybe_unused]] const bool kHeapKept = [] {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    return true;
}();

} // namespace
