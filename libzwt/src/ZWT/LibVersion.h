#pragma once
// The wire library's version and its registration in an application's
// version list.
//
// Thread: the caller's (the application's version record is not shared).

#include "Utils/AppVersion.h"

namespace ZWT {

// 0.52.0.
const Utils::Version& libVersion();

// Adds the common library's version, then this library's as "Lib zwt64".
void registerLibVersion(Utils::AppVersion& app);

} // namespace ZWT
