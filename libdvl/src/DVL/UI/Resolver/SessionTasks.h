#pragma once
// The tasks that move an account's session forward in the main resolver's
// queue, so that the UI learns of them in order with the events before
// them, and the task that releases a new info to the UI once it is
// resolved (UnlockObjectTask): the login of the main account is complete (LoginOkTask), an
// additional account got its channel (SubChannelTask), the session of an
// account is ready (SessionReadyTask); and the handler of the recent-chats
// answer (RecentChatsTask::onProgress).
//
// Thread: made and run on NET; the UI steps run on the UI thread while the
// client is attached. Ownership: owned by the resolver they are handed to.

#include "DVL/ProgressStatus.h"
#include "DVL/UI/Resolver/ResolvTask.h"
#include "RefObj.h"

#include <cstdint>
#include <string>

namespace DVL::UI {

class AObjectInfo;
class AUserInfo;

// Releases a new or re-resolved user or chat info to the UI once it is
// resolved; tasks behind it wait until then. A chat's members are released
// before the chat, its guests with it. It posts no UI step: the infos reach
// the UI through their own copies.
class UnlockObjectTask : public ResolvTask
{
public:
    // Takes a reference of its own.
    explicit UnlockObjectTask(AObjectInfo* info);
    ~UnlockObjectTask() override;

    bool isReady(Resolver* resolver) override;
    void io_exec(NetClient* netClient, Resolver* resolver) override;
    // A resolved info is still unlocked, so a later copy reaches the UI.
    void onDropped() override;
    bool waitsFor(const AObjectInfo& info) const override { return m_info.get() == &info; }
    std::string name() const override;
    bool postsOnlyClones() const override { return true; }

    AObjectInfo& info() const noexcept { return *m_info; }

private:
    RefObj::Ptr<AObjectInfo> m_info;
};

// The main client is told that the connection is ready (state 5).
class LoginOkTask : public ResolvTask
{
public:
    bool isReady(Resolver*) override { return true; }
    void ui_exec(NetClient* netClient, uint64_t owner) override;
    std::string name() const override { return "LoginOk"; }
};

// An additional account got (channel > 0) or lost (channel 0) its channel;
// it waits until the account's own user is resolved.
class SubChannelTask : public ResolvTask
{
public:
    SubChannelTask(uint64_t account, int32_t channel, std::string token)
        : m_account(account), m_channel(channel), m_token(std::move(token))
    {
    }
    void requestObjects(Resolver* resolver) override;
    bool isReady(Resolver* resolver) override;
    void ui_exec(NetClient* netClient, uint64_t owner) override;
    std::string name() const override;

private:
    AUserInfo* m_user = nullptr; // the resolver keeps it alive
    const uint64_t m_account;
    const int32_t m_channel;
    const std::string m_token;
};

// The session of an account is ready; for the main account (channel 0)
// the main client processes it, for another one it is only logged.
class SessionReadyTask : public ResolvTask
{
public:
    SessionReadyTask(uint64_t account, int32_t channel) : m_account(account), m_channel(channel) {}
    bool isReady(Resolver*) override { return true; }
    void io_exec(NetClient* netClient, Resolver* resolver) override;
    void ui_exec(NetClient* netClient, uint64_t owner) override;
    // The second client takes the account's channel.
    void ui2_exec(NetClient* netClient, uint64_t owner) override;
    std::string name() const override { return "SessionReadyTask"; }

private:
    const uint64_t m_account;
    const int32_t m_channel;
};

// The recent-chats answer: each chat of it becomes a chat info of the
// channel's resolver, the final status a request tracker. No task of this
// class is made.
struct RecentChatsTask
{
    static void onProgress(uint32_t channel, uint32_t number, const ProgressStatus& status, uint32_t option,
                           NetClient& netClient);
};

} // namespace DVL::UI
