#pragma once
// DVL::UI::ANLCache: the number-lookup cache of one client object. For each
// number (and group key and kind of lookup: ordinary or PSTN) it asks the
// service once, keeps the answer for ten minutes and reports every changed
// answer through onEntryUpdate. Lookups made while the client is not ready
// wait and go out when it becomes ready.
//
// Numbers are keyed by the value of their digits with bit 63 marking an
// international number, so a number may have at most 18 digits: a longer
// one would wrap or collide with the mark and alias another number's entry.
// lookup refuses such a number (null, logged).
//
// A failed lookup (an error answer of the service) is not kept as an
// answer: the entry keeps what it had, the next lookup asks again, and
// onEntryFailed tells the application.
//
// Thread: UI (ASSERT_ON at the entry points), except where said.
// Ownership: reference counted; the client object (AClient or AClient2)
// holds it. It holds its NetClient and every entry it made.

#include "DVL/UI/Calls/NLCEntry.h"
#include "RefObj.h"
#include "Utils/EString.h"

#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

namespace DVL::UI {

class NetClient;

class ANLCache : public RefObj
{
public:
    // Milliseconds since process start; Utils::coarseMsecSinceStart by
    // default (every hit reads it, and the ten minutes need no finer clock).
    using Clock = std::function<int64_t()>;

    // The group key of a lookup, as the caller gives it.
    struct GroupKey
    {
        uint64_t first = 0;
        uint64_t second = 0;
        bool operator==(const GroupKey&) const = default;
    };

    struct GroupCache
    {
        GroupKey groupKey;
        // Hashed: a hit is the common case and entries are never walked in
        // order. The pending maps are sent in ascending key order.
        std::unordered_map<uint64_t, RefObj::Ptr<NLCEntry>> entries;
        std::map<uint64_t, RefObj::Ptr<NLCEntry>> pending;
        std::map<uint64_t, RefObj::Ptr<NLCEntry>> pendingPSTN;
    };

    static constexpr int64_t kAnswerLifetimeMs = 600000;
    // The most digits a number key holds without colliding with bit 63.
    static constexpr int kMaxDigits = 18;
    static constexpr uint64_t kInternational = uint64_t(1) << 63;

    ANLCache(NetClient* netClient, uint32_t clientNumber);
    ~ANLCache() override;
    ANLCache(const ANLCache&) = delete;
    ANLCache& operator=(const ANLCache&) = delete;

    // The entry of the number (taken as international) in the group cache
    // of (first, second), created when new; asks the service unless a
    // fresh answer of that kind is held or one is already asked for. An
    // entry answered within the last ten minutes holds its answer already
    // and no hook call follows; otherwise the answer comes through
    // onEntryUpdate. Null only for a number of more than 18 digits.
    NLCEntry* lookup(const Utils::EString& number, uint64_t first, uint64_t second, bool pstn);
    // As lookup, after dropping leading blanks from number; international
    // only when the rest begins with "+".
    NLCEntry* lookupAsTyped(Utils::EString& number, uint64_t first, uint64_t second, bool pstn);

    void onClientReady();
    void onClientDisconnected();
    // Every held answer becomes stale (user event 106).
    virtual void reset();

    // An answer or a failure of one request, on the UI thread.
    void onLookupResult(const GroupKey& group, uint64_t numberKey, bool pstn, const NLAnswer& answer);
    void onLookupFailed(const GroupKey& group, uint64_t numberKey, bool pstn);

    GroupCache& getGroupCache(uint64_t first, uint64_t second);
    NLCEntry* lookupEntry(GroupCache& group, const Utils::EString& number, bool international, bool pstn);

    // The key of a number text: its digits' value (other characters
    // skipped), bit 63 when international; false for a number of more than
    // kMaxDigits digits.
    static bool makeKey(const Utils::EString& number, bool international, uint64_t& key) noexcept;
    // makeKey's key, 0 for a number too long.
    static uint64_t numberKey(const Utils::EString& number, bool international) noexcept;

    void setClock(Clock clock) { m_clock = std::move(clock); }
    // The cache's clock now (ms since process start, or the injected one).
    int64_t now() const { return m_clock(); }
    bool isReady() const noexcept { return m_ready; }
    uint32_t clientNumber() const noexcept { return m_clientNumber; }
    const std::vector<GroupCache>& groups() const noexcept { return m_groups; }

protected:
    virtual NLCEntry* createEntry(const Utils::EString& number);
    virtual void onEntryUpdate(NLCEntry* entry) {}
    // An answer arrived that changed nothing (a stale entry asked again):
    // whoever waits for the entry's answer has it now.
    virtual void onEntryUnchanged(NLCEntry* entry) {}
    // The service failed the lookup of the entry's number (of that kind).
    virtual void onEntryFailed(NLCEntry* entry, bool pstn) {}

private:
    void sendRequest(const GroupCache& group, uint64_t key, bool pstn);
    // Takes the key out of the kind's pending map (logged when absent) and
    // returns the entry of the key, or null (logged).
    NLCEntry* takeAnswered(const GroupKey& group, uint64_t key, bool pstn);

    RefObj::Ptr<NetClient> m_netClient;
    const uint32_t m_clientNumber;
    bool m_ready = false;
    // Few, found by a linear search, never removed. A reference to one is
    // good until the next group is created.
    std::vector<GroupCache> m_groups;
    Clock m_clock;
};

} // namespace DVL::UI
