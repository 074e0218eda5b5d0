/*
 * Carries session events to the UI model. A sub-channel waits for its account's user before the
 * client hears of it, and a ready session runs two io steps with the resolver's owner before its
 * UI step. Where a step needs the AClient, it is skipped if the NetClient has none. Recent-chats
 * progress goes to its channel's resolver instead, as a chat look-up or a final tracker task.
 */
#include "DVL/UI/SessionTasks.h"

#include "DVL/UI/AClient.h"
#include "DVL/UI/NetClient.h"
#include "DVL/UI/ObjectInfos.h"
#include "DVL/UI/RequestTrackerTask.h"
#include "DVL/UI/Resolver.h"
#include "Log/Log.h"

#include <cstdio>

namespace DVL::UI {

void LoginOkTask::ui_exec(NetClient* netClient, uint64_t) { netClient->ui_connectionChanged(5); }

void SubChannelTask::requestObjects(Resolver* resolver) { m_user = resolver->getUser(m_account); }

// The null test comes first because m_user stays empty until requestObjects has run.
bool SubChannelTask::isReady(Resolver*) { return m_user && (m_user->flags() & AObjectInfo::RESOLVED) != 0; }

void SubChannelTask::ui_exec(NetClient* netClient, uint64_t)
{
    if (AClient* client = netClient->client())
        client->onSubChannel(m_channel, m_account, m_token);
}

std::string SubChannelTask::name() const
{
    char text[96];
    std::snprintf(text, sizeof text, "SubChannelTask[%p] %lu %u", static_cast<const void*>(this), m_account,
                  static_cast<uint32_t>(m_channel));
    return text;
}

void SessionReadyTask::io_exec(NetClient* netClient, Resolver* resolver)
{
    io_postUI1(netClient, resolver->owner());
    io_postUI2(netClient, resolver->owner());
}

void SessionReadyTask::ui_exec(NetClient* netClient, uint64_t)
{
    LOG(Log::EVT, "DVL::UI on persona %lu session ready on channel %u", m_account, static_cast<uint32_t>(m_channel));
    // Sessions on other channels are only logged; channel 0 alone starts the client's
    // session-ready processing.
    if (m_channel != 0)
        return;
    if (AClient* client = netClient->client())
        client->processSessionReady();
}

void RecentChatsTask::onProgress(uint32_t channel, uint32_t number, const ProgressStatus& status, uint32_t option,
                                 NetClient& netClient)
{
    Resolver* resolver = netClient.findResolver(channel);
    // A status that is neither SUCCESS nor FAILED describes one chat, so it asks for that chat's
    // info and returns before the final handling below.
    if (status.status != ProgressStatus::SUCCESS && status.status != ProgressStatus::FAILED) {
        const UserChatID chat{status.objectId, status.owner};
        LOG(Log::EVT, "DVLListener::dvlRecentChatsProgress chat type: %u, cid: %s, ts: %u.%u",
            static_cast<uint32_t>(status.objectKind), chat.toLogString().c_str(),
            static_cast<uint32_t>(status.time >> 32), static_cast<uint32_t>(status.time));
        resolver->getChatInfo(chat, status.time, false);
        return;
    }
    resolver->postTask(new RequestTrackerTask(number, status));
    if (status.status == ProgressStatus::SUCCESS)
        LOG(Log::DBG, "DVLListener::dvlRecentChatsProgress receive %u chats", static_cast<uint32_t>(status.value));
    else
        LOG(Log::PNC, "DVLListener::dvlRecentChatsProgress error %u: %s", status.code, status.text.c_str());
}

} // namespace DVL::UI
