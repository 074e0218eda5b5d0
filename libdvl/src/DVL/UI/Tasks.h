#pragma once
// Resolver tasks. The first group carries the client model's own steps
// (login accepted, session ready, sub-channel, the client-ready step and
// the request tracker); the second names the tasks of the later
// subsystems (chats, contacts, telephony, user events) with the
// constructors the core listener uses and no work yet: they are replaced
// by their own subsystems.
//
// Thread: created and run on the network thread; UI steps on the UI
// thread. Ownership: owned by the resolver they are handed to.

#include "DVL/ProgressStatus.h"
#include "DVL/UI/ChatEventTasks.h"
#include "DVL/UI/EventTask.h"
#include "DVL/UI/Resolver.h"
#include "DVL/UserChatID.h"

#include <cstdint>
#include <functional>
#include <string>

namespace ZWT::PKT {
class CallMessage;
class ContactCmd;
class EventPacket;
class GroupPacket;
class MeetingPacket;
}

namespace DVL::UI {

// Its UI step tells the bridge that the session is established (state 5).
class LoginOkTask : public ResolvTask
{
public:
    LoginOkTask() : ResolvTask("LoginOkTask") {}
    bool hasUIStep() const override { return true; }
    void ui_exec(NetClient& netClient) override;
};

// The session of the main account is ready.
class SessionReadyTask : public ResolvTask
{
public:
    SessionReadyTask() : ResolvTask("SessionReadyTask") {}
    bool hasUIStep() const override { return true; }
    void ui_exec(NetClient& netClient) override;
};

// An additional account got (channel > 0) or lost (channel 0) its channel.
class SubChannelTask : public ResolvTask
{
public:
    SubChannelTask(uint64_t account, int32_t channel, std::string token)
        : ResolvTask("SubChannelTask"), m_account(account), m_channel(channel), m_token(std::move(token))
    {
    }
    bool hasUIStep() const override { return true; }
    void ui_exec(NetClient& netClient) override;

private:
    const uint64_t m_account;
    const int32_t m_channel;
    const std::string m_token;
};

// Runs a function of the NetClient on the UI thread, behind the tasks
// queued before it.
class MainClientFTask : public ResolvTask
{
public:
    explicit MainClientFTask(std::function<void(NetClient&)> fn) : ResolvTask("MainClientFTask"), m_fn(std::move(fn)) {}
    bool hasUIStep() const override { return true; }
    void ui_exec(NetClient& netClient) override { m_fn(netClient); }

private:
    std::function<void(NetClient&)> m_fn;
};

// Hands a request's status to the callback registered under its number.
class RequestTrackerTask : public ResolvTask
{
public:
    RequestTrackerTask(uint32_t number, const ProgressStatus& status)
        : ResolvTask("RequestTrackerTask"), m_number(number), m_status(status)
    {
    }
    void io_exec(Resolver& resolver) override { CompleteNow(*resolver.netClient(), m_number, m_status); }
    // Delivers at once, without a task.
    static void CompleteNow(NetClient& netClient, uint32_t number, const ProgressStatus& status);

private:
    const uint32_t m_number;
    const ProgressStatus m_status;
};

// ---- tasks of the later subsystems, named for the routing (the chat event
// and user-event tasks have their own headers)

#define DVL_UI_NAMED_TASK(Name)                                                                            \
    class Name : public ResolvTask                                                                         \
    {                                                                                                      \
    public:                                                                                                \
        template <class... Args>                                                                           \
        explicit Name(Args&&...) : ResolvTask(#Name)                                                       \
        {                                                                                                  \
        }                                                                                                  \
    }

DVL_UI_NAMED_TASK(UnlockObjectTask);
DVL_UI_NAMED_TASK(ContactInfoTask);
DVL_UI_NAMED_TASK(SuggestedListTask);
DVL_UI_NAMED_TASK(GroupInfoTask);
DVL_UI_NAMED_TASK(RecentCallsTask);
DVL_UI_NAMED_TASK(MeetingTask);

#undef DVL_UI_NAMED_TASK

// The recent-chats answer: only the tracker until chats come.
struct RecentChatsTask
{
    static void onProgress(uint32_t channel, uint32_t number, const ProgressStatus& status, uint32_t option,
                           NetClient& netClient);
};

} // namespace DVL::UI
