/*
 * Turns a number text into a 64-bit key, finds or creates the entry for it in its group, and
 * decides whether a request must go out. A lookup without a fresh answer leaves its key in one of
 * the group's two pending maps. That map blocks a second request for the same key and remembers
 * what to send once the client is ready. Results and failures both pass through takeAnswered,
 * which removes the key, so a later lookup can ask again.
 */
#include "DVL/UI/Calls/ANLCache.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Calls/DVLNLRequest.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"
#include "Utils/Time.h"

namespace DVL::UI {

ANLCache::ANLCache(NetClient* netClient, uint32_t clientNumber)
    : m_netClient(netClient), m_clientNumber(clientNumber), m_clock(&Utils::coarseMsecSinceStart)
{
    // The smart pointer takes over a reference without adding one, so the reference it will
    // release is counted here by hand.
    netClient->addRef();
}

ANLCache::~ANLCache() = default;

// "+49 (30) 12" gives 493012, with bit 63 set on top when international. Leading zeros do not
// change the value, so "0123" and "123" share a key, yet they count towards the 18 digits. A text
// without digits gives the value 0. key is written only on success.
bool ANLCache::makeKey(const Utils::EString& number, bool international, uint64_t& key) noexcept
{
    uint64_t value = 0;
    int digits = 0;
    for (int32_t i = 0; i < number.length(); ++i) {
        // Unsigned arithmetic turns characters below '0', such as '+', into huge values, so the
        // one test against 9 skips them as well as letters.
        const unsigned digit = static_cast<unsigned char>(number.data()[i]) - '0';
        if (digit > 9)
            continue;
        if (++digits > kMaxDigits)
            return false;
        value = value * 10 + digit;
    }
    key = international ? value | kInternational : value;
    return true;
}

uint64_t ANLCache::numberKey(const Utils::EString& number, bool international) noexcept
{
    uint64_t key = 0;
    // 0 is also the regular key of a non-international text with no digits or only zeros, so it
    // does not prove that the number was too long.
    return makeKey(number, international, key) ? key : 0;
}

NLCEntry* ANLCache::lookup(const Utils::EString& number, uint64_t first, uint64_t second, bool pstn)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    return lookupEntry(getGroupCache(first, second), number, true, pstn);
}

NLCEntry* ANLCache::lookupAsTyped(Utils::EString& number, uint64_t first, uint64_t second, bool pstn)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    // This changes the caller's string. It has to come before the test for "+", or " +49" would be
    // keyed as not international.
    number.trimLeft();
    const bool international = number.length() > 0 && number.data()[0] == '+';
    return lookupEntry(getGroupCache(first, second), number, international, pstn);
}

ANLCache::GroupCache& ANLCache::getGroupCache(uint64_t first, uint64_t second)
{
    for (GroupCache& group : m_groups)
        if (group.groupKey.first == first && group.groupKey.second == second)
            return group;
    LOG(Log::DBG, "DVL::UI Create number lookup group cache %lu : %lu", first, second);
    GroupCache& group = m_groups.emplace_back();
    group.groupKey = {first, second};
    return group;
}

NLCEntry* ANLCache::lookupEntry(GroupCache& group, const Utils::EString& number, bool international, bool pstn)
{
    uint64_t key = 0;
    if (!makeKey(number, international, key)) {
        LOG(Log::WRN, "DVL::UI number [%.*s] too long for lookup", number.length(), number.data());
        return nullptr;
    }
    RefObj::Ptr<NLCEntry>& slot = group.entries[key];
    if (!slot) {
        LOG(Log::DBG, "DVL::UI:: create NLCEntry for number [%.*s]", number.length(), number.data());
        slot.attach(createEntry(number));
    }
    NLCEntry* entry = slot.get();
    // Time 0 stands for no answer. With an answer at 1000, a lookup at 600999 still uses it
    // (599999 < 600000) and one at 601000 asks again.
    const int64_t answered = pstn ? entry->pstnInfoTime : entry->infoTime;
    if (answered != 0 && m_clock() - answered < kAnswerLifetimeMs)
        return entry;
    auto& pending = pstn ? group.pendingPSTN : group.pending;
    if (!pending.try_emplace(key, slot).second)
        return entry;
    if (m_ready)
        sendRequest(group, key, pstn);
    return entry;
}

NLCEntry* ANLCache::createEntry(const Utils::EString&) { return new NLCEntry(); }

void ANLCache::sendRequest(const GroupCache& group, uint64_t key, bool pstn)
{
    (new DVLNLRequest(m_netClient.get(), m_clientNumber, group, key, pstn))->send();
}

void ANLCache::onClientReady()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    m_ready = true;
    // This also repeats requests that were sent before a disconnect and are still unanswered,
    // because onClientDisconnected leaves the pending maps alone.
    for (const GroupCache& group : m_groups) {
        for (const auto& [key, entry] : group.pending)
            sendRequest(group, key, false);
        for (const auto& [key, entry] : group.pendingPSTN)
            sendRequest(group, key, true);
    }
}

void ANLCache::onClientDisconnected()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    m_ready = false;
}

void ANLCache::reset()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    LOG(Log::INF, "DVL::UI reset NL cache");
    for (GroupCache& group : m_groups)
        for (auto& [key, entry] : group.entries) {
            // lookupEntry reads 0 as unanswered. The entries themselves stay, so pointers handed
            // out by lookup remain valid.
            entry->infoTime = 0;
            entry->pstnInfoTime = 0;
        }
}

NLCEntry* ANLCache::takeAnswered(const GroupKey& groupKey, uint64_t key, bool pstn)
{
    GroupCache& group = getGroupCache(groupKey.first, groupKey.second);
    auto& pending = pstn ? group.pendingPSTN : group.pending;
    // A key that is not pending is only logged. The answer is still used if the entry exists, for
    // example when a repeated request is answered twice.
    if (pending.erase(key) == 0) {
        if (pstn)
            LOG(Log::PNC, "DVL::UI pending PSTN NLCentry %lu not found", key);
        else
            LOG(Log::PNC, "DVL::UI pending NLCentry %lu not found", key);
    }
    auto found = group.entries.find(key);
    if (found == group.entries.end()) {
        LOG(Log::PNC, "DVL::UI NLCentry %lu not found for info", key);
        return nullptr;
    }
    return found->second.get();
}

void ANLCache::onLookupResult(const GroupKey& group, uint64_t key, bool pstn, const NLAnswer& answer)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    NLCEntry* entry = takeAnswered(group, key, pstn);
    if (!entry)
        return;
    const int64_t now = m_clock();
    if (pstn ? entry->updatePSTN(answer, now) : entry->update(answer, now)) {
        LOG(Log::EVT, "DVL::UI NLEntry %lu updated", key);
        onEntryUpdate(entry);
    } else {
        LOG(Log::EVT, "DVL::UI NLEntry %lu unchanged", key);
        onEntryUnchanged(entry);
    }
}

void ANLCache::onLookupFailed(const GroupKey& group, uint64_t key, bool pstn)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    NLCEntry* entry = takeAnswered(group, key, pstn);
    if (!entry)
        return;
    // Not an answer: the entry keeps its last one and the next lookup asks
    // again.
    LOG(Log::FLT, "DVL::UI NLEntry %lu lookup failed", key);
    onEntryFailed(entry, pstn);
}

} // namespace DVL::UI
