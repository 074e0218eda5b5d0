#include "support/LoopThread.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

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
    boost::asio::post(io(), std::move(step));
}

} // namespace support
