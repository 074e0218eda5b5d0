/*
 * Keeps an event loop running for the lifetime of the object; the constructor returns only after
 * the loop has started.
 */
#include "support/LoopThread.h"

#include "ASIO/Post.h"

#include <boost/asio/io_context.hpp>

namespace support {

LoopThread::LoopThread(const char* name) : m_processor(name)
{
    m_processor.start();
    m_processor.waitStarted();
}

LoopThread::~LoopThread()
{
    m_processor.stop(true);
}

void LoopThread::post(std::function<void()> step)
{
    ASIO::postTo(io(), std::move(step));
}

} // namespace support
