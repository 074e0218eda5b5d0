#pragma once
// NetThread: the "NET" event loop, on which the session core and its
// transport run. It is also a connection factory for debug-console sessions
// on its loop (no acceptor of the program uses it so far).
//
// Thread: constructed and destroyed on the main thread; the loop on its own
// thread, which blocks the stop signals; createConnection on that loop (by
// an acceptor there).
// Ownership: one per process, on main's stack; published through instance()
// for its lifetime.

#include "ASIO/IConnectionFactory.h"
#include "ASIO/Processor.h"

class NetThread : public ASIO::Processor, public ASIO::IConnectionFactory
{
public:
    NetThread();
    ~NetThread() override;

    // The one NET loop, or null outside its lifetime.
    static NetThread* instance() noexcept;

    // A connection named "Connection" on the NET loop carrying a debug
    // console session with a 4096-byte line buffer.
    ASIO::Connection* createConnection() override;

protected:
    void onStart() override;
};
