/*
 * Tracks how deeply a batch of clones is nested and which thread has it open, with a scope class
 * that opens the bridge's batch and closes it at the end of a turn.
 */
#include "DVL/UI/Resolver/CloneBatch.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Client/NetClient.h"

#include <utility>

namespace DVL::UI {

void CloneBatch::open() noexcept
{
    // Only the step from 0 to 1 records the thread, and only the step back to 0 clears it, so an
    // inner close leaves the batch open.
    if (m_depth++ == 0)
        m_thread.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void CloneBatch::close() noexcept
{
    if (m_depth != 0 && --m_depth == 0)
        m_thread.store(std::thread::id(), std::memory_order_relaxed);
}

std::vector<CloneBatch::Entry> CloneBatch::take() noexcept { return std::exchange(m_entries, {}); }

CloneBatchScope::CloneBatchScope(NetClient* netClient) : m_netClient(netClient)
{
    ASSERT_ON(netClient ? &netClient->io() : nullptr);
    if (!netClient)
        return;
    // The reference belongs to m_netClient, which is released after the destructor's body, so the
    // bridge outlives the closing of its batch.
    netClient->addRef();
    netClient->io_openCloneBatch();
}

CloneBatchScope::~CloneBatchScope()
{
    if (m_netClient)
        m_netClient->io_closeCloneBatch();
}

} // namespace DVL::UI
