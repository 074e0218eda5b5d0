#include "DVL/UI/Resolver/RequestTrackerTask.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"

#include <memory>

namespace DVL::UI {

namespace {

// The registration of the number goes to the UI thread of its client with
// the status; keep holds whatever owns the status until the call has run.
void deliver(NetClient& netClient, uint32_t number, const ProgressStatus& status, std::shared_ptr<const void> keep,
             bool reportedAgain = false)
{
    std::unique_ptr<ProgressCall> call = netClient.takeProgressCall(number);
    if (!call) {
        LOG(reportedAgain ? Log::DBG : Log::WRN, "DVL::UI progress status call not found for request %u", number);
        return;
    }
    const auto clientNumber = static_cast<uint32_t>(call->key);
    if (!netClient.isAlive(clientNumber))
        return;
    // The safe post checks the client again on arrival; the record goes
    // with the closure either way.
    netClient.io_postToOwner(std::move(call), [&status, keep](ProgressCall& c) { c.onStatus(status); });
}

} // namespace

RequestTrackerTask::RequestTrackerTask(uint32_t number, const ProgressStatus& status, bool reportedAgain)
    : m_number(number), m_status(status), m_reportedAgain(reportedAgain)
{
    LOG(Log::MA2, "DVL::UI::RequestTrackerTask[%p]::RequestTrackerTask(%u)", static_cast<void*>(this), number);
}

RequestTrackerTask::~RequestTrackerTask()
{
    LOG(Log::MA2, "DVL::UI::RequestTrackerTask[%p]::~RequestTrackerTask(%u)", static_cast<void*>(this), m_number);
}

std::string RequestTrackerTask::name() const { return "RequestTracker for " + std::to_string(m_number); }

void RequestTrackerTask::io_exec(NetClient* netClient, Resolver*)
{
    ASSERT_ON(netClient->io());
    addRef();
    std::shared_ptr<const void> self(this, [](RequestTrackerTask* task) { task->release(); });
    deliver(*netClient, m_number, m_status, std::move(self), m_reportedAgain);
}

void RequestTrackerTask::CompleteNow(NetClient* netClient, uint32_t number, const ProgressStatus& status)
{
    ASSERT_ON(netClient->io());
    auto copy = std::make_shared<const ProgressStatus>(status);
    const ProgressStatus& held = *copy;
    deliver(*netClient, number, held, std::move(copy));
}

} // namespace DVL::UI
