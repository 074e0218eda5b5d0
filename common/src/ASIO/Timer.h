#pragma once
// ASIO::Timer: calls a stored callback once after a delay or periodically,
// on the thread of the event loop it was built on.
//
// Restarting and stopping are safe at any moment, also from inside the
// callback: every start opens a numbered setup and a tick of an earlier setup
// is dropped; a stopped or finished timer keeps a callback that does nothing,
// so the user's closure (and what it holds) is released at once.
//
//   RefObj::Ptr<ASIO::Timer> t = makeRef<ASIO::Timer>(loop.m_ioService);
//   t->startPeriodic(1000, [this] { tick(); });
//   ...
//   t->stop();   // before releasing: a periodic timer keeps itself alive
//
// Thread: the loop thread for every operation; only the reference count may
// be touched elsewhere. To use a timer from another thread, post to its loop.
// Ownership: reference counted. Every armed wait holds a reference until its
// handler has run, so the timer outlives its pending waits; a periodic timer
// released without stop() ticks for good. Release timers before their loop.

#include "ASIO/Fwd.h"
#include "RefObj.h"

#include <boost/function.hpp>

#include <cstdint>
#include <memory>

namespace ASIO {

class Timer : public RefObj
{
public:
    using Callback = boost::function<void()>;

    explicit Timer(boost::asio::io_context& ioService);
    ~Timer() override;

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // One-shot: callback runs once, about delayMs from now. Replaces any
    // earlier setup, whose ticks are then dropped.
    void start(uint32_t delayMs, Callback callback);

    // Periodic: callback runs intervalMs from now, then intervalMs after each
    // call has returned (no catching up), until stop() or another setup.
    void startPeriodic(uint32_t intervalMs, Callback callback);

    // Ends the current setup: no callback of it runs any more. The callback
    // is released at once, or as soon as it returns when called from it.
    void stop();

    // Fire and forget: a timer that calls callback once after delayMs and is
    // then deleted. It cannot be stopped.
    static void startOnce(boost::asio::io_context& ioService, uint32_t delayMs, Callback callback);

private:
    void setup(uint32_t delayMs, uint32_t intervalMs, Callback callback);
    void arm(uint32_t delayMs);
    void onTick(uint32_t setupId);
    static void callCallback(const Callback& callback);

    struct Wait; // the steady timer
    Callback m_callback;
    std::unique_ptr<Wait> m_wait;
    uint32_t m_interval = 0;
    uint32_t m_setupId = 0;
    bool m_active = false;
};

} // namespace ASIO
