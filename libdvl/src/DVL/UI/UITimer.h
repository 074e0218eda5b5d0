#pragma once
// DVL::UI::UITimer: a timer of the client model. The wait runs on the
// network thread; each expiry calls onTick on the UI thread while the
// bridge still has its UI client. A periodic timer is armed again with its
// current interval after each tick that returns true; a single-shot timer
// is not.
//
// Thread: start, stop and setInterval on the UI thread; onTick on the UI
// thread. Ownership: reference counted; holds its NetClient. Every pending
// wait and tick holds a reference to the timer.

#include "RefObj.h"

#include <cstdint>

namespace ASIO {
class Timer;
}

namespace DVL::UI {

class NetClient;

class UITimer : public RefObj
{
public:
    UITimer(NetClient& netClient, bool singleShot);
    ~UITimer() override;

    // Arms the timer; a new start replaces a pending one.
    void start(uint32_t ms);
    // The interval of the next arming; does not arm now.
    void setInterval(uint32_t ms) noexcept { m_interval = ms; }
    uint32_t interval() const noexcept { return m_interval; }
    void stop();
    bool isSingleShot() const noexcept { return m_singleShot; }

protected:
    // False ends a periodic timer.
    virtual bool onTick() = 0;
    NetClient& netClient() const noexcept { return *m_netClient; }

private:
    void io_arm(uint32_t generation, uint32_t ms);
    void io_stop();
    void ui_tick(uint32_t generation);

    RefObj::Ptr<NetClient> m_netClient;
    RefObj::Ptr<ASIO::Timer> m_timer; // touched on the network thread only
    const bool m_singleShot;
    uint32_t m_interval = 0;
    uint32_t m_generation = 0; // UI thread: a tick of an older arming is stale
};

} // namespace DVL::UI
