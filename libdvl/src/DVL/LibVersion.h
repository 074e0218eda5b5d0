#pragma once
// The chat-client core library's version and its registration in an
// application's version list.
//
// Thread: the caller's.

#include "Utils/AppVersion.h"

namespace DVL {

// 0.110.0.
const Utils::Version& libVersion();

// Adds the wire library's versions, then this one as "Lib dvl".
void registerLibVersion(Utils::AppVersion& app);

} // namespace DVL
