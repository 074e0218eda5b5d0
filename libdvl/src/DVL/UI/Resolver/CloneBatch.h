#pragma once
// DVL::UI::CloneBatch: the clones of object infos that one resolver turn
// (an answer applied, a run of unlock tasks) hands to the main client,
// gathered on the network thread and posted to the UI thread as one step
// when the turn ends, instead of one post each.
//
// Order: while a batch is open, every other post of the bridge to a UI
// client from the same thread first posts the gathered clones, and a batch
// is open only while code runs that reaches the UI through the bridge alone
// (an answer applied, unlock tasks; any other task runs with the batch
// posted and closed), so the UI sees the same sequence of effects as with
// one post per clone.
//
// Thread: opened, filled and flushed on one thread (the network thread);
// owner() may be read from any thread. Ownership: a member of NetClient;
// the entries hold counted references to the clones. CloneBatchScope holds
// a reference to the bridge for the length of the turn.

#include "DVL/UI/Resolver/AObjectInfo.h"
#include "RefObj.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace DVL::UI {

class NetClient;

class CloneBatch
{
public:
    struct Entry
    {
        RefObj::Ptr<AObjectInfo> info;
        uint64_t owner = 0;
    };

    // True on the thread that has the batch open.
    bool isOpenHere() const noexcept { return m_thread.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
    bool empty() const noexcept { return m_entries.empty(); }
    // Nested opens share the batch; the outermost close ends it.
    void open() noexcept;
    void close() noexcept;
    // The next close ends the batch.
    bool isOutermost() const noexcept { return m_depth == 1; }
    void add(RefObj::Ptr<AObjectInfo> info, uint64_t owner) { m_entries.push_back({std::move(info), owner}); }
    std::vector<Entry> take() noexcept;

private:
    std::vector<Entry> m_entries;
    uint32_t m_depth = 0;
    std::atomic<std::thread::id> m_thread{};
};

// Opens the bridge's batch for the length of a resolver turn; posts what
// it gathered at the end.
class CloneBatchScope
{
public:
    explicit CloneBatchScope(NetClient* netClient);
    ~CloneBatchScope();
    CloneBatchScope(const CloneBatchScope&) = delete;
    CloneBatchScope& operator=(const CloneBatchScope&) = delete;

private:
    RefObj::Ptr<NetClient> m_netClient;
};

} // namespace DVL::UI
