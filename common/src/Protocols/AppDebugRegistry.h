#pragma once
// The process-wide state of the debug console: the plug-in list with its
// mutex and the sessions counter. Internal to the console's units.

#include "Protocols/AppDebug.h"

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include <atomic>
#include <cstdint>
#include <vector>

namespace Protocols::detail {

struct PluginRegistry
{
    boost::mutex mutex;
    std::vector<AppDebug::IPlugin*> plugins; // registration order
};

// Made on first use and never destroyed, so that plug-in owners may remove
// their plug-ins from static destructors in any order. The logger's plug-in
// is its first entry.
PluginRegistry& pluginRegistry();

extern std::atomic<int32_t> g_sessions;

} // namespace Protocols::detail
