#include "DVL/UI/Tasks.h"

#include "DVL/UI/AClient.h"
#include "DVL/UI/NetClient.h"
#include "Log/Log.h"

namespace DVL::UI {

void LoginOkTask::ui_exec(NetClient& netClient) { netClient.ui_connectionChanged(5); }

void SessionReadyTask::ui_exec(NetClient& netClient)
{
    if (AClient* client = netClient.client())
        client->processSessionReady();
}

void SubChannelTask::ui_exec(NetClient& netClient)
{
    if (AClient* client = netClient.client())
        client->onSubChannel(m_channel, m_account, m_token);
}

void RequestTrackerTask::CompleteNow(NetClient& netClient, uint32_t number, const ProgressStatus& status)
{
    std::unique_ptr<ProgressCall> call = netClient.takeProgressCall(number);
    if (!call || !call->onStatus)
        return;
    const uint32_t clientNumber = static_cast<uint32_t>(call->key);
    std::shared_ptr<ProgressCall> shared(std::move(call));
    netClient.io_safePost2UI(clientNumber != 0,
                             [shared, status](NetClient&, uint32_t) { shared->onStatus(status); });
}

void RecentChatsTask::onProgress(uint32_t channel, uint32_t number, const ProgressStatus& status, uint32_t option,
                                 NetClient& netClient)
{
    netClient.findResolver(channel)->postTask(new RequestTrackerTask(number, status));
}

} // namespace DVL::UI
