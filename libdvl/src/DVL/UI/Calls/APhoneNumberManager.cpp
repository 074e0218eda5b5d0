/*
 * Keeps a local copy of the account's numbers and porting entries, and sends the requests that
 * load or change them. Loading is driven by the bits in m_loadFlags: events set or clear bits and
 * then call startLoadIfDue, which alone decides whether a load goes out, so at most one is in
 * flight. Answers come back through onRequestDone or onRequestError, where the request id tells
 * the current load from other operations. A failed load makes its reload bits due again and starts
 * a timer that leads back to startLoadIfDue. The other operations bypass these bits and are sent
 * at once.
 */
#include "DVL/UI/Calls/APhoneNumberManager.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Calls/PNMRequests.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Client/UITimer.h"
#include "Log/Log.h"
#include "Utils/Time.h"

#include <algorithm>

namespace DVL::UI {

using PNMRetryTimer = RetryTimer<APhoneNumberManager>;

// The smart pointer takes over a reference, so the constructor adds one for it; netClient must not
// be null. The flags start with both reload bits set, so the first load needs only a connection
// and activation.
APhoneNumberManager::APhoneNumberManager(NetClient* netClient, uint32_t clientNumber)
    : m_netClient(netClient), m_clientNumber(clientNumber)
{
    netClient->addRef();
}

APhoneNumberManager::~APhoneNumberManager()
{
    // The timer is reference counted and was given this object, so it may outlive the manager.
    // Detaching it first cuts that tie. The cast holds because scheduleRetry stores no other timer
    // type.
    if (m_retryTimer) {
        static_cast<PNMRetryTimer*>(m_retryTimer.get())->detach();
        m_retryTimer->stop();
    }
}

void APhoneNumberManager::onClientReady()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    m_loadFlags |= CONNECTED;
    startLoadIfDue();
}

void APhoneNumberManager::requestForcedLoad()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    m_loadFlags |= FORCED_RELOAD;
    startLoadIfDue();
}

void APhoneNumberManager::forceReload()
{
    LOG(Log::EVT, "DVL::UI::PhoneNumberManager[%p] force reload", static_cast<void*>(this));
    requestForcedLoad();
}

// A request made while a load is in flight is not lost: its bit stays set, and onRequestDone
// starts another load for it.
void APhoneNumberManager::requestLoad()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    m_loadFlags |= RELOAD;
    startLoadIfDue();
}

// Switching off does not cancel a load in flight. Reload bits raised while inactive are kept and
// served once the manager is active again.
void APhoneNumberManager::setActive(bool active)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    LOG(Log::EVT, "DVL::UI PhoneNumberManager set active flag to: %s", active ? "ON" : "OFF");
    if (active)
        m_loadFlags |= ACTIVE;
    else
        m_loadFlags &= ~ACTIVE;
    startLoadIfDue();
}

// Starts a load if the client is connected, the manager active, at least one reload bit set and no
// load running. Otherwise it does nothing, so callers may call it after any flag change.
void APhoneNumberManager::startLoadIfDue()
{
    if ((m_loadFlags & (CONNECTED | ACTIVE)) != (CONNECTED | ACTIVE) || !(m_loadFlags & RELOADS) ||
        (m_loadFlags & LOAD_IN_FLIGHT))
        return;
    // The due bits move to m_inFlightBits, so requests arriving during the load can be told from
    // those it serves, and a failure can restore them. For example, flags 0x1D become 0x31 with
    // 0xC in flight, and the request carries flags 3.
    m_inFlightBits = m_loadFlags & RELOADS;
    m_loadFlags = (m_loadFlags & ~RELOADS) | LOAD_IN_FLIGHT;
    LOG(Log::DBG, "DVL::UI PhoneNumberManager start load request");
    const uint16_t flags = ((m_inFlightBits & FORCED_RELOAD) ? 1 : 0) | ((m_inFlightBits & RELOAD) ? 2 : 0);
    m_loadRequestId = (new PNMLoadRequest(*m_netClient, m_clientNumber, flags))->send();
    numbersChanged();
}

// Puts an interrupted load back to due, so that the next onClientReady repeats it: 0x31 with 0xC
// in flight becomes 0x1C. The lists already loaded are kept.
void APhoneNumberManager::onClientDisconnected()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    m_loadFlags &= ~CONNECTED;
    if (m_loadFlags & LOAD_IN_FLIGHT) {
        m_loadFlags = (m_loadFlags & ~LOAD_IN_FLIGHT) | m_inFlightBits;
        m_inFlightBits = 0;
    }
    if (m_loadRequestId != 0) {
        // With the id cleared, a late answer to the old request no longer counts as the current
        // load.
        m_loadRequestId = 0;
        numbersChanged();
    }
}

// Unassigns the persona's numbers in the local copy only, without a request, and reports the
// change once however many numbers it touched.
void APhoneNumberManager::onPersonaRemoved(uint64_t userId)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    bool changed = false;
    for (NumberInfo& number : m_numbers)
        if (number.userId == userId) {
            number.userId = 0;
            changed = true;
        }
    if (changed)
        numbersChanged();
}

uint32_t APhoneNumberManager::updateNumber(uint64_t numberId, uint64_t userId)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    return (new PNMNumberUpdateRequest(*m_netClient, m_clientNumber, numberId, userId))->send();
}

uint32_t APhoneNumberManager::addNumber(const std::string& number, const std::string& countryCode, bool assignToSelf)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    // User id 0 leaves the new number assigned to no persona, the same value onPersonaRemoved
    // writes.
    const uint64_t userId = assignToSelf ? m_netClient->myUID() : 0;
    return (new PNMAddNumberRequest(*m_netClient, m_clientNumber, number, countryCode, userId))->send();
}

uint32_t APhoneNumberManager::releaseNumber(uint64_t numberId)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    return (new PNMNumberReleaseRequest(*m_netClient, m_clientNumber, numberId))->send();
}

uint32_t APhoneNumberManager::restoreNumber(uint64_t numberId)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    return (new PNMNumberRestoreRequest(*m_netClient, m_clientNumber, numberId))->send();
}

// Unlike forceReload, this sends a request of its own and leaves the load bits alone.
uint32_t APhoneNumberManager::forceUpdate()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    return (new PNMForceUpdateRequest(*m_netClient, m_clientNumber))->send();
}

uint32_t APhoneNumberManager::createPortNumber(const PortInfo& info)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    return (new PNMCreatePortNumberRequest(*m_netClient, m_clientNumber, info))->send();
}

uint32_t APhoneNumberManager::cancelPortNumber(uint64_t portingId)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    return (new PNMCancelPortNumberRequest(*m_netClient, m_clientNumber, portingId))->send();
}

// A limit of 0 forbids adding and a negative one means no limit, which is also the initial value
// before a load. Otherwise only numbers with value102 of 2 and value49 of 1 count: with limit 2
// and three numbers, one of them matching, the result is true.
bool APhoneNumberManager::canAddNumber() const
{
    if (m_numberLimit == 0)
        return false;
    if (m_numberLimit < 0)
        return true;
    const auto counted = std::count_if(m_numbers.begin(), m_numbers.end(), [](const NumberInfo& n) {
        return n.value102 == 2 && n.value49 == 1;
    });
    return counted < m_numberLimit;
}

void APhoneNumberManager::onRequestDone(uint32_t requestId, FullInfo& info)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    // The answer to any request may carry lists, not just a load's. A list is replaced only when
    // its flag is set, and its contents are moved out of info, so the caller must not rely on them
    // afterwards.
    if (info.listFlags & HAS_NUMBERS) {
        m_numberLimit = info.numberLimit;
        m_textRecords = std::move(info.textRecords);
        m_numbers = std::move(info.numbers);
    }
    if (info.listFlags & HAS_PORTING)
        m_portingNumbers = std::move(info.portingNumbers);
    m_loadFlags |= LOADED;
    m_loadTime = Utils::msecSinceStart() / 1000;
    if (requestId == m_loadRequestId) {
        LOG(Log::DBG, "DVL::UI PhoneNumberManager load request completed, loaded %u numbers",
            static_cast<uint32_t>(m_numbers.size()));
        // The in-flight bit must be cleared before startLoadIfDue, which would otherwise refuse to
        // serve reloads requested in the meantime. Resetting m_failedLoads brings the next retry
        // back to the first delay.
        m_loadFlags &= ~LOAD_IN_FLIGHT;
        m_inFlightBits = 0;
        m_loadRequestId = 0;
        m_failedLoads = 0;
        startLoadIfDue();
    } else {
        LOG(Log::INF, "DVL::UI Phone Number Manager request id %u completed", requestId);
        onRequestCompleted(requestId);
    }
    numbersChanged();
}

void APhoneNumberManager::onRequestError(uint32_t requestId, const Error2& error)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    LOG(Log::FLT, "DVL::UI Phone Number Managmer request id %u failed: %u, %s", requestId, error.code,
        error.message.c_str());
    // Id 0 means that no load is running, so it must not match the cleared m_loadRequestId.
    if (requestId != 0 && requestId == m_loadRequestId) {
        // The reloads it served are due again; without this a failed load
        // would hold every later one back until the next disconnection.
        m_loadFlags = (m_loadFlags & ~LOAD_IN_FLIGHT) | m_inFlightBits;
        m_inFlightBits = 0;
        m_loadRequestId = 0;
        scheduleRetry();
    }
    onRequestFailed(requestId, error);
}

// Doubles the first delay once per earlier failure in a row and caps it. With the defaults the
// waits are 1000, 2000, 4000 up to 32000 msec; the seventh would be 64000 and becomes 60000.
// Stopping at the maximum also keeps the product from overflowing.
void APhoneNumberManager::scheduleRetry()
{
    uint64_t delay = m_retryFirstMs;
    for (uint32_t i = 0; i < m_failedLoads && delay < m_retryMaxMs; ++i)
        delay *= 2;
    delay = std::min<uint64_t>(delay, m_retryMaxMs);
    ++m_failedLoads;
    LOG(Log::WRN, "DVL::UI PhoneNumberManager load failed, retry in %lu msec", delay);
    if (!m_retryTimer)
        m_retryTimer.attach(new PNMRetryTimer(m_netClient.get(), m_clientNumber, *this));
    // Delays set to 0 still give a wait of 1 msec.
    m_retryTimer->start(static_cast<uint32_t>(std::max<uint64_t>(delay, 1)));
}

// The timer needs no cancelling on disconnection or when another load has started, because
// startLoadIfDue checks both.
void APhoneNumberManager::onRetry() { startLoadIfDue(); }

} // namespace DVL::UI
