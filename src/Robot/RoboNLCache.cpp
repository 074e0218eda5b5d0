#include "Robot/RoboNLCache.h"

#include "DVL/UI/Client/NetClient.h"
#include "Events/Event.h"
#include "Log/Log.h"
#include "Utils/EString.h"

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
    // The clock is read before the base looks: an answer that is fresh for
    // the base (which then asks nothing and calls no hook) is fresh here
    // too, so a context never waits for an answer that does not come.
    const int64_t asked = now();
    DVL::UI::NLCEntry* entry = DVL::UI::ANLCache::lookup(Utils::EString(number), 0, 0, false);
    if (!entry) {
        LOG(Log::FLT, "RoboNLCache : number %s cannot be looked up", number.c_str());
        return;
    }
    if (entry->infoTime != 0 && asked - entry->infoTime <= kFreshMs) {
        postInfo(*entry, contextId);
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

void RoboNLCache::answerWaiting(const DVL::UI::NLCEntry& entry)
{
    auto found = m_waiting.find(&entry);
    if (found == m_waiting.end())
        return;
    // Taken out first: nothing posted below can touch the list.
    const std::vector<uint32_t> contexts = std::move(found->second);
    m_waiting.erase(found);
    for (uint32_t contextId : contexts)
        postInfo(entry, contextId);
}

void RoboNLCache::postInfo(const DVL::UI::NLCEntry& entry, uint32_t contextId)
{
    RefObj::Ptr<Event> event = makeRef<ChannelEvent>(EventType::PhoneNumberInfo, contextId);
    event->addHeader("Number", entry.number);
    event->addHeaderU64("UserID", entry.userId);
    event->addHeaderI64("CallPrice", entry.callPrice);
    event->addHeaderI64("MsgPrice", entry.msgPrice);
    event->addHeader("Country", entry.country);
    event->addHeader("Name", entry.name);
    Event::post(event);
}
