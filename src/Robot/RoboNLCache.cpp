#include "Robot/RoboNLCache.h"

#include "DVL/UI/Client/NetClient.h"
#include "Events/Event.h"
#include "Log/Log.h"
#include "Utils/EString.h"

#include <algorithm>
#include <cctype>

RoboNLCache::RoboNLCache(DVL::UI::NetClient& netClient)
    : DVL::UI::ANLCache(&netClient, 0), m_thread(netClient.uiThread(0))
{
    LOG(Log::MA1, "RoboNLCache[%p]::RoboNLCache()", static_cast<void*>(this));
}

RoboNLCache::~RoboNLCache()
{
    // Waiting contexts go without an answer.
    LOG(Log::MA1, "RoboNLCache[%p]::~RoboNLCache()", static_cast<void*>(this));
}

void RoboNLCache::lookup(const std::string& number, uint32_t contextId)
{
    ASSERT_ON(m_thread);
    // A text without digits would be asked about as the number 0.
    const auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    if (std::none_of(number.begin(), number.end(), isDigit)) {
        LOG(Log::FLT, "RoboNLCache : number [%s] has no digit", number.c_str());
        postInfo(contextId, {}, "the number has no digit");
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
        postInfo(contextId, {}, "the number has more than 18 digits");
        return;
    }
    if (entry->infoTime != 0 && asked - entry->infoTime <= kFreshMs) {
        postInfo(contextId, *entry);
        return;
    }
    LOG(Log::DBG, "RoboNLCache searching for entry %p : number=%s, uid=%lu", static_cast<void*>(entry),
        number.c_str(), entry->userId);
    m_waiting[entry].push_back(contextId);
}

std::vector<uint32_t> RoboNLCache::waiting(const DVL::UI::NLCEntry* entry) const
{
    ASSERT_ON(m_thread);
    auto found = m_waiting.find(entry);
    return found == m_waiting.end() ? std::vector<uint32_t>{} : found->second;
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
    for (uint32_t contextId : takeWaiting(*entry))
        postInfo(contextId, DVL::UI::NLAnswer{});
}

void RoboNLCache::answerWaiting(const DVL::UI::NLCEntry& entry)
{
    for (uint32_t contextId : takeWaiting(entry))
        postInfo(contextId, entry);
}

std::vector<uint32_t> RoboNLCache::takeWaiting(const DVL::UI::NLCEntry& entry)
{
    auto found = m_waiting.find(&entry);
    if (found == m_waiting.end())
        return {};
    // Taken out before anything is posted: nothing posted can touch the list.
    std::vector<uint32_t> contexts = std::move(found->second);
    m_waiting.erase(found);
    return contexts;
}

void RoboNLCache::postInfo(uint32_t contextId, const DVL::UI::NLCEntry& entry)
{
    postInfo(contextId, {entry.userId, entry.callPrice, entry.msgPrice, entry.number, entry.country, entry.name});
}

void RoboNLCache::postInfo(uint32_t contextId, const DVL::UI::NLAnswer& values, const char* error)
{
    RefObj::Ptr<Event> event = makeRef<ChannelEvent>(EventType::PhoneNumberInfo, contextId);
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
