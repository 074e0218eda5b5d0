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

bool Resolver::isReady() const { return m_netClient && m_netClient->isConnected() && m_channel >= 0; }

void Resolver::initPersona(uint64_t account, int32_t channel)
{
    LOG(Log::DBG, "DVL::UI::Resolver[%p] init persona %lu channel %i", static_cast<void*>(this), account, channel);
    m_owner = account;
    m_channel = channel;
    m_main = m_netClient && (account == 0 || account == m_netClient->myUID()) && channel == 0;
}

void Resolver::onClientConnected(int32_t channel)
{
    m_channel = channel;
    if (m_main)
        addTask(new LoginOkTask());
    else
        m_requests.setChannel(channel);
}

void Resolver::onClientDisconnected()
{
    m_queue.clear();
    m_locked = true;
    m_sessionReady = false;
    m_requests.onDisconnected();
}

void Resolver::prepareRosterSync() { LOG(Log::DBG, "DVL::UI::Resolver[%p] prepare roster sync", static_cast<void*>(this)); }

void Resolver::onPersonaReady()
{
    m_locked = false;
    while (!m_queue.empty() && !m_locked) {
        std::unique_ptr<ResolvTask> task = std::move(m_queue.front());
        m_queue.pop_front();
        run(std::move(task));
    }
}

void Resolver::onSessionReady()
{
    m_sessionReady = true;
    if (m_main) {
        addTask(new SessionReadyTask());
        m_requests.setChannel(0);
    }
}

void Resolver::onSecondLogin(const std::string& token)
{
    m_secondLoginToken = token;
    addTask(new SubChannelTask(m_owner, m_channel, token));
}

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
    if (m_locked) {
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
    m_chats.push_back(makeRef<AChatInfo>(chat, chat.chat.isZero() ? 0 : chat.chat.kind() + 1));
    return m_chats.back().get();
}

AGuestInfo* Resolver::getGuestInfo(const UserChatID& chat, uint64_t guestId)
{
    AChatInfo* info = getChatInfo(chat, false, false);
    if (AGuestInfo* guest = info->findGuest(guestId))
        return guest;
    RefObj::Ptr<AGuestInfo> guest(new AGuestInfo(chat, guestId));
    info->addGuest(*guest);
    return guest.get();
}

void Resolver::unlinkGuest(AGuestInfo& guest)
{
    guest.m_prev = guest.m_next = nullptr;
    guest.m_list = nullptr;
}

AChatInfo* Resolver::findChatInfo(const UserChatID& chat)
{
    for (const auto& info : m_chats)
        if (info->chat() == chat)
            return info.get();
    return nullptr;
}

} // namespace DVL::UI
