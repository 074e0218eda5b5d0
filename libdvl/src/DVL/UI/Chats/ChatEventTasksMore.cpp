// The chat event tasks other than the message task: members, shared
// history, guests, title, message user data, delivery status,
// notifications, conference invites, activation and touch.

#include "DVL/UI/Chats/ChatEventTasks.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Resolver/ObjectInfos.h"
#include "DVL/UI/Resolver/Resolver.h"
#include "Log/Log.h"
#include "ZWT/PKT/RoomPackets.h"

#include <cstring>

namespace DVL::UI {

namespace {

// A null info counts as unresolved, so callers can pass the result of a lookup straight in.
bool resolved(const AObjectInfo* info) { return info && info->isResolved(); }

// Bit 0 of the client's flags decides whether a task also waits for user infos. Without a client
// the answer is no, and readiness then rests on the chat's check alone.
bool userResolution(const NetClient* netClient) { return netClient && (netClient->flags() & 1) != 0; }

// Neither on demand nor hidden (global flags bits 0 and 1), and no
// conference chat (type 4).
bool isShown(const AChatInfo& info)
{
    return (info.record().globalFlags & 0x3) == 0 && info.record().type != 4;
}

// The main client moves the chat in its chats list.
void touchChatsList(NetClient* netClient, AChat* chat, uint64_t time)
{
    // Each step may come up empty: without a client, or without a list for this chat, nothing is
    // moved.
    AClient* client = netClient ? netClient->client() : nullptr;
    if (BaseChatsList* list = client ? client->findChatsList(chat->id()) : nullptr)
        list->touchChat(chat, time);
}

bool sameBytes(const Utils::SharedString& a, const Utils::SharedString& b)
{
    // The lengths are compared first, so memcmp never reads past the shorter string, and with a
    // length of 0 or less the contents are not read at all.
    const int32_t la = a.length(), lb = b.length();
    return la == lb && (la <= 0 || std::memcmp(a.data(), b.data(), static_cast<size_t>(la)) == 0);
}

} // namespace

// ---- members

MembershipTask::MembershipTask(const char* name, const MembershipRecord& record, uint32_t kind)
    : AChatTask(name, record.chat), m_fromHistory(record.historic), m_sync(record.replay), m_member(record.member)
{
    m_info.kind = kind;
    // The entry's id in the history is its event time.
    m_info.id = m_info.time = record.version;
    // The two users change places with the kind: a join has the actor first and the member second,
    // the other kind has the member first. Only a join fills third, which JoinTask::requestObjects
    // reads back as the member being replaced, and only a join can be SILENT, by bit 0 of value36.
    if (kind == MessageInfo::JOIN) {
        m_info.first = record.actor;
        m_info.second = record.member;
        m_info.third = record.value88;
        m_info.flags = (record.value36 & 1) != 0 ? MessageInfo::SILENT : 0;
    } else {
        m_info.first = record.member;
        m_info.second = record.actor;
    }
}

bool MembershipTask::isReady(Resolver* resolver)
{
    ASSERT_ON(resolver->io());
    if (!userResolution(resolver->netClient()))
        return AChatTask::isReady(resolver);
    // The member is tested first; while it is unresolved, the chat's check is not run.
    return resolved(resolver->findUser(m_member)) && AChatTask::isReady(resolver);
}

void MembershipTask::requestCommon(Resolver* resolver)
{
    AChatTask::requestObjects(resolver);
    // A chat that is not shown keeps its old time, in line with ui_common, which makes no message
    // for it.
    if (isShown(*chatInfo()))
        chatInfo()->touch(m_info.time, false, nullptr);
    // This request is what isReady waits for, so both depend on the same flag.
    if (userResolution(resolver->netClient()))
        resolver->getUser(m_member);
}

void MembershipTask::ui_common(NetClient* netClient, AChat* chat, const char* entry)
{
    // Only the visible message is dropped here. The change to the member list was already made on
    // the network side in requestObjects, so it holds for chats that are not shown too.
    if (!chat->info() || !isShown(*chat->info())) {
        LOG(Log::DBG, "DVL::UI don't generate %s message for chat %s", entry, chat->id().toLogString().c_str());
        return;
    }
    m_info.chat = chat;
    touchChatsList(netClient, chat, m_info.time);
    chat->messages().receiveMessage(m_info, m_fromHistory, m_sync);
}

JoinTask::JoinTask(const MembershipRecord& join) : MembershipTask("Join", join, MessageInfo::JOIN) {}

void JoinTask::requestObjects(Resolver* resolver)
{
    ASSERT_ON(resolver->io());
    requestCommon(resolver);
    // By now the chat has been touched and the user requested; an entry that does not apply to the
    // members skips just the changes to the member list.
    if (!appliesToMembers())
        return;
    AChatInfo& info = *chatInfo();
    const uint64_t replaced = m_info.third;
    // When third names a member and that member could be removed, the new one is added as its
    // replacement (last argument true). With third 0, or if the removal fails, it is a plain add,
    // and if that reports no change there is nothing to pass on to the UI.
    if (replaced != 0 && info.delMember(replaced, m_info.time))
        info.addMember(member(), m_info.time, true);
    else if (!info.addMember(member(), m_info.time, false))
        return;
    NetClient* netClient = resolver->netClient();
    // Joining a chat oneself invalidates its info instead of syncing the member change. m_ownJoin
    // carries this result over to ui_exec4Chat, which has no other way to know that the member
    // list really changed.
    if (netClient && member() == netClient->myUID()) {
        resolver->invalidateChat(info);
        m_ownJoin = true;
    } else {
        info.syncUI(resolver);
    }
}

void JoinTask::ui_exec4Chat(NetClient* netClient, AChat* chat)
{
    ASSERT_ON(chat->uiThread());
    // The history sync is started only for one's own join that changed the member list, and before
    // the join message is handed to the store.
    if (m_ownJoin && chat->info() && chat->info()->record().type == 3)
        chat->messages().syncChannelHistory();
    ui_common(netClient, chat, "JOIN");
}

void LeaveTask::requestObjects(Resolver* resolver)
{
    ASSERT_ON(resolver->io());
    requestCommon(resolver);
    // The order matters: delMember runs only for an entry that applies to the members, and the UI
    // is told only if it reports a removal.
    if (appliesToMembers() && chatInfo()->delMember(member(), m_info.time))
        chatInfo()->syncUI(resolver);
}

void LeaveTask::ui_exec4Chat(NetClient* netClient, AChat* chat)
{
    ASSERT_ON(chat->uiThread());
    ui_common(netClient, chat, "LEAVE");
}

// ---- shared history: fixed part 24 from, 32 to, 40 time, 48 joined time

ShareHistoryTask::ShareHistoryTask(const ZWT::PKT::ShareHistory& packet, uint64_t owner, bool fromHistory, bool sync)
    : AChatTask("ShareHistory", UserChatID{packet.chatId(), owner}),
      m_from(packet.fixedU64(24)),
      m_to(packet.uid()),
      m_time(packet.fixedU64(40)),
      m_joined(packet.fixedU64(48)),
      m_fromHistory(fromHistory),
      m_sync(sync)
{
}

void ShareHistoryTask::requestObjects(Resolver* resolver)
{
    ASSERT_ON(resolver->io());
    AChatTask::requestObjects(resolver);
    if (userResolution(resolver->netClient())) {
        resolver->getUser(m_from);
        resolver->getUser(m_to);
    }
    // A live event, or a history entry that is being synced, sets the joined time; a plain history
    // entry (m_fromHistory true, m_sync false) leaves it alone. ui_exec4Chat uses the same test,
    // so the network side's info and the UI's chat change for the same events.
    if (!m_fromHistory || m_sync)
        chatInfo()->updateMemberJoined(m_to, m_joined);
}

bool ShareHistoryTask::isReady(Resolver* resolver)
{
    ASSERT_ON(resolver->io());
    if (!userResolution(resolver->netClient()))
        return AChatTask::isReady(resolver);
    const bool users = resolved(resolver->findUser(m_from)) && resolved(resolver->findUser(m_to));
    // The chat's check runs also when a user is missing, for its effects.
    return AChatTask::isReady(resolver) && users;
}

void ShareHistoryTask::ui_exec4Chat(NetClient* netClient, AChat* chat)
{
    ASSERT_ON(chat->uiThread());
    // Only the joined time and the place in the chats list depend on this test; the service
    // message below is handed over for plain history entries too.
    if (!m_fromHistory || m_sync) {
        chat->updateMemberJoined(m_to, m_joined);
        touchChatsList(netClient, chat, m_time);
    }
    MessageInfo info;
    info.chat = chat;
    info.kind = MessageInfo::SERVICE;
    info.id = info.time = m_time;
    info.first = m_from;
    info.second = m_to;
    chat->messages().receiveMessage(info, m_fromHistory, m_sync);
}

// ---- guests and title: network side only

GuestJoinTask::GuestJoinTask(const GuestInfo& guest) : AChatTask("GuestJoin", guest.chat), m_guest(guest) {}

void GuestJoinTask::requestObjects(Resolver* resolver)
{
    ASSERT_ON(resolver->io());
    AChatTask::requestObjects(resolver);
    AGuestInfo* guest = resolver->getGuestInfo(chat(), m_guest.uid);
    // If update does not take the data, nothing goes to the UI.
    if (!guest->update(m_guest))
        return;
    // The guest is unlocked only when its chat already is, because && stops at a locked chat. The
    // sync then happens just for the call in which unlock reports success.
    if (chatInfo()->isUnlocked() && guest->unlock())
        guest->syncUI(resolver);
}

GuestLeaveTask::GuestLeaveTask(const GuestInfo& guest) : AChatTask("GuestLeave", guest.chat), m_guestId(guest.uid) {}

void GuestLeaveTask::requestObjects(Resolver* resolver)
{
    ASSERT_ON(resolver->io());
    AChatTask::requestObjects(resolver);
    // The pointer adopts a reference without adding one. The copy held by the lambda below keeps
    // the guest alive until the UI thread has run it, although the chat info no longer has it.
    RefObj::Ptr<AGuestInfo> guest(chatInfo()->takeGuest(m_guestId));
    NetClient* netClient = resolver->netClient();
    // The guest is gone from the chat info at this point in any case; one that is not in step is
    // just not reported to the UI.
    if (!guest || !guest->isInStep() || !netClient)
        return;
    // The client and the chat are looked up when the call runs, not captured here, since either
    // may have gone by then.
    netClient->io_safePost2UI1([guest](NetClient& nc, uint32_t) {
        AClient* owner = nc.client();
        if (!owner)
            return;
        if (AChat* chat = owner->findChat(guest->chat()))
            chat->removeGuest(guest.get());
        else
            LOG(Log::PNC, "Chat %s not found", guest->chat().toLogString().c_str());
    });
}

RoomUpdateTask::RoomUpdateTask(const RoomRecord& room)
    : AChatTask("RoomUpdate", room.chat), m_title(room.subject), m_appMeta(room.secondText), m_time(room.version)
{
}

void RoomUpdateTask::requestObjects(Resolver* resolver)
{
    ASSERT_ON(resolver->io());
    AChatTask::requestObjects(resolver);
    chatInfo()->touch(m_time, false, nullptr);
    // The chat's time was touched regardless; the UI sync follows only if setTitle reports that it
    // took the new values.
    if (chatInfo()->setTitle(m_title, m_appMeta, m_time))
        chatInfo()->syncUI(resolver);
}

// ---- UI-only tasks

MUDTask::MUDTask(MessageUserData& data) : AChatTask("MUD", data.chat), m_data(&data) { data.addRef(); }

void MUDTask::ui_exec4Chat(NetClient*, AChat* chat)
{
    ASSERT_ON(chat->uiThread());
    const uint64_t target = m_data->valueA;
    AMessage* message = chat->messages().findMessage(target);
    // Text equal to the stored one is skipped, so a repeated event causes no change notice and no
    // update of the read state.
    if (message && !sameBytes(message->userData(), m_data->text)) {
        message->setUserData(m_data->text);
        message->syncCallMessageState();
        chat->onMessageChanged(message, true);
        if (chat->flags() & AChat::VISIBLE)
            chat->messages().updateMRS(0);
    }
    // The invite names the chat message that carries the call.
    ACallInfo* call = chat->call();
    // The call is served whether or not the message was found or its data differed.
    // ChatMessagesManager::receiveMessage does the same handover for a call message that is placed
    // with user data already in it.
    if (call && call->invite().value48 == target)
        call->onMUDText(*chat, std::string(m_data->text.c_str(), static_cast<size_t>(m_data->text.length())));
    else
        LOG(Log::DBG, "DVL::UI::MUDTask call not found for message %lu", target);
}

MDSTask::MDSTask(const DeliveryStatusRecord& status)
    : AChatTask("MDS", status.chat),
      m_messageTime(status.value32),
      m_statusTime(status.value40),
      m_first(status.list69),
      m_second(status.list70)
{
}

void MDSTask::ui_exec4Chat(NetClient*, AChat* chat)
{
    ASSERT_ON(chat->uiThread());
    chat->messages().onMDS(m_messageTime, m_statusTime, m_first, m_second);
}

NotificationTask::NotificationTask(ChatNotification& notification)
    : AChatTask("Notification", notification.chat), m_notification(&notification)
{
    // The task runs later on the UI thread and must keep the notification until then, so it takes
    // a reference of its own.
    notification.addRef();
}

void NotificationTask::ui_exec4Chat(NetClient*, AChat* chat)
{
    ASSERT_ON(chat->uiThread());
    chat->onNotification(*m_notification);
}

ConfInviteTask::ConfInviteTask(ConfInvite& invite) : AChatTask("ConfInvite", invite.chat), m_invite(&invite)
{
    invite.addRef();
}

void ConfInviteTask::ui_exec4Chat(NetClient*, AChat* chat)
{
    ASSERT_ON(chat->uiThread());
    chat->processConfInvite(*m_invite);
}

void ChatActivateTask::ui_exec4Chat(NetClient*, AChat* chat)
{
    ASSERT_ON(chat->uiThread());
    chat->setActive(m_active);
}

void TouchChatTask::io_exec(NetClient*, Resolver* resolver)
{
    ASSERT_ON(resolver->io());
    // The network side does all the work here, and the UI is synced only if the on demand state
    // was really removed.
    if (chatInfo()->removeOnDemand())
        chatInfo()->syncUI(resolver);
}

} // namespace DVL::UI
