/*
 * Runs closures on the UI loop and lets other threads wait for them, either for one closure
 * through a pollable descriptor or for the backlog to shrink to a given size. Posting raises a
 * pending count, and a guard object lowers it when the closure ends, waking the waiter once its
 * mark is reached.
 */
#include "App/UIThread.h"

#include "ASIO/Post.h"
#include "ASIO/ThreadCheck.h"
#include "Log/Log.h"
#include "App/StopSignals.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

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

boost::asio::io_context* UIThread::loop() noexcept
{
    UIThread* ui = s_instance.load();
    return ui ? &ui->m_ioService : nullptr;
}

UIThread::Ran::Ran() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_fd < 0)
        LOG(Log::FLT, "UIThread : no descriptor to wait for a closure on: %s", std::strerror(errno));
}

UIThread::Ran::~Ran()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void UIThread::Ran::setRan() noexcept
{
    // The flag goes first, so a waiter woken by the descriptor already finds ran() true.
    m_ran.store(true);
    const uint64_t one = 1;
    if (m_fd >= 0 && ::write(m_fd, &one, sizeof one) < 0) {
        // Only a counter at its end fails, and that is readable already.
    }
}

std::shared_ptr<const UIThread::Ran> UIThread::postWatched(std::function<void()> closure)
{
    auto ran = std::make_shared<Ran>();
    post([ran, closure = std::move(closure)] {
        // The destructor marks the run even when the closure throws, and does so before post's own
        // guard lowers the pending count.
        struct Done
        {
            Ran& ran;
            ~Done() { ran.setRan(); }
        } done{*ran};
        closure();
    });
    return ran;
}

void UIThread::post(std::function<void()> closure)
{
    // Counted before queueing: the loop could otherwise finish the closure first and wrap the
    // unsigned count below zero.
    m_pending.fetch_add(1);
    ASIO::postTo(m_ioService, [this, closure = std::move(closure)] {
        struct Done
        {
            UIThread* ui;
            ~Done() { ui->onPostRun(); }
        } done{this};
        closure();
    });
}

void UIThread::armAt(RefObj::Ptr<ASIO::Timer>& timer, std::chrono::steady_clock::time_point due,
                     ASIO::Timer::Callback onDue)
{
    ASSERT_ON(loop());
    if (!timer) {
        UIThread* ui = instance();
        if (!ui)
            return;
        timer = makeRef<ASIO::Timer>(ui->m_ioService);
    }
    // Rounded up so the timer is not armed short of due: 1.2 ms left becomes 2, while a time
    // already past is raised to 1.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now()).count();
    timer->start(static_cast<uint32_t>(std::clamp<int64_t>(left, 1, UINT32_MAX)), std::move(onDue));
}

void UIThread::onPostRun() noexcept
{
    // fetch_sub returns the old count: 3 pending gives 2 left, which wakes a waiter whose mark is
    // 2 or more.
    const size_t left = m_pending.fetch_sub(1) - 1;
    // Both atomics are sequentially consistent: either the waiter sees the
    // lowered count before it sleeps, or this sees its mark and wakes it.
    const size_t mark = m_wakeMark.load();
    if (mark != kNobodyWaits && left <= mark) {
        // Taking the mutex keeps the notification from falling between the waiter's check and its
        // sleep.
        std::lock_guard<std::mutex> lock(m_waitMutex);
        m_drained.notify_all();
    }
}

bool UIThread::waitForPendingAtMost(size_t count, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(m_waitMutex);
    m_wakeMark.store(count);
    const bool reached = m_drained.wait_for(lock, limit, [&] { return m_pending.load() <= count; });
    m_wakeMark.store(kNobodyWaits);
    return reached;
}

void UIThread::onStart()
{
    ASSERT_ON(*this);
    // Normally inherited from main already; also covers a loop started
    // elsewhere (tests).
    blockStopSignals();
}
