// The debug console's plug-in list, its sessions counter and the reply
// operations plug-ins answer with.
#include "ASIO/IOStream.h"
#include "ASIO/ThreadCheck.h"
#include "Protocols/AppDebug.h"
#include "Protocols/AppDebugRegistry.h"
#include "Protocols/LogDbgPlugin.h"
#include "Utils/StrBuffer.h"
#include "Utils/functions.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace Protocols {

namespace detail {

// Each session adds at most one: its m_counted flag pairs the increment in onConnected() with the
// decrement in onConnectionClosed().
std::atomic<int32_t> g_sessions{0};

PluginRegistry& pluginRegistry()
{
    // The language runs this initialiser once and makes concurrent first callers wait, so the
    // logger's plug-in is in place before another can be added, and no lock is needed to make the
    // lock itself.
    static PluginRegistry* registry = [] {
        auto* made = new PluginRegistry;
        // The logger's commands are always there: the logger lives in the
        // foundation library, which cannot register with the console itself.
        static Log::DbgPlugin logPlugin;
        made->plugins.push_back(&logPlugin);
        return made;
    }();
    return *registry;
}

} // namespace detail

namespace {

std::mutex g_traceMutex;
std::string g_traceFile;

} // namespace

AppDebug::IPlugin::~IPlugin() = default;
void AppDebug::IPlugin::appDbgSessionOpened(ASIO::IOStream*) {}
void AppDebug::IPlugin::appDbgSessionClosed(ASIO::IOStream*) {}
void AppDebug::IPlugin::appDbgPrintMemStat(ASIO::IOStream*, const Utils::EVector<Utils::EString>&) {}
// A plug-in without a test of its own must not turn "selftest" into FAILED.
bool AppDebug::IPlugin::appDbgSelfTest(ASIO::IOStream*, const Utils::EVector<Utils::EString>&)
{
    return true;
}
void AppDebug::IPlugin::appDbgPrintHelp(ASIO::IOStream*) {}

void AppDebug::addPlugin(IPlugin* plugin)
{
    auto& registry = detail::pluginRegistry();
    boost::lock_guard<boost::mutex> lock(registry.mutex);
    // The bare pointer is kept, so the plug-in has to live until it is removed. Adding it twice
    // means two entries, and two removals.
    registry.plugins.push_back(plugin);
}

void AppDebug::removePlugin(IPlugin* plugin)
{
    auto& registry = detail::pluginRegistry();
    boost::lock_guard<boost::mutex> lock(registry.mutex);
    // The sessions call plug-ins with this mutex held, so a removal waits for a running call, and
    // the erased entry is not called afterwards.
    auto it = std::find(registry.plugins.begin(), registry.plugins.end(), plugin);
    if (it != registry.plugins.end())
        registry.plugins.erase(it);
}

int32_t AppDebug::sessionsInUse() noexcept
{
    return detail::g_sessions.load();
}

void AppDebug::sendText(ASIO::IOStream* s, const char* text)
{
    ASSERT_ON(s->getIOContext());
    s->sendData(text, static_cast<uint32_t>(std::strlen(text)), 0);
}

void AppDebug::sendText(ASIO::IOStream* s, const std::string& text)
{
    ASSERT_ON(s->getIOContext());
    s->sendBuffer(new Utils::StrBuffer(text));
}

void AppDebug::sendString(ASIO::IOStream* s, std::string& text)
{
    ASSERT_ON(s->getIOContext());
    s->sendString(text);
}

void AppDebug::sendFormat(ASIO::IOStream* s, const char* format, ...)
{
    ASSERT_ON(s->getIOContext());
    std::string text;
    va_list args;
    va_start(args, format);
    Utils::VaListEnd end(args);
    Utils::appendFormatV(text, format, args);
    s->sendString(text);
}

void AppDebug::setAsyncCommand(ASIO::IOStream* s)
{
    ASSERT_ON(s->getIOContext());
    // Null when the stream runs another protocol; the request is then ignored.
    if (auto* session = dynamic_cast<AppDebug*>(s->protocol))
        session->CmdlProtocol::setAsyncCommand();
}

void AppDebug::completeAsyncCommand(ASIO::IOStream* s, const std::string& reply)
{
    // No loop thread test here, unlike the other replies, because this may come from any thread.
    CmdlProtocol::completeAsyncCommand(s, reply);
}

void AppDebug::setTraceDirectory(const std::string& directory)
{
    std::lock_guard<std::mutex> lock(g_traceMutex);
    if (directory.empty()) {
        // Only the remembered path goes, which is enough to refuse "mtrace ON"; MALLOC_TRACE keeps
        // its value.
        g_traceFile.clear();
        return;
    }
    g_traceFile = directory;
    Utils::appendPathPart(g_traceFile, "malloc-trace.log");
    ::setenv("MALLOC_TRACE", g_traceFile.c_str(), 1);
}

std::string AppDebug::traceFile()
{
    std::lock_guard<std::mutex> lock(g_traceMutex);
    // Copied under the lock, so the caller's string stays valid if the directory changes.
    return g_traceFile;
}

} // namespace Protocols
