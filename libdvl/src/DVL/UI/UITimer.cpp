/*
 * Runs a timer across two threads: start and stop post their work to the network thread, and an
 * expiry posts a tick back to the UI thread. Both raise the generation, so a tick already under
 * way for an older arming is dropped.
 */
#include "DVL/UI/UITimer.h"

#include "ASIO/Timer.h"
#include "DVL/UI/NetClient.h"

namespace DVL::UI {

UITimer::UITimer(NetClient& netClient, bool singleShot)
    : m_netClient(&netClient), m_timer(new ASIO::Timer(netClient.io())), m_singleShot(singleShot)
{
    netClient.addRef();
}

UITimer::~UITimer() = default;

void UITimer::start(uint32_t ms)
{
    m_interval = ms;
    const uint32_t generation = ++m_generation;
    RefObj::Ptr<UITimer> self(this);
    // Pays for the reference that self takes over and the closure then holds.
    addRef();
    m_netClient->postIO([self, generation, ms] { self->io_arm(generation, ms); });
}

void UITimer::stop()
{
    ++m_generation;
    RefObj::Ptr<UITimer> self(this);
    addRef();
    m_netClient->postIO([self] { self->io_stop(); });
}

void UITimer::io_arm(uint32_t generation, uint32_t ms)
{
    RefObj::Ptr<UITimer> self(this);
    addRef();
    m_timer->start(ms, [self, generation] {
        NetClient& nc = *self->m_netClient;
        nc.uix_safePost2UI(0, [self, generation](NetClient&, uint32_t) { self->ui_tick(generation); });
    });
}

void UITimer::io_stop() { m_timer->stop(); }

void UITimer::ui_tick(uint32_t generation)
{
    if (generation != m_generation)
        return; // stopped or re-armed since
    const bool again = onTick();
    // onTick may itself have called start or stop; arming again here would override that.
    if (m_singleShot || !again || generation != m_generation)
        return;
    start(m_interval);
}

} // namespace DVL::UI
