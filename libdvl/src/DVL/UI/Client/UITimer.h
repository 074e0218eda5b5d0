#pragma once
// DVL::UI::UITimer: the timer of the client model's UI-thread objects. The
// UI thread keeps no timers: the wait runs on a steady deadline timer of the
// NetClient's network io object, and each expiry is posted back to the UI
// thread of the owning client (number 0: the main client, else the second
// client of that id), where onTick runs while the timer is active.
//
// A periodic timer is armed again on the network thread right after each
// expiry (now plus the interval); a single-shot timer is not. start, stop and
// setInterval are posted steps, so they take effect in the order the UI
// thread called them; a tick queued on the UI thread before a restart is
// still delivered, one queued before a stop is not.
//
// Thread: start, stop, setInterval, singleShot and onTick on the UI thread;
// the interval, the deadline timer and its waits on the network thread.
// Ownership: reference counted; holds its NetClient. Every posted step and
// every pending wait holds a reference to the timer, so a running periodic
// timer lives until it is stopped: owners stop it before they let it go.

#include "RefObj.h"

#include <boost/function.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace boost::system {
class error_code;
}

namespace DVL::UI {

class NetClient;

class UITimer : public RefObj
{
public:
    UITimer(NetClient* netClient, uint32_t clientNumber);
    ~UITimer() override;
    UITimer(const UITimer&) = delete;
    UITimer& operator=(const UITimer&) = delete;

    // Sets active and arms the timer for ms (0 arms nothing); a new start
    // replaces a pending wait.
    void start(uint32_t ms);
    // Clears active and disarms; ticks already queued are dropped.
    void stop();
    // The interval of the next re-arm of a periodic timer; an armed wait
    // keeps its expiry.
    void setInterval(uint32_t ms);

    // A one-shot call of fn after ms on the client's UI thread. The timer
    // lives only through its pending steps; the caller gets no handle.
    static void singleShot(NetClient* netClient, uint32_t clientNumber, uint32_t ms,
                           const boost::function<void()>& fn);

    // now plus ms, at most the clock's maximum.
    static std::chrono::steady_clock::time_point expiryAfter(std::chrono::steady_clock::time_point now,
                                                             uint32_t ms) noexcept;

    bool isSingleShot() const noexcept { return m_singleShot; }
    bool isActive() const noexcept { return m_active; }
    uint32_t clientNumber() const noexcept { return m_clientNumber; }
    // The interval armed on the network thread (0: nothing); readable from
    // the UI thread, where it lags the posted steps.
    uint32_t interval() const noexcept { return m_interval.load(std::memory_order_relaxed); }
    // Live timers of the process, for the memory report and tests.
    static uint32_t liveCount() noexcept { return s_live.load(); }

protected:
    // Main-client timer; singleShot as the subclass is.
    UITimer(NetClient& netClient, bool singleShot) : UITimer(&netClient, 0) { m_singleShot = singleShot; }

    // True asks a periodic timer to go on; false stops it.
    virtual bool onTick() = 0;
    NetClient& netClient() const noexcept { return *m_netClient; }

    bool m_singleShot = false; // set by a subclass in its constructor

private:
    struct Wait;
    void io_start(uint32_t ms);
    void io_setInterval(uint32_t ms) { m_interval.store(ms, std::memory_order_relaxed); }
    void io_arm();
    void io_onTimer(const boost::system::error_code& error, uint32_t generation);
    void ui_onTimer();
    // Whether the owning client is still there.
    bool clientAlive() const;
    RefObj::Ptr<UITimer> self();

    RefObj::Ptr<NetClient> m_netClient;
    std::unique_ptr<Wait> m_wait; // network thread
    const uint32_t m_clientNumber;
    std::atomic<uint32_t> m_interval{0}; // written on the network thread
    bool m_active = false;   // UI thread

    static std::atomic<uint32_t> s_live;
};

// A single-shot timer that calls owner.onRetry() on the UI thread when it
// fires, until detached (its owner may go while a tick is still queued).
template <class Owner>
class RetryTimer : public UITimer
{
public:
    RetryTimer(NetClient* netClient, uint32_t clientNumber, Owner& owner)
        : UITimer(netClient, clientNumber), m_owner(&owner)
    {
        m_singleShot = true;
    }
    void detach() noexcept { m_owner = nullptr; }

protected:
    bool onTick() override
    {
        if (m_owner)
            m_owner->onRetry();
        return false;
    }

private:
    Owner* m_owner;
};

} // namespace DVL::UI
