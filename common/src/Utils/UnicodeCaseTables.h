#pragma once
// The two case tables of Utils/unicode (generated into UnicodeCaseTables.cpp
// by tools/gen_unicode_tables.py). Each table is sorted by first code point
// and its runs do not overlap.

#include <cstdint>

namespace Utils::detail {

struct CaseRun
{
    uint32_t first;   // first code point of the run
    uint32_t mapping; // low 24 bits: mapping of `first`; high 8 bits: run length

    uint32_t length() const { return mapping >> 24; }
    uint32_t mapped() const { return mapping & 0xFFFFFF; }
};

extern const CaseRun kLowerCaseRuns[];
extern const int32_t kLowerCaseRunsSize;
extern const CaseRun kUpperCaseRuns[];
extern const int32_t kUpperCaseRunsSize;

} // namespace Utils::detail
