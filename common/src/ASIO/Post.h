#pragma once
// ASIO::postTo: the one way work crosses threads. The step runs on the target
// loop's thread, in posting order with its other ready handlers, and the
// closure holds a counted reference to the object it touches, so that object
// lives until the step has run (or, when the loop ends first, until the step
// is destroyed unrun with the loop).
//
//   ASIO::postTo(ui, RefObj::Ptr<Chat>(chat), [](Chat& c) { c.ui_refresh(); });
//
// A closure that holds what it touches itself (a shared stream, a counted
// reference it took) is posted as it is:
//
//   ASIO::postTo(io, [self = shared_from_this()] { self->close(); });
//
// Thread: any.

#include "ASIO/EventLoop.h"
#include "RefObj.h"

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace ASIO {

namespace detail {
// Queues a closure on the io_context; defined beside Asio so that callers
// need not include it.
void postClosure(boost::asio::io_context& ioService, std::function<void()> closure);
} // namespace detail

// Runs step(*target) on the thread of ioService's loop.
template <class T, class Step>
void postTo(boost::asio::io_context& ioService, RefObj::Ptr<T> target, Step step)
{
    detail::postClosure(ioService, [target = std::move(target), step = std::move(step)]() mutable {
        step(*target);
    });
}

template <class T, class Step>
void postTo(EventLoop& loop, RefObj::Ptr<T> target, Step step)
{
    postTo(loop.m_ioService, std::move(target), std::move(step));
}

// Runs closure() on the thread of ioService's loop. A closure that can only
// be moved is kept in a shared holder; it is destroyed after it has run, or
// unrun with the loop, as any other.
template <class Closure>
void postTo(boost::asio::io_context& ioService, Closure closure)
{
    if constexpr (std::is_copy_constructible_v<Closure>)
        detail::postClosure(ioService, std::move(closure));
    else
        detail::postClosure(ioService, [held = std::make_shared<Closure>(std::move(closure))] { (*held)(); });
}

template <class Closure>
void postTo(EventLoop& loop, Closure closure)
{
    postTo(loop.m_ioService, std::move(closure));
}

} // namespace ASIO
