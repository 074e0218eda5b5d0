/*
 * Carries resolved infos and session changes to the UI as tasks in a resolver's queue. isReady
 * holds a task back until the info it depends on is resolved; io_exec then works on the network
 * side, while ui_exec and ui2_exec reach the first and second client on their own threads and skip
 * a client that is gone. The recent-chats handler is no task: it turns each progress report into a
 * chat lookup or, at the end, a tracker.
 */
#include "DVL/UI/Resolver/SessionTasks.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/AClient2.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Resolver/ObjectInfos.h"
#include "DVL/UI/Resolver/RequestTrackerTask.h"
#include "DVL/UI/Resolver/Resolver.h"
#include "Log/Log.h"

#include <cstdio>

namespace DVL::UI {

// ---- UnlockObjectTask

UnlockObjectTask::UnlockObjectTask(AObjectInfo* info) : m_info(info) { info->addRef(); }

UnlockObjectTask::~UnlockObjectTask() = default;

// An info that was resolved before the call passes at once. One that checkResolved completes just
// now is first synced to the UI, still ahead of the unlock in io_exec.
bool UnlockObjectTask::isReady(Resolver* resolver)
{
    ASSERT_ON(resolver->io());
    if (m_info->isResolved())
        return true;
    m_info->checkResolved(resolver);
    if (!m_info->isResolved())
        return false;
    m_info->syncUI(resolver);
    return true;
}

void UnlockObjectTask::io_exec(NetClient*, Resolver* resolver)
{
    ASSERT_ON(resolver->io());
    // Null for anything but a chat, so the member and guest steps below are skipped for a plain
    // user.
    auto* chat = m_info->type() == AObjectInfo::CHAT ? static_cast<AChatInfo*>(m_info.get()) : nullptr;
    if (chat) {
        // unlock() decides whether a member is synced; one for which it returns false is left
        // alone. A member the resolver does not know is logged and does not stop the rest.
        for (const auto& [uid, member] : chat->members()) {
            AUserInfo* user = resolver->findUser(uid);
            if (!user)
                LOG(Log::PNC, "Chat member %lu not found for chat%s", uid, chat->chat().toLogString().c_str());
            else if (user->unlock())
                user->syncUI(resolver);
        }
        for (const auto& [id, guest] : chat->guests())
            (void)guest->unlock();
    }
    // When the chat's own unlock succeeds, its sync ends the work. Otherwise the guests, whose
    // unlock results were ignored above, are synced one by one.
    if (m_info->unlock()) {
        m_info->syncUI(resolver);
        return;
    }
    if (chat)
        for (const auto& [id, guest] : chat->guests())
            guest->syncUI(resolver);
}

// An info that is still unresolved stays locked.
void UnlockObjectTask::onDropped()
{
    if (m_info->isResolved())
        (void)m_info->unlock();
}

std::string UnlockObjectTask::name() const
{
    char text[128];
    if (m_info->type() == AObjectInfo::CHAT)
        std::snprintf(text, sizeof text, "UlockObject for chat %s",
                      static_cast<const AChatInfo&>(*m_info).chat().toLogString().c_str());
    else if (m_info->type() == AObjectInfo::USER)
        std::snprintf(text, sizeof text, "UlockObject for user %lu", static_cast<const AUserInfo&>(*m_info).uid());
    else
        std::snprintf(text, sizeof text, "UlockObject for object %p", static_cast<const void*>(m_info.get()));
    return text;
}

// ---- session tasks

void LoginOkTask::ui_exec(NetClient* netClient, uint64_t)
{
    ASSERT_ON(netClient->uiThread());
    netClient->ui_connectionChanged(5);
}

// Has to run before isReady can succeed: until m_user is set the task counts as not ready.
void SubChannelTask::requestObjects(Resolver* resolver)
{
    ASSERT_ON(resolver->io());
    m_user = resolver->getUser(m_account);
}

bool SubChannelTask::isReady(Resolver*) { return m_user && (m_user->flags() & AObjectInfo::RESOLVED) != 0; }

void SubChannelTask::ui_exec(NetClient* netClient, uint64_t)
{
    ASSERT_ON(netClient->uiThread());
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

// Both steps are posted under the owner of the resolver that runs the task, which may be the main
// one. The account reported is m_account: queued for account 7 in the resolver of account 5, the
// task posts with 5 and reports 7.
void SessionReadyTask::io_exec(NetClient* netClient, Resolver* resolver)
{
    ASSERT_ON(resolver->io());
    io_postUI1(netClient, resolver->owner());
    io_postUI2(netClient, resolver->owner());
}

void SessionReadyTask::ui2_exec(NetClient* netClient, uint64_t)
{
    if (AClient2* client2 = netClient->client2()) {
        ASSERT_ON(client2->thread());
        client2->onPersonaChannel(m_account, m_channel);
    }
}

void SessionReadyTask::ui_exec(NetClient* netClient, uint64_t)
{
    ASSERT_ON(netClient->uiThread());
    LOG(Log::EVT, "DVL::UI on persona %lu session ready on channel %u", m_account, static_cast<uint32_t>(m_channel));
    if (m_channel != 0)
        return;
    if (AClient* client = netClient->client())
        client->processSessionReady();
}

void RecentChatsTask::onProgress(uint32_t channel, uint32_t number, const ProgressStatus& status, uint32_t option,
                                 NetClient& netClient)
{
    ASSERT_ON(netClient.io());
    Resolver* resolver = netClient.findResolver(channel);
    // A status that is neither SUCCESS nor FAILED describes one chat. Its 64-bit time is logged as
    // two halves: 0x0000000500000007 prints as 5.7.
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
