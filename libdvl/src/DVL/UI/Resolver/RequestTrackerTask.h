#pragma once
// DVL::UI::RequestTrackerTask: carries the completion status of a request
// from the network thread to the status callback that the requester
// registered with NetClient::addProgressCall. As a task of the resolver of
// the reporting channel it runs after every task queued before it, so a
// request's result never overtakes the notifications that preceded it.
// CompleteNow delivers at once, for a status that must not wait in a queue.
//
// Thread: created and run on the network thread; the callback runs on the
// UI thread of the registering client. Ownership: reference counted like
// every task; the UI closure holds a reference until it has run.

#include "DVL/ProgressStatus.h"
#include "DVL/UI/Resolver/ResolvTask.h"

#include <cstdint>

namespace DVL::UI {

class RequestTrackerTask : public ResolvTask
{
public:
    // reportedAgain: the request reports more than one status (a private
    // chat's load: its chat, then its end), and the first one delivered
    // takes the callback; a later one that finds none is no fault.
    RequestTrackerTask(uint32_t number, const ProgressStatus& status, bool reportedAgain = false);
    ~RequestTrackerTask() override;

    bool isReady(Resolver*) override { return true; }
    void ui_exec(NetClient*, uint64_t) override {}
    void io_exec(NetClient* netClient, Resolver* resolver) override;
    std::string name() const override;

    // Network thread: delivers without a task.
    static void CompleteNow(NetClient* netClient, uint32_t number, const ProgressStatus& status);

    uint32_t number() const noexcept { return m_number; }

private:
    const uint32_t m_number;
    const ProgressStatus m_status;
    const bool m_reportedAgain;
};

} // namespace DVL::UI
