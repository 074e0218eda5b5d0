/*
 * Feeds a descriptor's bytes to an istream, one buffer at a time, waiting through the interpreter
 * before each read so that a stop can end the input.
 */
#include "Commands/CommandInput.h"

#include "Commands/FlowProcessor.h"
#include "Log/Log.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

CommandInput::CommandInput(int fd, const FlowProcessor& flow, bool closeFd)
    : m_fd(fd), m_flow(flow), m_closeFd(closeFd)
{
}

CommandInput::~CommandInput()
{
    if (m_closeFd)
        ::close(m_fd);
}

CommandInput::int_type CommandInput::underflow()
{
    ASSERT_ON(m_flow.mainThread());
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    ssize_t n = -1;
    while (n < 0) {
        // A refused wait gives end of input without setting m_ended; only a read that returns 0 or
        // fails makes the end permanent.
        if (m_ended || !m_flow.waitReadable(m_fd))
            return traits_type::eof();
        n = ::read(m_fd, m_buffer.data(), m_buffer.size());
        // Interrupted, or a descriptor someone made non-blocking that had
        // nothing after all: wait again.
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            break;
    }
    if (n <= 0) {
        if (n < 0)
            LOG(Log::FLT, "Reading commands failed: %s", std::strerror(errno));
        m_ended = true;
        return traits_type::eof();
    }
    // At least one byte is here, so gptr() may be read.
    setg(m_buffer.data(), m_buffer.data(), m_buffer.data() + n);
    return traits_type::to_int_type(*gptr());
}
