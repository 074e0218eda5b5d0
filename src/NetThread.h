#pragma once
// NetThread: the "NET" event loop, on which the session core and its
// transport run.
//
// Thread: constructed and destroyed on the main thread; the loop on its own
// thread, which blocks the stop signals.
// Ownership: one per process, on main's stack; published through instance()
// for its lifetime.

#include "ASIO/Processor.h"

class NetThread : public ASIO::Processor
{
public:
    NetThread();
    ~NetThread() override;

    // The one NET loop, or null outside its lifetime.
    static NetThread* instance() noexcept;

protected:
    void onStart() override;
};
