#pragma once
// Splitting a writable command line into words in place.
//
// Thread: any (works on the caller's buffer only).

#include "Utils/EString.h"

namespace Utils {

// Splits the NUL-terminated line into words by the rules of
// EString::splitWords (spaces and tabs separate, quotes group, a backslash
// protects the byte after it inside quotes) and writes a NUL over the byte
// that ended each word (its closing quote, or the space or tab after it), so
// each word is also a C text. The words point into line.
void splitCommandLine(char* line, EVector<EString>& words);

} // namespace Utils
