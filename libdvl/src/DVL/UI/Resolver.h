#pragma once
// DVL::UI::Resolver: the network-side helper of one account. Work for the
// account arrives as tasks (ResolvTask) from the core listener and the
// bridge; a task runs its network step, then its UI step is posted to the
// UI client. New work is held back while the account's persona is not
// ready (the queue is locked) and dropped while the client is logged out.
// Model requests of the account wait in its ClientRequestsManager until the
// account has a usable channel.
//
// This is the small core that the client model needs to log in and get
// ready; resolving users and chats before a task runs is left to the
// resolver's own subsystem, which replaces these bodies.
//
// Thread: network thread, every operation. Ownership: reference counted;
// the NetClient holds one per account and calls reset() before it lets go,
// which breaks the resolver's reference back to the NetClient.

#include "DVL/UI/EventsManager.h"
#include "DVL/UI/ObjectInfos.h"
#include "DVL/UI/ResolverParts.h"
#include "DVL/UserChatID.h"
#include "RefObj.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace DVL::UI {

class NetClient;
class Resolver;
class AUserInfo;
class AChatInfo;
class AGuestInfo;

// One unit of work for a resolver. Owned by the resolver once handed over.
class ResolvTask
{
public:
    explicit ResolvTask(const char* name) : m_name(name) {}
    ResolvTask(const ResolvTask&) = delete;
    ResolvTask& operator=(const ResolvTask&) = delete;
    virtual ~ResolvTask() = default;

    const char* name() const noexcept { return m_name; }
    // Network thread, once when the task enters the active queue: asks the
    // resolver for the infos it needs.
    virtual void requestObjects(Resolver& resolver) {}
    // Network thread: whether the task may run now (what it needs is known).
    virtual bool isReady(Resolver& resolver) { return true; }
    // Network thread: the task is dropped without running.
    virtual void onDropped() {}
    // Network thread, when the task runs.
    virtual void io_exec(Resolver& resolver) {}
    // Whether a UI step follows; it runs on the UI thread only while the
    // client still exists.
    virtual bool hasUIStep() const { return false; }
    virtual void ui_exec(NetClient& netClient) {}

private:
    const char* const m_name;
};

class Resolver : public RefObj
{
public:
    explicit Resolver(NetClient& netClient);
    ~Resolver() override;

    uint64_t owner() const noexcept { return m_owner; }
    // The server channel of the account, -1 while it has none.
    int32_t channel() const noexcept { return m_channel; }
    void setChannel(int32_t channel) noexcept { m_channel = channel; }
    bool isMain() const noexcept { return m_main; }
    // The client is connected and the account has a channel.
    bool isReady() const;
    NetClient* netClient() const noexcept { return m_netClient.get(); }

    void initPersona(uint64_t account, int32_t channel);
    void onClientConnected(int32_t channel);
    void onClientDisconnected();
    void prepareRosterSync();
    void onPersonaReady();
    void onSessionReady();
    void onSecondLogin(const std::string& token);
    void setFlushTime(uint64_t time);
    void syncUsersOfGroup(uint64_t groupId);
    virtual bool updateUserInfo(uint64_t uid, ZWT::KVReader& reader) { return false; }
    // Drops everything: queued tasks, held requests and the NetClient.
    virtual void reset();

    // Entry for new work: queued while the persona is not ready.
    virtual void postTask(ResolvTask* task);
    // Puts the task into the active queue now, past the lock; dropped while
    // logged out.
    virtual void addTask(ResolvTask* task);
    // Runs the active tasks, first to last, while the first is ready.
    void runTasks();

    virtual AUserInfo* getUser(uint64_t uid);
    virtual AUserInfo* findUser(uint64_t uid);
    virtual AChatInfo* getChatInfo(const UserChatID& chat, bool onDemand, bool flag);
    virtual AChatInfo* findChatInfo(const UserChatID& chat);
    void invalidateChat(AChatInfo& chat) {}
    // The guest of a chat, created (with the chat info) when missing.
    AGuestInfo* getGuestInfo(const UserChatID& chat, uint64_t guestId);
    void setUserSharedKey(uint64_t uid, uint64_t key);

    NetPCM& phoneCalls() noexcept { return m_phoneCalls; }
    FavoritesMgr& favorites() noexcept { return m_favorites; }
    ClientRequestsManager& requests() noexcept { return m_requests; }
    EventsManager& events() noexcept { return m_events; }
    bool isLocked() const noexcept { return m_locked; }
    bool isSessionReady() const noexcept { return m_sessionReady; }
    size_t queuedTasks() const noexcept { return m_queue.size(); }
    size_t activeTasks() const noexcept { return m_active.size(); }

private:
    void run(std::unique_ptr<ResolvTask> task);
    void execute(std::unique_ptr<ResolvTask> task);

    RefObj::Ptr<NetClient> m_netClient;
    uint64_t m_owner = 0;
    int32_t m_channel = -1;
    bool m_main = false;
    bool m_locked = true;
    bool m_sessionReady = false;
    std::string m_secondLoginToken;
    std::deque<std::unique_ptr<ResolvTask>> m_queue;
    std::deque<std::unique_ptr<ResolvTask>> m_active;
    std::map<uint64_t, RefObj::Ptr<AUserInfo>> m_users;
    std::vector<RefObj::Ptr<AChatInfo>> m_chats;
    NetPCM m_phoneCalls;
    FavoritesMgr m_favorites;
    ClientRequestsManager m_requests;
    EventsManager m_events;
};

class DefaultResolver : public Resolver
{
public:
    using Resolver::Resolver;
};

} // namespace DVL::UI
