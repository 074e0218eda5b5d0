/*
 * Takes a request's progress call out of the NetClient and posts its status callback to the UI; an
 * unknown number ends quietly.
 */
#include "DVL/UI/Tasks.h"

#include "DVL/UI/AClient.h"
#include "DVL/UI/NetClient.h"
#include "Log/Log.h"

namespace DVL::UI {

void RequestTrackerTask::CompleteNow(NetClient& netClient, uint32_t number, const ProgressStatus& status)
{
    std::unique_ptr<ProgressCall> call = netClient.takeProgressCall(number);
    if (!call || !call->onStatus)
        return;
    const uint32_t clientNumber = static_cast<uint32_t>(call->key);
    // A shared pointer keeps the closure copyable, which a captured unique_ptr would not.
    std::shared_ptr<ProgressCall> shared(std::move(call));
    netClient.io_safePost2UI(clientNumber != 0,
                             [shared, status](NetClient&, uint32_t) { shared->onStatus(status); });
}

} // namespace DVL::UI
