#pragma once
// DVL::UI::Resolver: the network-side half of the client model for one
// owner account. It
// - caches the account's object infos (users by id, chats by chat, guests
//   through their chats) and keeps intrusive lists of those the service has
//   not described yet;
// - runs the account's tasks (ResolvTask) strictly in arrival order: the
//   first task runs when it is ready; when it is not, one resolve request
//   asks for every unresolved user and chat, and the queue runs again once
//   the answer is applied. While the persona is not ready (locked), posted
//   tasks are parked;
// - gives up a chat that failureLimit answers to requests that asked for
//   it did not describe:
//   nothing waits for it any more (its tasks are dropped), it leaves the
//   maps, and the UI's list lets it go (AChat::onNotResolved), so that no
//   later round or login asks for it again. A user nobody describes still
//   fails the round, and failureLimit such rounds end the session;
// - follows the session of its account (set-up, connection, roster,
//   sub-channel, session ready, persona ready, disconnection).
// The resolve request itself, the info factories and the user-info update
// are the concrete resolver's (DefaultResolver).
//
// Thread: network thread, every operation; no locks. Ownership: reference
// counted; the NetClient holds one per account and calls reset() when it
// closes; every posted run and the retry wait hold a reference too.

#include "ASIO/Fwd.h"
#include "DVL/UI/Chats/FavoritesMgr.h"
#include "DVL/UI/Client/ClientRequestsManager.h"
#include "DVL/UI/Resolver/EventsManager.h"
#include "DVL/UI/Resolver/ObjectInfos.h"
#include "DVL/UI/Resolver/ResolveList.h"
#include "DVL/UI/Calls/NetPCM.h"
#include "DVL/UserChatID.h"
#include "RefObj.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace ZWT {
class KVReader;
}

namespace DVL::UI {

class NetClient;
class ResolvTask;
struct SessionAccount;
struct SessionSteps;

// The order of the chats map: owner account, then the two halves of the
// chat id, all unsigned.
struct ChatInfoOrder
{
    bool operator()(const UserChatID& a, const UserChatID& b) const noexcept;
};

// The fixed timings of the resolve cycle; tests shorten them.
struct ResolverTimings
{
    uint32_t failureLimit = 3;    // consecutive failed rounds that end the session; answers
                                  // that leave out a chat asked for, that give it up
    uint32_t retryDelayMs = 1500; // wait before a failed round is tried again
};

// A FIFO of tasks through their own next link; one reference per task.
class TaskQueue
{
public:
    TaskQueue() = default;
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;
    ~TaskQueue();

    // Takes over the caller's reference.
    void push(ResolvTask* task) noexcept;
    // Hands the first task's reference to the caller; null when empty.
    ResolvTask* pop() noexcept;
    // Moves every task that pick chooses, in order, with its reference, to
    // the end of out.
    void moveIf(const std::function<bool(const ResolvTask&)>& pick, TaskQueue& out);
    ResolvTask* first() const noexcept { return m_first; }
    static ResolvTask* next(const ResolvTask* task) noexcept;
    bool empty() const noexcept { return m_first == nullptr; }
    uint32_t size() const noexcept { return m_size; }

private:
    ResolvTask* m_first = nullptr;
    ResolvTask* m_last = nullptr;
    uint32_t m_size = 0;
};

class Resolver : public RefObj
{
public:
    using ChatMap = std::map<UserChatID, RefObj::Ptr<AChatInfo>, ChatInfoOrder>;

    // Flag bits.
    static constexpr uint32_t kRequestPending = 0x1, kLocked = 0x2, kRosterReceived = 0x4,
                              kSubChannelReady = 0x8, kSessionReady = 0x10, kRosterWanted = 0x20;

    explicit Resolver(NetClient& netClient);
    ~Resolver() override;

    // ---- the concrete resolver's part
    virtual ANetUserInfo* createUserInfo(uint64_t uid, const RosterContactInfo* entry) = 0;
    virtual AGuestInfo* createGuestInfo(AChatInfo& chat, uint64_t guestId) = 0;
    virtual AChatInfo* createChatInfo(const UserChatID& chat) = 0;
    // Builds and sends one request for the unresolved infos; false when
    // there was nothing to ask.
    virtual bool startResolveRequest() = 0;
    // Forgets the pending request: its answer or failure is ignored.
    virtual void cancelResolveRequest() = 0;
    // Detaches the resolver from its NetClient for good (the bridge closes).
    virtual void reset();
    virtual bool updateUserInfo(uint64_t uid, ZWT::KVReader& reader, bool logMissing, bool markStale) = 0;

    // ---- tasks
    // The entry for new work: parked while locked. Takes the reference.
    virtual void postTask(ResolvTask* task);
    // Into the active tasks now, past the lock. Takes the reference.
    virtual void addTask(ResolvTask* task);
    // The run cycle; only ever posted (postRunTasks).
    void runTasks();
    // Drops every active and queued task (onDropped, then released).
    void abortTasks();
    // The request of that number was given up: every active and queued
    // task hears of it (onRequestGivenUp).
    void onRequestGivenUp(uint32_t number);

    // ---- object infos
    virtual AUserInfo* findUser(uint64_t uid);
    AUserInfo* getUser(uint64_t uid);
    AUserInfo* setUserSharedKey(uint64_t uid, uint64_t key);
    virtual AChatInfo* findChatInfo(const UserChatID& chat);
    AChatInfo* getChatInfo(const UserChatID& chat, uint64_t lastActivity, bool onDemand);
    void reResolveChat(AChatInfo& chat);
    void invalidateChat(AChatInfo& chat);
    AGuestInfo* getGuestInfo(const UserChatID& chat, uint64_t guestId);
    AGuestInfo* findGuestInfo(const UserChatID& chat, uint64_t guestId);
    void unlinkGuest(AGuestInfo& guest);
    void syncUsersOfGroup(uint64_t groupId);
    void syncUsersUI2();
    bool isChannelReady() const;
    void setFlushTime(uint64_t time);

    // ---- resolve cycle (the concrete resolver's answers call these)
    void sendResolveRequest();
    void onResolved();
    void onResolveFailed(uint32_t code, const std::string& text);

    // ---- session following
    void initPersona(uint64_t owner, int32_t channel);
    void initForClient2();
    // Tells the second client, when there is one, that this account's
    // channel is ready (or the limited session is).
    void postChannelReady2();
    void prepareRosterSync();
    void onClientConnected(int32_t channel);
    void requestRoster();
    void onRosterReceived();
    void onSecondLogin(const std::string& token);
    void onSessionReady();
    void onPersonaReady();
    void onClientDisconnected();

    // ---- debug console
    void dumpState(std::string& out) const;
    void dump(std::string& out) const;
    void dumpUser(std::string& out, uint64_t uid) const;

    // ---- accessors
    uint64_t owner() const noexcept { return m_owner; }
    int32_t channel() const noexcept { return m_channel; }
    void setChannel(int32_t channel) noexcept { m_channel = channel; }
    NetClient* netClient() const noexcept { return m_netClient.get(); }
    // The network loop (also after reset).
    boost::asio::io_context& io() const noexcept { return m_io; }
    uint32_t flags() const noexcept { return m_flags; }
    bool isLocked() const noexcept { return (m_flags & kLocked) != 0; }
    bool isRequestPending() const noexcept { return (m_flags & kRequestPending) != 0; }
    AUserInfo* ownUser() const noexcept { return m_ownUser.get(); }
    const std::map<uint64_t, RefObj::Ptr<AUserInfo>>& users() const noexcept { return m_users; }
    const ChatMap& chats() const noexcept { return m_chats; }
    ResolveList<ANetUserInfo>& unresolvedUsers() noexcept { return m_unresolvedUsers; }
    ResolveList<AGuestInfo>& unresolvedGuests() noexcept { return m_unresolvedGuests; }
    ResolveList<AChatInfo>& unresolvedChats() noexcept { return m_unresolvedChats; }
    uint32_t activeTasks() const noexcept { return m_active.size(); }
    uint32_t queuedTasks() const noexcept { return m_queued.size(); }
    uint32_t failureCount() const noexcept { return m_failures; }
    const std::string& subChannelToken() const noexcept { return m_subChannelToken; }
    NetPCM& phoneCalls() noexcept { return m_phoneCalls; }
    EventsManager& events() noexcept { return m_events; }
    FavoritesMgr& favorites() noexcept { return m_favorites; }
    ClientRequestsManager& requests() noexcept { return m_requests; }
    const ResolverTimings& timings() const noexcept { return m_timings; }
    void setTimings(const ResolverTimings& timings) noexcept { m_timings = timings; }

protected:
    // Posts runTasks when no request is pending and no retry is due.
    void postRunTasks();
    // The error "Resolve objects" to the UI, then the core client closed.
    void failSession(uint32_t code, const std::string& detail);
    void setFlag(uint32_t bits, bool on) noexcept { m_flags = on ? (m_flags | bits) : (m_flags & ~bits); }

private:
    struct RetryTimer;

    void runReadyTasks();
    void armRetry();
    void onRetry();
    void cancelRetry();
    // Common tail of a new user or chat info.
    void enrollInfo(AObjectInfo& info);
    uint32_t sweepResolved(uint32_t& remaining);
    // After an answer: counts it against each chat it was asked for and did
    // not describe, and gives up those at the limit; how many it gave up.
    uint32_t giveUpUndescribedChats();
    void giveUpChat(AChatInfo& chat);
    // Session following (ResolverSession.cpp): takes the decided state and
    // queues the decided tasks.
    void applySession(const SessionAccount& session, const SessionSteps& steps);
    void startRosterSync();
    void finishRosterSync();
    void logUnresolved() const;

    RefObj::Ptr<NetClient> m_netClient;
    boost::asio::io_context& m_io; // the network loop (also after reset)
    TaskQueue m_active;
    ResolveList<ANetUserInfo> m_unresolvedUsers;
    ResolveList<AGuestInfo> m_unresolvedGuests;
    ResolveList<AChatInfo> m_unresolvedChats;
    RefObj::Ptr<AUserInfo> m_ownUser;
    std::map<uint64_t, RefObj::Ptr<AUserInfo>> m_users;
    ChatMap m_chats;
    TaskQueue m_queued;
    uint64_t m_owner = 0;
    int32_t m_channel = -1;
    uint32_t m_flags = kLocked;
    NetPCM m_phoneCalls;
    EventsManager m_events;
    FavoritesMgr m_favorites;
    ResolverTimings m_timings;
    uint32_t m_failures = 0;
    std::unique_ptr<RetryTimer> m_retry;
    std::string m_subChannelToken;
    ClientRequestsManager m_requests;
};

} // namespace DVL::UI
