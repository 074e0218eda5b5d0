#include "Robot/RoboNLCache.h"

#include "DVL/UI/Client/NetClient.h"
#include "Events/AnswerLedger.h"
#include "Events/Event.h"
#include "Log/Log.h"
#include "Utils/EString.h"
#include "Utils/functions.h"

#include <algorithm>
#include <cctype>

std::atomic<uint32_t> RoboNLCache::s_answerTimeoutMs{RoboNLCache::kDefaultAnswerTimeoutMs};

namespace {

std::string timeoutReason(uint32_t ms)
{
    return "the service did not answer within " + Utils::waitText(ms);
}

} // namespace

RoboNLCache::RoboNLCache(DVL::UI::NetClient& netClient, boost::asio::io_context* loop)
    : DVL::UI::ANLCache(&netClient, 0), m_thread(netClient.uiThread(0)), m_timeoutMs(s_answerTimeoutMs.load()),
      m_timeoutReason(timeoutReason(m_timeoutMs))
{
    if (loop)
        m_expiry = makeRef<ASIO::Timer>(*loop);
    LOG(Log::MA1, "RoboNLCache[%p]::RoboNLCache()", static_cast<void*>(this));
}

RoboNLCache::~RoboNLCache()
{
    // Waiting contexts go without an answer.
    if (m_expiry)
        m_expiry->stop();
    LOG(Log::MA1, "RoboNLCache[%p]::~RoboNLCache()", static_cast<void*>(this));
}

void RoboNLCache::lookup(const std::string& number, uint32_t contextId)
{
    ASSERT_ON(m_thread);
    // A text without digits would be asked about as the number 0.
    const auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    if (std::none_of(number.begin(), number.end(), isDigit)) {
        LOG(Log::FLT, "RoboNLCache : number [%s] has no digit", number.c_str());
        postFailed(contextId, "the number has no digit");
        return;
    }
    // The clock is read before the base looks: an answer that is fresh for
    // the base (which then asks nothing and calls no hook) is fresh here
    // too, so a context never waits for an answer that does not come.
    const int64_t asked = now();
    DVL::UI::NLCEntry* entry = DVL::UI::ANLCache::lookup(Utils::EString(number), 0, 0, false);
    if (!entry) {
        // The base refuses only a number longer than its keys hold.
        static_assert(kMaxDigits == 18, "the reason names the most digits");
        LOG(Log::FLT, "RoboNLCache : number %s cannot be looked up", number.c_str());
        postFailed(contextId, "the number has more than 18 digits");
        return;
    }
    if (entry->infoTime != 0 && asked - entry->infoTime <= kFreshMs) {
        postInfo(contextId, *entry);
        return;
    }
    LOG(Log::DBG, "RoboNLCache searching for entry %p : number=%s, uid=%lu", static_cast<void*>(entry),
        number.c_str(), entry->userId);
    const uint64_t serial = ++m_serial;
    m_waiting[entry].push_back({contextId, serial, AnswerLedger::running()});
    if (m_expiry) {
        m_deadlines.push_back({asked + m_timeoutMs, entry, serial, number});
        armExpiry();
    }
}

std::vector<uint32_t> RoboNLCache::waiting(const DVL::UI::NLCEntry* entry) const
{
    ASSERT_ON(m_thread);
    auto found = m_waiting.find(entry);
    return found == m_waiting.end() ? std::vector<uint32_t>{} : contextsOf(found->second);
}

std::vector<uint32_t> RoboNLCache::contextsOf(const std::vector<Waiter>& waiters)
{
    std::vector<uint32_t> contexts;
    contexts.reserve(waiters.size());
    for (const Waiter& waiter : waiters)
        contexts.push_back(waiter.contextId);
    return contexts;
}

void RoboNLCache::armExpiry()
{
    if (m_armed || m_deadlines.empty())
        return;
    m_armed = true;
    // At least 1 ms: the cache's clock is coarse, and may not have reached
    // a deadline the timer has.
    const int64_t left = std::max<int64_t>(m_deadlines.front().at - now(), 1);
    m_expiry->start(static_cast<uint32_t>(left), [this] {
        m_armed = false;
        expire();
    });
}

void RoboNLCache::expire()
{
    ASSERT_ON(m_thread);
    const int64_t time = now();
    // A deadline whose wait was answered meanwhile finds no waiter.
    std::vector<Waiter> expired;
    while (!m_deadlines.empty() && m_deadlines.front().at <= time) {
        const Deadline deadline = std::move(m_deadlines.front());
        m_deadlines.pop_front();
        auto found = m_waiting.find(deadline.entry);
        if (found == m_waiting.end())
            continue;
        std::vector<Waiter>& waiters = found->second;
        auto waiter = std::find_if(waiters.begin(), waiters.end(),
                                   [&](const Waiter& w) { return w.serial == deadline.serial; });
        if (waiter == waiters.end())
            continue;
        LOG(Log::FLT, "RoboNLCache : number %s, context %u: %s", deadline.number.c_str(), waiter->contextId,
            m_timeoutReason.c_str());
        expired.push_back(*waiter);
        waiters.erase(waiter);
        if (waiters.empty())
            m_waiting.erase(found);
    }
    for (const Waiter& waiter : expired)
        postInfo(waiter.contextId, DVL::UI::NLAnswer{}, m_timeoutReason.c_str(), waiter.answerTo);
    armExpiry();
}

void RoboNLCache::onEntryUpdate(DVL::UI::NLCEntry* entry)
{
    ASSERT_ON(m_thread);
    LOG(Log::DBG, "RoboNLCache::onEntryUpdate entry %p : number=%s, uid=%lu", static_cast<void*>(entry),
        entry->number.c_str(), entry->userId);
    answerWaiting(*entry);
}

void RoboNLCache::onEntryUnchanged(DVL::UI::NLCEntry* entry)
{
    ASSERT_ON(m_thread);
    answerWaiting(*entry);
}

void RoboNLCache::onEntryFailed(DVL::UI::NLCEntry* entry, bool pstn)
{
    ASSERT_ON(m_thread);
    // Only ordinary lookups have waiting contexts.
    if (pstn)
        return;
    // The entry keeps its last answer, which is stale (else nothing would
    // have been asked): the contexts get the answer without values.
    for (const Waiter& waiter : takeWaiting(*entry))
        postInfo(waiter.contextId, DVL::UI::NLAnswer{}, nullptr, waiter.answerTo);
}

void RoboNLCache::answerWaiting(const DVL::UI::NLCEntry& entry)
{
    for (const Waiter& waiter : takeWaiting(entry))
        postInfo(waiter.contextId, entry, waiter.answerTo);
}

std::vector<RoboNLCache::Waiter> RoboNLCache::takeWaiting(const DVL::UI::NLCEntry& entry)
{
    auto found = m_waiting.find(&entry);
    if (found == m_waiting.end())
        return {};
    // Taken out before anything is posted: nothing posted can touch the list.
    std::vector<Waiter> waiters = std::move(found->second);
    m_waiting.erase(found);
    return waiters;
}

void RoboNLCache::postFailed(uint32_t contextId, const char* error)
{
    postInfo(contextId, DVL::UI::NLAnswer{}, error);
}

void RoboNLCache::postInfo(uint32_t contextId, const DVL::UI::NLCEntry& entry, uint64_t answerTo)
{
    postInfo(contextId, {entry.userId, entry.callPrice, entry.msgPrice, entry.number, entry.country, entry.name},
             nullptr, answerTo);
}

void RoboNLCache::postInfo(uint32_t contextId, const DVL::UI::NLAnswer& values, const char* error, uint64_t answerTo)
{
    RefObj::Ptr<Event> event = makeRef<ChannelEvent>(EventType::PhoneNumberInfo, contextId);
    event->setAnswerTo(answerTo);
    event->addHeader("Number", values.number);
    event->addHeaderU64("UserID", values.userId);
    event->addHeaderI64("CallPrice", values.callPrice);
    event->addHeaderI64("MsgPrice", values.msgPrice);
    event->addHeader("Country", values.country);
    event->addHeader("Name", values.name);
    if (error)
        event->addHeader("Error", error);
    Event::post(event);
}
