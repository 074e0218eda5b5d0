#pragma once
// UIThread: the "UI" event loop. Every command effect, every event, both
// local servers and the client model run on it.
//
// Thread: constructed and destroyed on the main thread; the loop on its own
// thread, which blocks the stop signals.
// Ownership: one per process, on main's stack; published through instance()
// for its lifetime.

#include "ASIO/Processor.h"

#include <functional>

class UIThread : public ASIO::Processor
{
public:
    UIThread();
    ~UIThread() override;

    // The one UI loop, or null outside its lifetime.
    static UIThread* instance() noexcept;

    // Queues a closure on the UI loop; it runs after everything posted
    // before it. Thread: any.
    void post(std::function<void()> closure);

protected:
    void onStart() override;
};
