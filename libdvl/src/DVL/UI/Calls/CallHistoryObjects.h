#pragma once
// The records of the call history: the key of a group (peer and kind), one
// call record as the service sends it (CallPeerInfo), and the item and
// group objects built from it. Items in a group and groups in the history
// are kept newest first by timestamp; two with one timestamp are refused.
//
// Thread: UI (records are read on the network thread). Ownership: items
// and groups are reference counted; a group holds its items, the history
// its groups.

#include "RefObj.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ZWT {
class KVReader;
}

namespace DVL::UI {

struct CHRecentKey
{
    uint64_t peer = 0;
    bool flag = false; // the kind: true when the record's key 121 holds 2
    friend bool operator==(const CHRecentKey&, const CHRecentKey&) = default;
    friend bool operator<(const CHRecentKey& a, const CHRecentKey& b)
    {
        return a.peer != b.peer ? a.peer < b.peer : a.flag < b.flag;
    }
};

// One call record (a 118 group of an answer, or a pushed record).
struct CallPeerInfo
{
    CHRecentKey key;
    std::string number;
    uint64_t peerUserId = 0;
    std::string name;
    std::string text98, text99, text91, text97;
    uint64_t timestamp = 0;
    uint64_t timeValue = 0;
    uint32_t value122 = 0;
    uint32_t value124 = 0;
    uint32_t value125 = 0;
    uint32_t flags = 0;
    int64_t value142 = 0;

    static constexpr uint32_t ALERT = 0x8;

    // Reads one record: the reader stands on its group entry, or (pushed)
    // at the first entry of the record. Unknown keys are logged and
    // skipped; a wrong entry type raises. The reader ends past the record.
    void read(ZWT::KVReader& reader, bool pushed);
};

class ACallHistoryObject : public RefObj
{
public:
    explicit ACallHistoryObject(const CallPeerInfo& info);
    virtual uint32_t itemCount() const { return 0; }

    bool hasAlert() const noexcept { return (flags & CallPeerInfo::ALERT) != 0; }
    // Every field but the timestamp from a newer record.
    void takeSummary(const CallPeerInfo& info);

    CHRecentKey key;
    std::string number;
    uint64_t peerUserId;
    std::string name;
    std::string text98, text99, text91, text97;
    uint64_t timestamp;
    uint64_t timeValue;
    uint32_t value122;
    uint32_t value124;
    uint32_t value125;
    uint32_t flags;
    int64_t value142;
};

class ACallHistoryItem : public ACallHistoryObject
{
public:
    explicit ACallHistoryItem(const CallPeerInfo& info);
    ~ACallHistoryItem() override;
};

class ACallHistoryGroup : public ACallHistoryObject
{
public:
    explicit ACallHistoryGroup(const CallPeerInfo& info);
    ~ACallHistoryGroup() override;
    uint32_t itemCount() const override { return static_cast<uint32_t>(items.size()); }

    // Inserts by timestamp; false for a duplicate timestamp.
    bool addItem(ACallHistoryItem* item);
    // Drops the oldest items not newer than ts, keeping the newest.
    void drainTo(uint64_t ts);
    // Clears the alert of the item of ts; the item, or null.
    ACallHistoryItem* clearAlert(uint64_t ts);

    std::vector<RefObj::Ptr<ACallHistoryItem>> items;
    uint64_t lastTimestamp = 0;
    uint32_t pendingLoad = 0;
    bool allLoaded = false;
    bool hasAlerts = false;

    // Groups alive in the process (any thread).
    static uint32_t liveCount() noexcept;
};

// Inserts obj (one reference taken over) into a newest-first vector; false,
// and nothing inserted, when an element has its timestamp.
template <class T>
bool insertByTimestamp(std::vector<RefObj::Ptr<T>>& list, T* obj)
{
    const uint64_t ts = obj->timestamp;
    size_t lo = 0, hi = list.size();
    while (lo < hi) { // first element older than ts
        const size_t mid = (lo + hi) / 2;
        if (list[mid]->timestamp < ts)
            hi = mid;
        else
            lo = mid + 1;
    }
    if (lo > 0 && list[lo - 1]->timestamp == ts)
        return false;
    obj->addRef();
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(lo), RefObj::Ptr<T>(obj));
    return true;
}

} // namespace DVL::UI
