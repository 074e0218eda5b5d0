/*
 * Backs ASSERT_ON: the overloads tell whether the caller runs on the target's thread, and
 * offThread reports a failed check and ends the process.
 */
#include "ASIO/ThreadCheck.h"

#include "ASIO/Processor.h"

#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <cstdlib>

namespace ASIO {

bool onThreadOf(const Processor& processor) noexcept { return processor.isOwnThread(); }

bool onThreadOf(const EventLoop& loop) noexcept { return onThreadOf(loop.m_ioService); }

bool onThreadOf(boost::asio::io_context& ioService) noexcept
{
    return ioService.get_executor().running_in_this_thread();
}

namespace detail {

void offThread(const char* target, const char* function, const char* file, int line) noexcept
{
    std::fprintf(stderr, "%s:%d: %s called off the thread of %s\n", file, line, function, target);
    // abort need not flush stdio buffers, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

} // namespace detail

} // namespace ASIO
