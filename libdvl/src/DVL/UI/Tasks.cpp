#include "DVL/UI/Tasks.h"

#include "DVL/UI/AClient.h"
#include "DVL/UI/NetClient.h"
#include "Log/Log.h"

namespace DVL::UI {

void LoginOkTask::ui_exec(NetClient* netClient, uint64_t) { netClient->ui_connectionChanged(5); }

void SessionReadyTask::ui_exec(NetClient* netClient, uint64_t)
{
    if (AClient* client = netClient->client())
        client->processSessionReady();
}

void SubChannelTask::ui_exec(NetClient* netClient, uint64_t)
{
    if (AClient* client = netClient->client())
        client->onSubChannel(m_channel, m_account, m_token);
}

void RecentChatsTask::onProgress(uint32_t channel, uint32_t number, const ProgressStatus& status, uint32_t option,
                                 NetClient& netClient)
{
    netClient.findResolver(channel)->postTask(new RequestTrackerTask(number, status));
}

} // namespace DVL::UI
