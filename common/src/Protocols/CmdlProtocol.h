#pragma once
// Protocols::CmdlProtocol: a small interactive command interpreter on a text
// line protocol.
//
// Each line is split into words (quotes group, backslashes escape); the first
// word is run as a command (runCommand), the reply is "\r\n"-terminated text,
// and a prompt ("cmd> " unless changed) follows every line. Built in: "help"
// and "quit" ("BYE!", then the stream closes). A command may answer later:
// it calls setAsyncCommand() while it runs and, from any thread,
// completeAsyncCommand() with its reply; lines that arrive meanwhile wait in
// a queue and run, in order, once the reply is out. Exceptions of a command
// become an "ERROR: <text>" reply; the session goes on.
//
// Thread: the loop thread of its stream; completeAsyncCommand from any.
// Ownership: as Protocols::IProtocol (owned by its stream).

#include "Protocols/TxtProtocol.h"
#include "Utils/EString.h"
#include "Utils/EVector.h"

#include <deque>
#include <string>

namespace Protocols {

class CmdlProtocol : public TxtProtocol
{
public:
    explicit CmdlProtocol(int lineBufferSize);
    ~CmdlProtocol() override;

    // Attaches, starts reading and shows the prompt.
    void onConnected(ASIO::IOStream* s) override;
    // Silent once "quit" ran (the close after "BYE!" is expected).
    void onError(ASIO::IOStream* s, unsigned command, const ASIO::Error& error) override;

    // The running command will answer later: no prompt now, and further lines
    // wait until completeAsyncCommand.
    void setAsyncCommand() noexcept { m_asyncPending = true; }
    bool isAsyncPending() const noexcept { return m_asyncPending; }

    // Ends an asynchronous command of the session on stream s: sends reply
    // (unless empty) on the stream's loop, then runs the queued lines and
    // shows the prompt. A stream that is no longer connected gets nothing.
    // Any thread. Raises boost::bad_weak_ptr when s is not owned by a
    // boost::shared_ptr.
    static void completeAsyncCommand(ASIO::IOStream* s, const std::string& reply);

    // The end of an asynchronous command (loop thread): runs the queued
    // lines oldest first until one of them is asynchronous again, then
    // shows the prompt once.
    void resumeCommands();

    const std::string& prompt() const noexcept { return m_prompt; }

protected:
    // Queues the line while a command is pending; otherwise runs it and shows
    // the prompt. Always consumes the line.
    bool applyLine(char* line, uint32_t length) override;

    // Runs one command; the arguments are the words after the command word.
    // Default: "help", "quit", else an unknown-command reply.
    virtual void runCommand(const Utils::EString& command, const Utils::EVector<Utils::EString>& args);
    // Splits the NUL-terminated line in place and runs it; exceptions become
    // error replies.
    virtual void processLine(char* line, int length);
    // The help lines of the commands (after "Supported commands: ").
    virtual void printHelp();

    // The words of the line being run; they point into that line and are
    // only valid while it runs.
    const Utils::EVector<Utils::EString>& words() const noexcept { return m_words; }
    // Forgets the words of the last line (their bytes will be overwritten).
    void clearWords() noexcept { m_words.clear(); }

    std::string m_prompt = "cmd> ";

private:
    void runLine(char* line, int length);

    std::string m_currentLine;
    Utils::EVector<Utils::EString> m_words;
    Utils::EVector<Utils::EString> m_args;
    bool m_quit = false;
    std::deque<std::string> m_queued;
    bool m_asyncPending = false;
};

} // namespace Protocols
