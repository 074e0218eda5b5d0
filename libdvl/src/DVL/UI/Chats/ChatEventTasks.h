#pragma once
// The chat event tasks: everything the service reports about a chat
// (messages, joins and leaves, shared history, guests, title updates,
// message user data and delivery statuses, notifications, conference
// invites, activation and touch) becomes one task on the resolver of its
// channel. It waits until its chat (and the users it names) are known,
// brings the network-side chat info up to date, then applies the event to
// the client's chat on the UI thread. Received messages are acknowledged.
// A message of a history or search answer goes to the messages callback of
// its request instead; one whose request was given up while it waited is
// dropped (it is neither live nor asked for any more).
//
// Thread: constructed and run up to io_exec on the network thread; the
// ui_exec4Chat steps on the UI thread. Ownership: owned by the resolver,
// then by the closure of its UI step; the core records are shared, counted.

#include "DVL/ConfInvite.h"
#include "DVL/GuestInfo.h"
#include "DVL/ListenerRecords.h"
#include "DVL/Messages.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Calls/ChatCallInfo.h"
#include "DVL/UI/Chats/ChatMessagesManager.h"
#include "DVL/UI/Chats/MessageInfo.h"
#include "DVL/UI/Resolver/ResolvTask.h"

#include <string>

namespace ZWT::PKT {
class ShareHistory;
}

namespace DVL::UI {

class MessageTask : public AChatTask
{
public:
    explicit MessageTask(ChatMessage& message);
    uint64_t forwardUser() const noexcept { return m_forwardUser; }

    void requestObjects(Resolver* resolver) override;
    bool isReady(Resolver* resolver) override;
    void io_exec(NetClient* netClient, Resolver* resolver) override;
    void ui_exec4Chat(NetClient* netClient, AChat* chat) override;
    void ui_exec4ChatC2(NetClient* netClient, AChat* chat) override;
    void onRequestGivenUp(uint32_t number) override;

    // The process-wide local index given to messages without a sent time.
    static uint32_t lastLocalIndex() noexcept;

private:
    bool deliverToRequest(NetClient& netClient);
    void sendReceipt(NetClient& netClient);
    void store(AChat* chat);

    RefObj::Ptr<ChatMessage> m_message;
    uint64_t m_forwardUser = 0;
    bool m_givenUp = false; // its request was given up: it is dropped
};

// A member joined (kind 1) or left (kind 2).
class MembershipTask : public AChatTask
{
public:
    MembershipTask(const char* name, const MembershipRecord& record, uint32_t kind);
    bool isReady(Resolver* resolver) override;

protected:
    // The member the task resolves: the joined user, or the user who left.
    uint64_t member() const noexcept { return m_member; }
    bool appliesToMembers() const noexcept { return !m_fromHistory || m_sync; }
    // Touches the chat info when it is shown; asks for the member.
    void requestCommon(Resolver* resolver);
    // entry: "JOIN" or "LEAVE", for the log of a chat that is not shown.
    void ui_common(NetClient* netClient, AChat* chat, const char* entry);

    MessageInfo m_info;
    const bool m_fromHistory;
    const bool m_sync;

private:
    const uint64_t m_member;
};

class JoinTask : public MembershipTask
{
public:
    explicit JoinTask(const MembershipRecord& join);
    bool ownJoin() const noexcept { return m_ownJoin; }
    void requestObjects(Resolver* resolver) override;
    void ui_exec4Chat(NetClient* netClient, AChat* chat) override;
    void ui_exec4ChatC2(NetClient* netClient, AChat* chat) override { ui_exec4Chat(netClient, chat); }

private:
    bool m_ownJoin = false;
};

class LeaveTask : public MembershipTask
{
public:
    explicit LeaveTask(const MembershipRecord& kick) : MembershipTask("Leave", kick, MessageInfo::LEAVE) {}
    void requestObjects(Resolver* resolver) override;
    void ui_exec4Chat(NetClient* netClient, AChat* chat) override;
    void ui_exec4ChatC2(NetClient* netClient, AChat* chat) override { ui_exec4Chat(netClient, chat); }
};

class ShareHistoryTask : public AChatTask
{
public:
    ShareHistoryTask(const ZWT::PKT::ShareHistory& packet, uint64_t owner, bool fromHistory, bool sync);
    void requestObjects(Resolver* resolver) override;
    bool isReady(Resolver* resolver) override;
    void ui_exec4Chat(NetClient* netClient, AChat* chat) override;
    void ui_exec4ChatC2(NetClient* netClient, AChat* chat) override { ui_exec4Chat(netClient, chat); }

private:
    uint64_t m_from, m_to, m_time, m_joined;
    const bool m_fromHistory, m_sync;
};

class GuestJoinTask : public AChatTask
{
public:
    explicit GuestJoinTask(const GuestInfo& guest);
    void requestObjects(Resolver* resolver) override;
    // The change reaches the chat through the info's UI copy.
    void ui_exec4Chat(NetClient*, AChat*) override {}
    void ui_exec4ChatC2(NetClient*, AChat*) override {}

private:
    const GuestInfo m_guest;
};

class GuestLeaveTask : public AChatTask
{
public:
    explicit GuestLeaveTask(const GuestInfo& guest);
    void requestObjects(Resolver* resolver) override;
    // The change reaches the chat through the info's UI copy.
    void ui_exec4Chat(NetClient*, AChat*) override {}
    void ui_exec4ChatC2(NetClient*, AChat*) override {}

private:
    const uint64_t m_guestId;
};

class RoomUpdateTask : public AChatTask
{
public:
    explicit RoomUpdateTask(const RoomRecord& room);
    void requestObjects(Resolver* resolver) override;
    // The change reaches the chat through the info's UI copy.
    void ui_exec4Chat(NetClient*, AChat*) override {}
    void ui_exec4ChatC2(NetClient*, AChat*) override {}

private:
    const std::string m_title, m_appMeta;
    const uint64_t m_time;
};

class MUDTask : public AChatTask
{
public:
    explicit MUDTask(MessageUserData& data);
    void ui_exec4Chat(NetClient* netClient, AChat* chat) override;
    void ui_exec4ChatC2(NetClient* netClient, AChat* chat) override { ui_exec4Chat(netClient, chat); }

private:
    RefObj::Ptr<MessageUserData> m_data;
};

class MDSTask : public AChatTask
{
public:
    explicit MDSTask(const DeliveryStatusRecord& status);
    void ui_exec4Chat(NetClient* netClient, AChat* chat) override;
    void ui_exec4ChatC2(NetClient* netClient, AChat* chat) override { ui_exec4Chat(netClient, chat); }

private:
    const uint64_t m_messageTime, m_statusTime;
    const std::string m_first, m_second;
};

class NotificationTask : public AChatTask
{
public:
    explicit NotificationTask(ChatNotification& notification);
    void ui_exec4Chat(NetClient* netClient, AChat* chat) override;
    void ui_exec4ChatC2(NetClient* netClient, AChat* chat) override { ui_exec4Chat(netClient, chat); }

private:
    RefObj::Ptr<ChatNotification> m_notification;
};

class ConfInviteTask : public AChatTask
{
public:
    explicit ConfInviteTask(ConfInvite& invite);
    void ui_exec4Chat(NetClient* netClient, AChat* chat) override;
    void ui_exec4ChatC2(NetClient* netClient, AChat* chat) override { ui_exec4Chat(netClient, chat); }

private:
    RefObj::Ptr<ConfInvite> m_invite;
};

class ChatActivateTask : public AChatTask
{
public:
    ChatActivateTask(const UserChatID& chat, bool active) : AChatTask("ChatActivate", chat), m_active(active) {}
    void ui_exec4Chat(NetClient* netClient, AChat* chat) override;
    void ui_exec4ChatC2(NetClient* netClient, AChat* chat) override { ui_exec4Chat(netClient, chat); }

private:
    const bool m_active;
};

// The chat leaves its on-demand state; no UI step.
class TouchChatTask : public AChatTask
{
public:
    explicit TouchChatTask(const UserChatID& chat) : AChatTask("TouchChat", chat) {}
    void io_exec(NetClient* netClient, Resolver* resolver) override;
};

} // namespace DVL::UI
