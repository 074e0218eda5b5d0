#pragma once
// Resolver tasks. The first group carries the client model's own steps
// (the client-ready step and the request tracker; the session's tasks are
// in SessionTasks.h); the second names the tasks of the later
// subsystems (chats, contacts, telephony, user events) with the
// constructors the core listener uses and no work yet: they are replaced
// by their own subsystems.
//
// Thread: created and run on the network thread; UI steps on the UI
// thread. Ownership: owned by the resolver they are handed to.

#include "DVL/ProgressStatus.h"
#include "DVL/UI/Resolver.h"
#include "DVL/UI/SessionTasks.h"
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

// ---- tasks of the later subsystems, named for the routing

#define DVL_UI_NAMED_TASK(Name)                                                                            \
    class Name : public ResolvTask                                                                         \
    {                                                                                                      \
    public:                                                                                                \
        template <class... Args>                                                                           \
        explicit Name(Args&&...) : ResolvTask(#Name)                                                       \
        {                                                                                                  \
        }                                                                                                  \
    }

DVL_UI_NAMED_TASK(MessageTask);
DVL_UI_NAMED_TASK(NotificationTask);
DVL_UI_NAMED_TASK(MUDTask);
DVL_UI_NAMED_TASK(MDSTask);
DVL_UI_NAMED_TASK(JoinTask);
DVL_UI_NAMED_TASK(LeaveTask);
DVL_UI_NAMED_TASK(RoomUpdateTask);
DVL_UI_NAMED_TASK(GuestJoinTask);
DVL_UI_NAMED_TASK(GuestLeaveTask);
DVL_UI_NAMED_TASK(ConfInviteTask);
DVL_UI_NAMED_TASK(ShareHistoryTask);
DVL_UI_NAMED_TASK(ChatActivateTask);
DVL_UI_NAMED_TASK(TouchChatTask);
DVL_UI_NAMED_TASK(UnlockObjectTask);
DVL_UI_NAMED_TASK(ContactInfoTask);
DVL_UI_NAMED_TASK(SuggestedListTask);
DVL_UI_NAMED_TASK(GroupInfoTask);
DVL_UI_NAMED_TASK(RecentCallsTask);
DVL_UI_NAMED_TASK(MeetingTask);
DVL_UI_NAMED_TASK(EventTask);

#undef DVL_UI_NAMED_TASK

} // namespace DVL::UI
