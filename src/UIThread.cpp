#include "UIThread.h"

#include "ASIO/Post.h"
#include "Log/Log.h"
#include "StopSignals.h"

#include <atomic>

namespace {
std::atomic<UIThread*> s_instance{nullptr};
} // namespace

UIThread::UIThread() : Processor("UI")
{
    LOG(Log::MA1, "UIThread::UIThread()");
    s_instance = this;
}

UIThread::~UIThread()
{
    s_instance = nullptr;
    LOG(Log::MA1, "UIThread::~UIThread");
}

UIThread* UIThread::instance() noexcept
{
    return s_instance.load();
}

void UIThread::post(std::function<void()> closure)
{
    ASIO::detail::postClosure(m_ioService, std::move(closure));
}

void UIThread::onStart()
{
    // Normally inherited from main already; also covers a loop started
    // elsewhere (tests).
    blockStopSignals();
}
