/*
 * Runs one console session: a command goes to the plug-ins, then to the built-in commands, and
 * what neither takes goes to CmdlProtocol. Typed lines come in through processLine(), while the
 * ticks of a repetition call runCommand() directly. Each walk over the plug-in list holds the
 * registry's mutex, which is not recursive, so it is released before the next walk starts. Opening
 * and closing keep the process-wide session count in step.
 */
#include "Protocols/AppDebug.h"

#include "ASIO/Connection.h"
#include "ASIO/IOStream.h"
#include "ASIO/ThreadCheck.h"
#include "ASIO/TCPAcceptor.h"
#include "Log/Log.h"
#include "Protocols/AppDebugRepeat.h"
#include "Protocols/AppDebugRegistry.h"
#include "Utils/IBuffer.h"
#include "Utils/StrBuffer.h"

#include <mcheck.h>

#include <memory>

namespace Protocols {


AppDebug::AppDebug(int lineBufferSize) : CmdlProtocol(lineBufferSize) {}

AppDebug::~AppDebug()
{
    // Dropping m_repeat alone would not stop the timer: a pending wait holds the repetition by
    // itself.
    cancelRepeat();
}

void AppDebug::onConnected(ASIO::IOStream* s)
{
    ASSERT_ON(s->getIOContext());
    if (!m_counted) {
        m_counted = true;
        detail::g_sessions.fetch_add(1);
    }
    CmdlProtocol::onConnected(s);
    auto& registry = detail::pluginRegistry();
    boost::lock_guard<boost::mutex> lock(registry.mutex);
    for (IPlugin* plugin : registry.plugins)
        plugin->appDbgSessionOpened(s);
}

void AppDebug::onConnectionClosed(ASIO::IOStream* s)
{
    ASSERT_ON(s->getIOContext());
    // A stream that closes before it was ever live was never counted.
    if (m_counted) {
        m_counted = false;
        detail::g_sessions.fetch_sub(1);
    }
    // The session holds the repetition, which holds the stream, which owns the session. Ending it
    // here breaks that circle, so that all three can be freed.
    cancelRepeat();
    auto& registry = detail::pluginRegistry();
    boost::lock_guard<boost::mutex> lock(registry.mutex);
    for (IPlugin* plugin : registry.plugins)
        plugin->appDbgSessionClosed(s);
}

bool AppDebug::runPlugins(const Utils::EString& command, const Utils::EVector<Utils::EString>& args)
{
    auto& registry = detail::pluginRegistry();
    boost::lock_guard<boost::mutex> lock(registry.mutex);
    // Registration order decides: the first plug-in that answers true ends the search, and later
    // ones do not see the command.
    for (IPlugin* plugin : registry.plugins) {
        if (plugin->appDbgRunCommand(stream, command, args))
            return true;
    }
    return false;
}

void AppDebug::runCommand(const Utils::EString& command, const Utils::EVector<Utils::EString>& args)
{
    if (runPlugins(command, args))
        return;
    if (command == "repeat") {
        startRepeat(args);
    } else if (command == "stop") {
        stopRepeat(args);
    } else if (command == "memstat") {
        // The built-in counters are sent before the plug-ins are called, so their lines follow the
        // report.
        printMemStat(args);
        auto& registry = detail::pluginRegistry();
        boost::lock_guard<boost::mutex> lock(registry.mutex);
        for (IPlugin* plugin : registry.plugins)
            plugin->appDbgPrintMemStat(stream, args);
    } else if (command == "set_api_mode") {
        sendText("\r\n");
        // A program can look for this fixed line as the end of a reply.
        m_prompt = "COMMAND_COMPLETED\r\n";
    } else if (command == "selftest") {
        selfTest(args);
    } else if (command == "mtrace") {
        mallocTrace(args);
    } else {
        CmdlProtocol::runCommand(command, args);
    }
}

void AppDebug::processLine(char* line, int length)
{
    CmdlProtocol::processLine(line, length);
    const Utils::EVector<Utils::EString>& lineWords = words();
    // "repeat 5 memstat" sets this, and a plain "memstat" after it clears it, so the next tick
    // ends the repetition. A line without words clears it too.
    m_lastLineWasRepeat = !lineWords.empty() && lineWords.front() == "repeat";
    // The words point into the line buffer, which the next read overwrites.
    clearWords();
}

void AppDebug::printHelp()
{
    sendText("  memstat - memory/objects usage info\r\n");
    sendText("  repeat <sec> <cmd> - repeat command <cmd> each <sec> seconds\r\n");
    sendText("  selftest - run a selftest\r\n");
    sendText("  stop - stop current repeat command\r\n");
    sendText("  set_api_mode - switch connection to API mode\r\n");
    sendText("  mtrace <ON|OFF> [out_file] - turn ON or OFF malloc/free trace, and specify MALLOC_TRACE "
             "environment variable before ON\r\n");
    CmdlProtocol::printHelp();
    auto& registry = detail::pluginRegistry();
    boost::lock_guard<boost::mutex> lock(registry.mutex);
    for (IPlugin* plugin : registry.plugins)
        plugin->appDbgPrintHelp(stream);
}

void AppDebug::printMemStat(const Utils::EVector<Utils::EString>&)
{
    if (!stream)
        return;
    // Owned here while the text grows, so a failing append does not leak it.
    auto report = std::make_unique<Utils::StrBuffer>();
    report->appendFormat("  ASIO::TCPAcceptor in use: %d\r\n", ASIO::TCPAcceptor::inUse());
    report->appendFormat("  ASIO::Connections in use: %d\r\n", ASIO::Connection::inUse());
    report->appendFormat("  Utils::IBuffers   in use: %d\r\n", Utils::buffersCount.load());
    report->appendFormat("  Utils::Buffers used size: %lu\r\n", static_cast<unsigned long>(Utils::buffersSize.load()));
    report->appendFormat("  AppDebug sessions in use: %d\r\n", sessionsInUse());
    stream->sendBuffer(report.release());
}

void AppDebug::selfTest(const Utils::EVector<Utils::EString>& args)
{
    bool passed = true;
    {
        auto& registry = detail::pluginRegistry();
        boost::lock_guard<boost::mutex> lock(registry.mutex);
        // The call stands left of &&, so a plug-in after a failed one still runs its test; one
        // false result makes the answer FAILED.
        for (IPlugin* plugin : registry.plugins)
            passed = plugin->appDbgSelfTest(stream, args) && passed;
    }
    sendText(passed ? "SUCCESS\r\n" : "FAILED\r\n");
}

// The trace file is fixed: a console user cannot make the process write
// where it chooses, and the environment is not changed while other threads
// may read it.
void AppDebug::mallocTrace(const Utils::EVector<Utils::EString>& args)
{
    if (args[0] == "ON") {
        const std::string file = traceFile();
        if (file.empty()) {
            sendText("ERROR: Malloc Trace needs a log directory\r\n");
            return;
        }
        // mtrace() takes no path: it reads MALLOC_TRACE, which setTraceDirectory() set to this
        // same file.
        sendFormat("Malloc Trace is ON, log file [%s]\r\n", file.c_str());
        ::mtrace();
    } else {
        ::muntrace();
        sendText("Malloc Trace is OFF\r\n");
    }
}

} // namespace Protocols
