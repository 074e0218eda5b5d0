#pragma once
// Thread checks: ASSERT_ON(target) opens an operation that must run on the
// thread of target, which is
// - a Processor: its own thread;
// - an io_context or an EventLoop: a thread inside its run (or poll); a
//   null io_context pointer (no loop set yet): any thread;
// - an OwnerThread: the thread that the mark was made on.
// A check that fails writes what was called where to standard error and
// aborts. The checks are compiled in builds with THREAD_CHECKS defined
// (Debug, sanitizer and test builds; see cmake/ProjectOptions.cmake) and
// are empty otherwise.
//
//   void NetClient::io_close(bool rendezvous)
//   {
//       ASSERT_ON(m_io);
//       ...
//
// Thread: any.

#include "ASIO/Fwd.h"

#include <thread>

namespace ASIO {

// The thread that made the mark, for objects that live on a thread that has
// no loop of their own to name (a UI client on its application's thread).
// A mark made with unclaimed() lets every thread pass.
class OwnerThread
{
public:
    OwnerThread() noexcept : m_id(std::this_thread::get_id()) {}
    static OwnerThread unclaimed() noexcept { return OwnerThread(std::thread::id()); }

    bool isOwnThread() const noexcept { return m_id == std::thread::id() || m_id == std::this_thread::get_id(); }

private:
    explicit OwnerThread(std::thread::id id) noexcept : m_id(id) {}

    std::thread::id m_id;
};

// The mark kept by objects of which there are many (messages, users,
// members): an OwnerThread where the checks are compiled, an empty value
// otherwise, so that a member declared [[no_unique_address]] costs nothing
// in a Release build.
#ifdef THREAD_CHECKS
using ThreadMark = OwnerThread;
#else
struct ThreadMark
{
    ThreadMark() noexcept = default;
    ThreadMark(const OwnerThread&) noexcept {}
    static ThreadMark unclaimed() noexcept { return {}; }
    bool isOwnThread() const noexcept { return true; }
};
inline bool onThreadOf(const ThreadMark&) noexcept { return true; }
#endif

bool onThreadOf(const Processor& processor) noexcept;
bool onThreadOf(const EventLoop& loop) noexcept;
bool onThreadOf(boost::asio::io_context& ioService) noexcept;
inline bool onThreadOf(const OwnerThread& mark) noexcept { return mark.isOwnThread(); }
// A loop that is not set yet: the caller's thread stands in.
inline bool onThreadOf(boost::asio::io_context* ioService) noexcept { return !ioService || onThreadOf(*ioService); }

namespace detail {
// Reports a failed check and aborts.
[[noreturn]] void offThread(const char* target, const char* function, const char* file, int line) noexcept;
} // namespace detail

} // namespace ASIO

#ifdef THREAD_CHECKS
#define ASSERT_ON(target) \
    (ASIO::onThreadOf(target) ? (void)0 : ASIO::detail::offThread(#target, __func__, __FILE__, __LINE__))
#else
#define ASSERT_ON(target) ((void)0)
#endif
