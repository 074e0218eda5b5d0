/*
 * Publishes the one network loop through an atomic pointer from construction to destruction and
 * builds debug-console connections on its io_context. The start hook and the factory both assert
 * that they run on the loop's own thread.
 */
#include "App/NetThread.h"

#include "ASIO/Connection.h"
#include "Log/Log.h"
#include "Protocols/AppDebug.h"
#include "App/StopSignals.h"

#include <atomic>

namespace {
std::atomic<NetThread*> s_instance{nullptr};
} // namespace

NetThread::NetThread() : Processor("NET")
{
    s_instance = this;
}

NetThread::~NetThread()
{
    s_instance = nullptr;
    LOG(Log::MA1, "NetThread::~NetThread()");
}

NetThread* NetThread::instance() noexcept
{
    return s_instance.load();
}

void NetThread::onStart()
{
    ASSERT_ON(*this);
    blockStopSignals();
}

ASIO::Connection* NetThread::createConnection()
{
    ASSERT_ON(*this);
    return new ASIO::Connection(m_ioService, new Protocols::AppDebug(4096), "Connection");
}
