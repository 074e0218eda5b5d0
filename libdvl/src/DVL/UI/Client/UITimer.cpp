#include "DVL/UI/Client/UITimer.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"

#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>

namespace DVL::UI {

std::atomic<uint32_t> UITimer::s_live{0};

struct UITimer::Wait
{
    explicit Wait(boost::asio::io_context& io) : timer(io) {}
    boost::asio::steady_timer timer;
    // The arming whose handler may tick: an expiry that completed before a
    // restart cancelled it carries an older number and is dropped.
    uint32_t generation = 0;
    bool pending = false;
};

namespace {

// The functional timer of singleShot: calls its function once.
class FUITimer : public UITimer
{
public:
    FUITimer(NetClient* netClient, uint32_t clientNumber, const boost::function<void()>& fn)
        : UITimer(netClient, clientNumber), m_fn(fn)
    {
        m_singleShot = true;
    }

protected:
    bool onTick() override
    {
        m_fn(); // an empty function throws bad_function_call, as documented
        return false;
    }

private:
    boost::function<void()> m_fn;
};

} // namespace

UITimer::UITimer(NetClient* netClient, uint32_t clientNumber)
    : m_netClient(netClient), m_wait(std::make_unique<Wait>(netClient->io())), m_clientNumber(clientNumber)
{
    netClient->addRef();
    s_live.fetch_add(1);
}

UITimer::~UITimer()
{
    // No wait can be pending (each holds a reference); cancel for safety.
    m_wait->timer.cancel();
    s_live.fetch_sub(1);
}

RefObj::Ptr<UITimer> UITimer::self()
{
    return retain(this);
}

std::chrono::steady_clock::time_point UITimer::expiryAfter(std::chrono::steady_clock::time_point now,
                                                          uint32_t ms) noexcept
{
    using Clock = std::chrono::steady_clock;
    const auto delay = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(ms));
    if (now > Clock::time_point::max() - delay)
        return Clock::time_point::max();
    return now + delay;
}

void UITimer::start(uint32_t ms)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    m_active = true;
    m_netClient->postIO([t = self(), ms] { t->io_start(ms); });
}

void UITimer::stop()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    m_active = false;
    m_netClient->postIO([t = self()] { t->io_start(0); });
}

void UITimer::setInterval(uint32_t ms)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    m_netClient->postIO([t = self(), ms] { t->io_setInterval(ms); });
}

void UITimer::singleShot(NetClient* netClient, uint32_t clientNumber, uint32_t ms, const boost::function<void()>& fn)
{
    RefObj::Ptr<UITimer> timer(new FUITimer(netClient, clientNumber, fn));
    timer->start(ms);
}

bool UITimer::clientAlive() const
{
    if (!m_netClient->client())
        return false;
    return m_clientNumber == 0 || m_netClient->isAlive(m_clientNumber);
}

void UITimer::io_start(uint32_t ms)
{
    ASSERT_ON(m_netClient->io());
    if (m_wait->pending)
        m_wait->timer.cancel(); // its handler runs aborted and does not tick
    m_wait->pending = false;
    ++m_wait->generation;
    if (!m_netClient->client())
        return;
    m_interval.store(ms, std::memory_order_relaxed);
    if (ms != 0)
        io_arm();
}

void UITimer::io_arm()
{
    ASSERT_ON(m_netClient->io());
    m_wait->timer.expires_at(expiryAfter(std::chrono::steady_clock::now(), interval()));
    m_wait->pending = true;
    m_wait->timer.async_wait([t = self(), generation = m_wait->generation](const boost::system::error_code& error) {
        t->io_onTimer(error, generation);
    });
}

void UITimer::io_onTimer(const boost::system::error_code& error, uint32_t generation)
{
    ASSERT_ON(m_netClient->io());
    if (generation != m_wait->generation)
        return; // replaced by a later start or stop
    m_wait->pending = false;
    if (error) {
        // A restart or stop cancels the wait: no tick, and nothing to report.
        if (error != boost::asio::error::operation_aborted)
            LOG(Log::WRN, "DVL::UI timer error: %s", error.message().c_str());
        return;
    }
    if (!m_netClient->client() || interval() == 0 || !clientAlive())
        return;
    m_netClient->postUI(m_clientNumber, [t = self()] { t->ui_onTimer(); });
    if (!m_singleShot)
        io_arm();
}

void UITimer::ui_onTimer()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    if (!m_active || !clientAlive())
        return;
    if (onTick())
        return;
    if (m_singleShot)
        m_active = false;
    else
        stop();
}

} // namespace DVL::UI
