/*
 * Publishes the NET loop through an atomic pointer from construction to destruction, and blocks
 * the stop signals when the loop starts.
 */
#include "NetThread.h"

#include "Log/Log.h"
#include "StopSignals.h"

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
    blockStopSignals();
}
