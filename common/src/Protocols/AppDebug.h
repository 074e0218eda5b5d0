#pragma once
// Protocols::AppDebug: the debug console, a text console for inspecting a
// running process over a TCP connection.
//
// One AppDebug serves one connection. On top of the command interpreter
// (Protocols::CmdlProtocol) it offers memory counters ("memstat"), a self
// test ("selftest"), malloc tracing ("mtrace"), the periodic repetition of a
// command ("repeat", "stop") and a machine-friendly prompt ("set_api_mode").
// Every command is first offered to the process-wide list of plug-ins
// (AppDebug::IPlugin), through which other libraries add their commands;
// the logger's plug-in (Log::DbgPlugin) is always in the list.
//
// The console is a tool for developers: nothing serves it unless an owner
// gives an acceptor a factory that makes AppDebug connections.
//
// Thread: a session runs on the loop thread of its connection. The plug-in
// list is shared by all sessions and guarded by a mutex that is held while
// the plug-ins are called; completeAsyncCommand may be called from any
// thread.
// Ownership: as Protocols::IProtocol (owned by its stream). A repetition
// holds its stream until it ends (stop, another line, the session closing).

#include "Exception.h" // VELMORA_PRINTF
#include "Protocols/CmdlProtocol.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace Protocols {

class AppDebug : public CmdlProtocol
{
public:
    // What a library adds to the console. Every operation gets the session's
    // stream, on which the plug-in answers with the static reply operations
    // below. Plug-ins are called with the plug-in mutex held: they must not
    // add or remove plug-ins from inside these calls.
    class IPlugin
    {
    public:
        virtual ~IPlugin();
        virtual void appDbgSessionOpened(ASIO::IOStream* s);
        virtual void appDbgSessionClosed(ASIO::IOStream* s);
        // Adds lines to the "memstat" report.
        virtual void appDbgPrintMemStat(ASIO::IOStream* s, const Utils::EVector<Utils::EString>& args);
        // Its part of "selftest": false when it failed. Default: true.
        virtual bool appDbgSelfTest(ASIO::IOStream* s, const Utils::EVector<Utils::EString>& args);
        // Adds lines to "help".
        virtual void appDbgPrintHelp(ASIO::IOStream* s);
        // True when the plug-in has handled the command (before the built-in
        // commands, which a plug-in may thus replace).
        virtual bool appDbgRunCommand(ASIO::IOStream* s, const Utils::EString& command,
                                      const Utils::EVector<Utils::EString>& args) = 0;
    };

    class RepeatCMD;

    explicit AppDebug(int lineBufferSize);
    ~AppDebug() override;

    // Counts the session, starts reading, shows the prompt and tells the
    // plug-ins.
    void onConnected(ASIO::IOStream* s) override;
    // Uncounts the session, ends a repetition and tells the plug-ins.
    void onConnectionClosed(ASIO::IOStream* s) override;

    // One tick of the running repetition: runs its command again, unless
    // another line than a "repeat" one has been run since, which ends it.
    virtual void onRepeatCommand();

    // The plug-in list (any thread). Remove erases the first entry equal to
    // the plug-in; an unknown one is ignored.
    static void addPlugin(IPlugin* plugin);
    static void removePlugin(IPlugin* plugin);

    // Connected sessions in the process.
    static int32_t sessionsInUse() noexcept;

    // Replies on a session's stream, for plug-ins (loop thread of s).
    using CmdlProtocol::sendFormat;
    using CmdlProtocol::sendText;
    using CmdlProtocol::setAsyncCommand;
    static void sendText(ASIO::IOStream* s, const char* text);
    static void sendText(ASIO::IOStream* s, const std::string& text);
    // Moves a non-empty text out of the caller's string (left empty).
    static void sendString(ASIO::IOStream* s, std::string& text);
    static void sendFormat(ASIO::IOStream* s, const char* format, ...) VELMORA_PRINTF(2, 3);
    // Marks the running command of the session on s as answering later.
    static void setAsyncCommand(ASIO::IOStream* s);
    // See CmdlProtocol::completeAsyncCommand; any thread.
    static void completeAsyncCommand(ASIO::IOStream* s, const std::string& reply);

    // Where "mtrace ON" lets the C library trace allocations: a fixed file in
    // the given (log) directory. Sets MALLOC_TRACE, so call it at start-up,
    // before other threads run. Until it is called with a directory,
    // "mtrace ON" is refused.
    static void setTraceDirectory(const std::string& directory);
    static std::string traceFile();

protected:
    // Plug-ins first, then the built-in commands, then those of
    // CmdlProtocol.
    void runCommand(const Utils::EString& command, const Utils::EVector<Utils::EString>& args) override;
    // Runs the line and notes whether it was a "repeat" line, which keeps a
    // running repetition.
    void processLine(char* line, int length) override;
    void printHelp() override;

    virtual void printMemStat(const Utils::EVector<Utils::EString>& args);
    virtual void startRepeat(const Utils::EVector<Utils::EString>& args);
    virtual void stopRepeat(const Utils::EVector<Utils::EString>& args);
    virtual void selfTest(const Utils::EVector<Utils::EString>& args);

private:
    bool runPlugins(const Utils::EString& command, const Utils::EVector<Utils::EString>& args);
    void mallocTrace(const Utils::EVector<Utils::EString>& args);
    void runRepeated(RepeatCMD& repeat);
    void cancelRepeat();

    boost::shared_ptr<RepeatCMD> m_repeat;
    bool m_lastLineWasRepeat = false;
    bool m_counted = false; // this session is in the sessions counter
};

} // namespace Protocols
