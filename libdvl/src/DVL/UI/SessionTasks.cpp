#include "DVL/UI/SessionTasks.h"

#include "DVL/UI/AClient.h"
#include "DVL/UI/NetClient.h"
#include "DVL/UI/Tasks.h"
#include "Log/Log.h"

namespace DVL::UI {

void LoginOkTask::ui_exec(NetClient& netClient) { netClient.ui_connectionChanged(5); }

void SubChannelTask::ui_exec(NetClient& netClient)
{
    if (AClient* client = netClient.client())
        client->onSubChannel(m_channel, m_account, m_token);
}

void SessionReadyTask::ui_exec(NetClient& netClient)
{
    LOG(Log::EVT, "DVL::UI on persona %lu session ready on channel %u", m_account, static_cast<uint32_t>(m_channel));
    if (m_channel != 0)
        return;
    if (AClient* client = netClient.client())
        client->processSessionReady();
}

void RecentChatsTask::onProgress(uint32_t channel, uint32_t number, const ProgressStatus& status, uint32_t option,
                                 NetClient& netClient)
{
    Resolver* resolver = netClient.findResolver(channel);
    if (status.status != ProgressStatus::SUCCESS && status.status != ProgressStatus::FAILED) {
        const UserChatID chat{status.objectId, status.owner};
        LOG(Log::EVT, "DVLListener::dvlRecentChatsProgress chat type: %u, cid: %s, ts: %u.%u",
            static_cast<uint32_t>(status.objectKind), chat.toLogString().c_str(),
            static_cast<uint32_t>(status.time >> 32), static_cast<uint32_t>(status.time));
        resolver->getChatInfo(chat, false, false);
        return;
    }
    resolver->postTask(new RequestTrackerTask(number, status));
    if (status.status == ProgressStatus::SUCCESS)
        LOG(Log::DBG, "DVLListener::dvlRecentChatsProgress receive %u chats", static_cast<uint32_t>(status.value));
    else
        LOG(Log::PNC, "DVLListener::dvlRecentChatsProgress error %u: %s", status.code, status.text.c_str());
}

} // namespace DVL::UI
