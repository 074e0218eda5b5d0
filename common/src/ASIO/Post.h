#pragma once
// ASIO::postTo: the one way work crosses threads. The step runs on the target
// loop's thread, in posting order with its other ready handlers, and the
// closure holds a counted reference to the object it touches, so that object
// lives until the step has run (or, when the loop ends first, until the step
// is destroyed unrun with the loop).
//
//   ASIO::postTo(ui, RefObj::Ptr<Chat>(chat), [](Chat& c) { c.ui_refresh(); });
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

} // namespace ASIO
