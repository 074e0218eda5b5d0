#pragma once
// The program's version, as the version option, the start-up log line and
// the HTTP service report it.

namespace PellquistVersion {
constexpr int kMajor = 1;
constexpr int kMinor = 26;
constexpr const char* kKind = "RELEASE";
} // namespace PellquistVersion
