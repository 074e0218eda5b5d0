#include "DVL/UI/Resolver.h"

#include "DVL/UI/AClient.h"
#include "DVL/UI/NetClient.h"
#include "DVL/UI/ObjectInfos.h"
#include "DVL/UI/Tasks.h"
#include "Log/Log.h"

#include <memory>

namespace DVL::UI {

Resolver::Resolver(NetClient& netClient) : m_netClient(&netClient) { netClient.addRef(); }

Resolver::~Resolver() = default;

bool Resolver::isReady() const { return m_netClient && m_netClient->isConnected() && channel() >= 0; }

void Resolver::setFlushTime(uint64_t time)
{
    LOG(Log::DBG, "DVL::UI::Resolver[%p] events flush time %lu", static_cast<void*>(this), time);
}

void Resolver::syncUsersOfGroup(uint64_t groupId) {}

void Resolver::setUserSharedKey(uint64_t uid, uint64_t key)
{
    LOG(Log::DBG, "DVL::UI user %lu shared key changed", uid);
}

void Resolver::reset()
{
    m_queue.clear();
    m_requests.cancelAll();
    m_phoneCalls.setManager(nullptr);
    m_users.clear();
    m_chats.clear();
    m_netClient.reset();
}

void Resolver::postTask(ResolvTask* task)
{
    std::unique_ptr<ResolvTask> owned(task);
    if (!m_netClient)
        return;
    if (isLocked()) {
        m_queue.push_back(std::move(owned));
        return;
    }
    run(std::move(owned));
}

void Resolver::addTask(ResolvTask* task)
{
    std::unique_ptr<ResolvTask> owned(task);
    if (!m_netClient)
        return;
    run(std::move(owned));
}

void Resolver::run(std::unique_ptr<ResolvTask> task)
{
    if (!m_netClient->isLoggedIn()) {
        LOG(Log::WRN, "DVL::UI::Resolver[%p] drop task %p for disconected client", static_cast<void*>(this),
            static_cast<void*>(task.get()));
        return;
    }
    task->io_exec(*this);
    if (!task->hasUIStep())
        return;
    std::shared_ptr<ResolvTask> shared(std::move(task));
    m_netClient->io_safePost2UI1([shared](NetClient& nc, uint32_t) { shared->ui_exec(nc); });
}

AUserInfo* Resolver::getUser(uint64_t uid)
{
    RefObj::Ptr<AUserInfo>& user = m_users[uid];
    if (!user)
        user = makeRef<ANetUserInfo>(uid);
    return user.get();
}

AUserInfo* Resolver::findUser(uint64_t uid)
{
    auto it = m_users.find(uid);
    return it == m_users.end() ? nullptr : it->second.get();
}

AChatInfo* Resolver::getChatInfo(const UserChatID& chat, bool onDemand, bool flag)
{
    if (AChatInfo* found = findChatInfo(chat))
        return found;
    m_chats.push_back(makeRef<AChatInfo>(chat));
    return m_chats.back().get();
}

AChatInfo* Resolver::findChatInfo(const UserChatID& chat)
{
    for (const auto& info : m_chats)
        if (info->chat() == chat)
            return info.get();
    return nullptr;
}

} // namespace DVL::UI
