#pragma once
// Resolver tasks not built yet (the session's tasks are in
// Resolver/SessionTasks.h, the contact and group tasks in Contacts, the
// call-history and meeting tasks in Calls and Meetings): a task not built
// yet is named here with the constructors the core listener uses and no
// work; none is left.
//
// Thread: created and run on the network thread; UI steps on the UI
// thread. Ownership: reference counted; the resolver they are handed to
// holds them until they have run.

#include "DVL/ProgressStatus.h"
#include "DVL/UI/Chats/ChatEventTasks.h"
#include "DVL/UI/Resolver/EventTask.h"
#include "DVL/UI/Resolver/RequestTrackerTask.h"
#include "DVL/UI/Resolver/ResolvTask.h"
#include "DVL/UI/Resolver/Resolver.h"
#include "DVL/UI/Resolver/SessionTasks.h"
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

// ---- tasks named for the routing (the chat event and user-event tasks
// have their own headers)

#define DVL_UI_NAMED_TASK(Name)                                                                            \
    class Name : public ResolvTask                                                                         \
    {                                                                                                      \
    public:                                                                                                \
        template <class... Args>                                                                           \
        explicit Name(Args&&...)                                                                           \
        {                                                                                                  \
        }                                                                                                  \
        bool isReady(Resolver*) override { return true; }                                                  \
        void io_exec(NetClient*, Resolver*) override {}                                                    \
        std::string name() const override { return #Name; }                                                \
    }

#undef DVL_UI_NAMED_TASK

} // namespace DVL::UI
