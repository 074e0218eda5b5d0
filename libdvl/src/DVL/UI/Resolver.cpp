/*
 * Runs the tasks of one account in order on the network thread. postTask() holds work in m_queue
 * while the persona is not ready, whereas addTask() passes that lock; both end in run(), which
 * lets the task request its objects and appends it to m_active. runTasks() takes tasks from the
 * front only, so one that is not ready holds back those behind it. A disconnect drops both lists
 * and locks the queue again until onPersonaReady(). Users, chats and guests are created on first
 * request and kept in the caches.
 */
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
    // Account 0 counts as the client's own, so 0 on channel 0 is main, while any account on
    // channel 1 is not.
    m_main = m_netClient && (account == 0 || account == m_netClient->myUID()) && channel == 0;
}

void Resolver::onClientConnected(int32_t channel)
{
    m_channel = channel;
    m_events.onClientConnected(*this);
    // The main account's requests stay held until onSessionReady() gives them channel 0; another
    // account may send at once on its own channel.
    if (m_main)
        addTask(new LoginOkTask());
    else
        m_requests.setChannel(channel);
}

void Resolver::onClientDisconnected()
{
    // Tasks hear of the drop while they still exist, before the lists are cleared.
    for (auto* list : {&m_active, &m_queue})
        for (auto& task : *list)
            task->onDropped();
    m_active.clear();
    m_queue.clear();
    m_events.clear();
    m_locked = true;
    m_sessionReady = false;
    m_requests.onDisconnected();
}

void Resolver::prepareRosterSync() { LOG(Log::DBG, "DVL::UI::Resolver[%p] prepare roster sync", static_cast<void*>(this)); }

void Resolver::onPersonaReady()
{
    m_locked = false;
    // The lock is tested on each pass because a task that runs may lead to a disconnect, which
    // locks and empties the queue.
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
    m_events.sync(*this);
}

void Resolver::onSecondLogin(const std::string& token)
{
    m_secondLoginToken = token;
    addTask(new SubChannelTask(m_owner, m_channel, token));
}

void Resolver::setFlushTime(uint64_t time) { m_events.onFlushTime(*this, time, false); }

void Resolver::syncUsersOfGroup(uint64_t groupId) {}

void Resolver::setUserSharedKey(uint64_t uid, uint64_t key)
{
    LOG(Log::DBG, "DVL::UI user %lu shared key changed", uid);
}

void Resolver::reset()
{
    m_active.clear();
    m_queue.clear();
    m_requests.cancelAll();
    m_phoneCalls.setManager(nullptr);
    m_users.clear();
    m_chats.clear();
    // Without a client, postTask() and addTask() delete what they are given, and a runTasks() loop
    // in progress stops.
    m_netClient.reset();
}

void Resolver::postTask(ResolvTask* task)
{
    // Owned from the first line, so the early return deletes the task.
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
        task->onDropped();
        return;
    }
    task->requestObjects(*this);
    m_active.push_back(std::move(task));
    // With an earlier task waiting, the size is 2 or more and nothing starts here; the new task
    // runs when a later runTasks() gets to it. A task added from io_exec() to an empty list does
    // start at once, nested in the running one, as that one has already left the list.
    if (m_active.size() == 1)
        runTasks();
}

void Resolver::runTasks()
{
    // The client is tested on each pass, since a task may call reset().
    while (m_netClient && !m_active.empty() && m_active.front()->isReady(*this)) {
        std::unique_ptr<ResolvTask> task = std::move(m_active.front());
        m_active.pop_front();
        LOG(Log::DBG, "DVL::UI::Resolver[%p] run first ready task %s", static_cast<void*>(this), task->name());
        execute(std::move(task));
    }
    if (!m_active.empty())
        LOG(Log::DBG, "DVL::UI::Resolver[%p] remain first not ready task %s (total: %zu)", static_cast<void*>(this),
            m_active.front()->name(), m_active.size());
}

void Resolver::execute(std::unique_ptr<ResolvTask> task)
{
    try {
        task->io_exec(*this);
    } catch (const std::exception& e) {
        // A task that throws loses its UI step, but the loop in runTasks() goes on with the next
        // one.
        LOG(Log::PNC, "DVL::UI::Resolver[%p] error in ResolvTask [%s]: %s", static_cast<void*>(this), task->name(),
            e.what());
        return;
    }
    // Asked after the network step, so the answer may depend on what that step did; the client is
    // tested again because the step may have reset the resolver.
    if (!task->hasUIStep() || !m_netClient)
        return;
    // A lambda holding a unique_ptr could not be copied; with shared ownership the task lives
    // until the last copy of the posted call is gone.
    std::shared_ptr<ResolvTask> shared(std::move(task));
    m_netClient->io_safePost2UI1([shared](NetClient& nc, uint32_t) { shared->ui_exec(nc); });
}

AUserInfo* Resolver::getUser(uint64_t uid)
{
    // operator[] inserts an empty pointer for an unknown uid, filled in below. findUser() uses
    // find() so that a lookup leaves no such entry.
    RefObj::Ptr<AUserInfo>& user = m_users[uid];
    if (!user) {
        // Without the resolve request every user counts as known.
        user = makeRef<ANetUserInfo>(uid);
        user->setFlags(AObjectInfo::RESOLVED | AObjectInfo::HAS_UI);
    }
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
    // Without the resolve request every chat counts as known.
    m_chats.push_back(makeRef<AChatInfo>(chat));
    m_chats.back()->setFlags(AObjectInfo::RESOLVED | AObjectInfo::HAS_UI);
    // The raw pointer stays valid when the vector grows, because only the counted pointers move,
    // not the infos.
    return m_chats.back().get();
}

AGuestInfo* Resolver::getGuestInfo(const UserChatID& chat, uint64_t guestId)
{
    AChatInfo* info = getChatInfo(chat, false, false);
    if (AGuestInfo* found = info->findGuest(guestId))
        return found;
    // Unlike users and chats, a new guest starts without RESOLVED, so its first update() reports a
    // change.
    RefObj::Ptr<AGuestInfo> guest = makeRef<AGuestInfo>(chat, guestId);
    info->addGuest(*guest);
    // The chat's map holds its own reference, which keeps the guest alive after the local pointer
    // ends.
    return guest.get();
}

AChatInfo* Resolver::findChatInfo(const UserChatID& chat)
{
    // A linear search by chat id; getChatInfo() relies on it to keep a single info per chat.
    for (const auto& info : m_chats)
        if (info->chat() == chat)
            return info.get();
    return nullptr;
}

} // namespace DVL::UI
