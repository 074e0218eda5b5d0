/*
 * Runs text lines as commands, one at a time. A line passes from applyLine through processLine,
 * which turns exceptions into replies, and runLine, which splits it, to runCommand. While
 * m_asyncPending is set, applyLine only queues; completeAsyncCommand posts the reply to the
 * stream's loop, where resumeCommands clears the flag and works off the queue. m_quit ends it all:
 * no line runs and no prompt is sent once it is set.
 */
#include "Protocols/CmdlProtocol.h"

#include "ASIO/IOStream.h"
#include "ASIO/OutputQueue.h"
#include "ASIO/Post.h"
#include "Log/Log.h"
#include "Protocols/StreamLoop.h"
#include "Utils/CommandLine.h"
#include "Utils/StrBuffer.h"

#include <boost/asio/io_context.hpp>

#include <exception>
#include <memory>

namespace Protocols {

namespace {

// Lets a unique_ptr give up a buffer through release() instead of delete, also when the posted
// task ends without sending it.
struct BufferRelease
{
    void operator()(Utils::IBuffer* buffer) const { buffer->release(); }
};

} // namespace

CmdlProtocol::CmdlProtocol(int lineBufferSize) : TxtProtocol(lineBufferSize)
{
    m_words.reserve(16);
    m_args.reserve(16);
}

CmdlProtocol::~CmdlProtocol() = default;

void CmdlProtocol::onConnected(ASIO::IOStream* s)
{
    ASSERT_ON(s->getIOContext());
    TxtProtocol::onConnected(s);
    if (!m_prompt.empty())
        sendText(m_prompt);
}

void CmdlProtocol::onError(ASIO::IOStream* s, unsigned command, const ASIO::Error& error)
{
    ASSERT_ON(s->getIOContext());
    if (m_quit)
        return;
    IProtocol::onError(s, command, error);
}

bool CmdlProtocol::applyLine(char* line, uint32_t length)
{
    ASSERT_ON(streamLoop(this));
    // After "quit" the stream closes once "BYE!" is out: later lines of the
    // same read are not run, so that nothing follows the farewell.
    if (m_quit)
        return true;
    if (m_asyncPending) {
        // Copied, because the line's bytes are overwritten by later reads.
        m_queued.emplace_back(line, length);
        return true;
    }
    LOG(Log::DG2, "CmdlProtocol::applyLine('%s', %i)", line, static_cast<int>(length));
    processLine(line, static_cast<int>(length));
    // A command that went asynchronous gets its prompt from resumeCommands instead.
    if (!m_asyncPending && !m_quit && !m_prompt.empty())
        sendText(m_prompt);
    return true;
}

void CmdlProtocol::processLine(char* line, int length)
{
    try {
        runLine(line, length);
    } catch (const std::exception& e) {
        LOG(Log::FLT, "Command [%s] failed: %s", m_currentLine.c_str(), e.what());
        sendFormat("ERROR: %s\r\n", e.what());
    } catch (...) {
        LOG(Log::PNC, "Command [%s] failed: UNKNOWN", m_currentLine.c_str());
        sendText("ERROR: UNKNOWN\r\n");
    }
}

void CmdlProtocol::runLine(char* line, int length)
{
    // Kept before the split, which changes the line in place; the error logs need the text as it
    // came.
    m_currentLine.assign(line, static_cast<size_t>(length));
    Utils::splitCommandLine(line, m_words);
    if (m_words.empty())
        return;
    const Utils::EString& command = m_words[0];
    LOG(Log::DG2, "Run command '%.*s' +%i arguments ...", static_cast<int>(command.length()), command.data(),
        static_cast<int>(m_words.size() - 1));
    // For "get a b", m_words holds three slices and m_args the last two; both point into line.
    m_args.assign(m_words.begin() + 1, m_words.end());
    runCommand(command, m_args);
}

void CmdlProtocol::runCommand(const Utils::EString& command, const Utils::EVector<Utils::EString>&)
{
    if (command == "help") {
        sendText("Supported commands: \r\n");
        printHelp();
    } else if (command == "quit") {
        // Set before the send, so that onError already ignores the close that follows.
        m_quit = true;
        static const char bye[] = "BYE!\r\n";
        if (stream)
            stream->sendData(bye, sizeof bye - 1, ASIO::OutputQueue::CloseAfter);
    } else {
        sendFormat("ERROR: Unknown command '%.*s'. Try 'help'\r\n", static_cast<int>(command.length()),
                   command.data());
    }
}

void CmdlProtocol::printHelp()
{
    sendText("  help - show this message.\r\n");
    sendText("  quit - close connection.\r\n");
}

void CmdlProtocol::completeAsyncCommand(ASIO::IOStream* s, const std::string& reply)
{
    std::unique_ptr<Utils::IBuffer, BufferRelease> buffer;
    if (!reply.empty())
        buffer.reset(new Utils::StrBuffer(reply));
    boost::shared_ptr<ASIO::IOStream> keep = s->shared_from_this();
    ASIO::postTo(s->getIOContext(), [keep = std::move(keep), buffer = std::move(buffer)]() mutable {
        // Checked here and not by the caller, since the stream may close between the post and this
        // run.
        const uint32_t state = keep->getState();
        if (state != ASIO::IOStream::CONNECTED && state != ASIO::IOStream::FLUSHING)
            return; // the reply is released unsent
        // The reply goes out before resumeCommands, so it precedes the output of queued lines.
        // buffer.release() hands the pointer over, and the deleter no longer runs for it.
        if (buffer)
            keep->sendBuffer(buffer.release());
        // Looked up only now: the stream may carry another protocol, or none, by this time.
        if (auto* session = dynamic_cast<CmdlProtocol*>(keep->protocol))
            session->resumeCommands();
    });
}

void CmdlProtocol::resumeCommands()
{
    ASSERT_ON(streamLoop(this));
    // Cleared before the loop, so that a queued command can set it anew.
    m_asyncPending = false;
    while (!m_queued.empty() && !m_quit) {
        // Moved out first: the words point into this local string, which has to live until
        // processLine returns.
        std::string line = std::move(m_queued.front());
        m_queued.pop_front();
        processLine(line.data(), static_cast<int>(line.size()));
        // With A, B and C queued and B asynchronous, A and B run, C stays queued, and the prompt
        // waits for B's completion.
        if (m_asyncPending)
            return;
    }
    if (!m_quit && !m_prompt.empty())
        sendText(m_prompt);
}

} // namespace Protocols
