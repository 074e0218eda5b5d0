// The core listener's chat, room, history and packet notifications.

#include "DVL/ChatManagerImpl.h"
#include "ASIO/ThreadCheck.h"
#include "DVL/Client.h"
#include "DVL/ClientImpl.h"
#include "DVL/ConfInvite.h"
#include "DVL/GuestInfo.h"
#include "DVL/Messages.h"
#include "DVL/UI/Client/DVLListener.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Contacts/GroupRequests.h"
#include "DVL/UI/Meetings/MeetingTask.h"
#include "DVL/UI/Resolver/ObjectInfos.h"
#include "DVL/UI/Resolver/Resolver.h"
#include "DVL/UI/Calls/RecentCallsTask.h"
#include "DVL/ProgressStatus.h"
#include "DVL/UI/Chats/ChatEventTasks.h"
#include "DVL/UI/Resolver/EventTask.h"
#include "DVL/UI/Resolver/RequestTrackerTask.h"
#include "DVL/UI/Resolver/ResolvTask.h"
#include "DVL/UI/Resolver/SessionTasks.h"
#include "Log/Log.h"
#include "ZWT/PKT/CommandPackets.h"
#include "ZWT/PKT/RoomPackets.h"

namespace DVL::UI {

namespace {

// Log lines print a 64-bit time as two 32-bit halves, high first: 0x0000000500000007 comes out as
// "5.7".
uint32_t high(uint64_t time) { return static_cast<uint32_t>(time >> 32); }
uint32_t low(uint64_t time) { return static_cast<uint32_t>(time); }

} // namespace

// Formats the chat with a placeholder owner of 0, then cuts the text at the last '@' so that owner
// never shows in the log. The log form has to contain an '@': without one, rfind returns npos and
// resize throws.
std::string DVLListener::chatText(const ZWT::ChatID& chat)
{
    std::string text = UserChatID{chat, 0}.toLogString();
    text.resize(text.rfind('@'));
    return text;
}

// Brings the resolver's info for one chat in line with the core's record of it. With loaded set,
// the chat is looked up among all kinds and its info is fetched with getChatInfo; otherwise only a
// group chat is looked up, and only an info that can already be found is touched. Nothing happens
// when there is no core or the core does not hold the chat.
void DVLListener::syncChatWithCore(Resolver& resolver, const UserChatID& chat, bool loaded)
{
    DVL::Client* core = m_netClient->core();
    if (!core)
        return;
    // A loaded chat of either kind gets its info; a room update only
    // refreshes a group chat whose info exists.
    ChatManagerImpl& registry = core->impl().chats();
    const ChatManagerImpl::ChatPtr found =
        loaded ? registry.getChat(chat) : ChatManagerImpl::ChatPtr(registry.findGroupChat(chat));
    if (!found)
        return;
    AChatInfo* info = loaded ? resolver.getChatInfo(chat, 0, false) : resolver.findChatInfo(chat);
    // The UI is refreshed only when syncWithDVLChat returns true, so a sync that returns false
    // costs no UI work.
    if (info && info->syncWithDVLChat(*found, &resolver))
        info->syncUI(&resolver);
}

// On success the chat's info is synced from the core first and the status is tracked afterwards.
// Whoever waits on the request is therefore answered when the info already matches the core. Keep
// this order.
void DVLListener::loadChatProgress(uint32_t channel, uint32_t number, const ProgressStatus& status)
{
    ASSERT_ON(m_netClient->io());
    LOG(Log::EVT, "DVL::Listener::loadChatProgress(%u)", number);
    // Without a client this returns before track as well, unlike the room progress handlers below,
    // which pass their status on with no such check.
    if (!clientSet())
        return;
    // Any other status skips the sync but is still tracked, so a failed load reaches the request
    // that asked for it. The chat key is built from the status itself: objectId is the chat and
    // owner the account.
    if (status.status == ProgressStatus::SUCCESS)
        syncChatWithCore(resolverOf(channel), UserChatID{status.objectId, status.owner}, true);
    // A private chat's load reports its chat, then its end: the first
    // status answers the opener.
    track(channel, number, status, false, true);
}

// The start, join, kick, leave, subject and share-history handlers share one shape: check the
// thread, log, and give the request number and status to track without extra flags. They change no
// chat state here; room changes come in through dvlRoomUpdated, dvlRoomJoined and dvlRoomKick.
void DVLListener::dvlStartRoomProgress(uint32_t channel, uint32_t number, const ProgressStatus& status)
{
    ASSERT_ON(m_netClient->io());
    LOG(Log::EVT, "DVL::Listener::dvlStartRoomProgress(%u)", number);
    track(channel, number, status);
}

void DVLListener::dvlRoomJoinProgress(uint32_t channel, uint32_t number, const ProgressStatus& status)
{
    ASSERT_ON(m_netClient->io());
    LOG(Log::EVT, "DVL::Listener::dvlRoomJoinProgress()");
    track(channel, number, status);
}

void DVLListener::dvlRoomKickProgress(uint32_t channel, uint32_t number, const ProgressStatus& status)
{
    ASSERT_ON(m_netClient->io());
    LOG(Log::EVT, "DVL::Listener::dvlRoomKickProgress()");
    track(channel, number, status);
}

void DVLListener::dvlRoomLeaveProgress(uint32_t channel, uint32_t number, const ProgressStatus& status)
{
    ASSERT_ON(m_netClient->io());
    LOG(Log::EVT, "DVL::Listener::dvlRoomLeaveProgress()");
    track(channel, number, status);
}

void DVLListener::dvlRoomSubjectProgress(uint32_t channel, uint32_t number, const ProgressStatus& status)
{
    ASSERT_ON(m_netClient->io());
    LOG(Log::EVT, "DVL::Listener::dvlRoomSubjectProgress()");
    track(channel, number, status);
}

void DVLListener::dvlShareHistoryProgress(uint32_t channel, uint32_t number, const ProgressStatus& status)
{
    ASSERT_ON(m_netClient->io());
    LOG(Log::EVT, "DVL::Listener::dvlShareHistoryProgress()");
    track(channel, number, status);
}

// A room update has two effects: the group's existing info is synced at once, and a RoomUpdateTask
// is posted to the resolver. The task is posted even when the sync found nothing to refresh.
void DVLListener::dvlRoomUpdated(uint32_t channel, const RoomRecord& room)
{
    ASSERT_ON(m_netClient->io());
    LOG(Log::EVT, "DVL::Listener::dvlRoomUpdated(%s, %u.%u, %s, %s)", chatText(room.chat).c_str(), high(room.version),
        low(room.version), room.subject.c_str(), room.secondText.c_str());
    if (!clientSet())
        return;
    // While disconnected the whole update is dropped, so neither the sync nor the task runs.
    if (!m_netClient->isConnected()) {
        LOG(Log::WRN, "DVL:: Skip room update for not connected client");
        return;
    }
    Resolver& resolver = resolverOf(channel);
    // Passing false keeps an update from creating an info for a chat that has none. The sync
    // stands before the post, so the info has been compared with the core by the time the task is
    // queued.
    syncChatWithCore(resolver, room.chat, false);
    resolver.postTask(new RoomUpdateTask(room));
}

void DVLListener::dvlRoomJoined(uint32_t channel, const MembershipRecord& join)
{
    ASSERT_ON(m_netClient->io());
    LOG(Log::EVT, "DVL::Listener::dvlRoomJoined(%u.%u, %s, %lu, %lu)", high(join.version), low(join.version),
        chatText(join.chat).c_str(), join.member, join.actor);
    if (!clientSet())
        return;
    // The task is allocated only after the client check, so the early return has nothing to free.
    // From the next line on the resolver has it.
    auto* task = new JoinTask(join);
    // Replayed joins use addTask and live ones postTask. As with history sync messages in
    // dvlChatMessage, addTask goes past the persona's queue, while a posted task waits its turn
    // there.
    join.replay ? resolverOf(channel).addTask(task) : resolverOf(channel).postTask(task);
}

// The counterpart of dvlRoomJoined: a removal becomes a LeaveTask, in which member is the one
// removed and actor the one who did it. Replayed and live records take the same two routes as
// joins, so a change to the routing of one should be made to the other.
void DVLListener::dvlRoomKick(uint32_t channel, const MembershipRecord& kick)
{
    ASSERT_ON(m_netClient->io());
    LOG(Log::EVT, "DVL::Listener::dvlRoomKick(%u.%u, %s, %lu by %lu)", high(kick.version), low(kick.version),
        chatText(kick.chat).c_str(), kick.member, kick.actor);
    if (!clientSet())
        return;
    auto* task = new LeaveTask(kick);
    kick.replay ? resolverOf(channel).addTask(task) : resolverOf(channel).postTask(task);
}

// Only guests who arrive live produce a task. A guest reported with loaded set is logged as "LOAD"
// and goes no further.
void DVLListener::dvlChatGuestJoined(uint32_t channel, const GuestInfo& guest)
{
    ASSERT_ON(m_netClient->io());
    LOG(Log::EVT, "DVL::Listener::dvlChatGuestJoined(%lu, %s, %s) - %s", guest.uid, guest.name.c_str(),
        guest.secondName.c_str(), guest.loaded ? "LOAD" : "LIVE");
    if (clientSet() && !guest.loaded)
        resolverOf(channel).postTask(new GuestJoinTask(guest));
}

// Uses the same filter as the join, so a leave with loaded set is logged but posts nothing.
void DVLListener::dvlChatGuestLeave(uint32_t channel, const GuestInfo& guest)
{
    ASSERT_ON(m_netClient->io());
    LOG(Log::EVT, "DVL::Listener::dvlChatGuestLeave(%lu, %s, %s) %s", guest.uid, guest.name.c_str(),
        guest.secondName.c_str(), guest.loaded ? "LOAD" : "LIVE");
    if (clientSet() && !guest.loaded)
        resolverOf(channel).postTask(new GuestLeaveTask(guest));
}

// Logs the status code and the time from the status besides the number, then tracks it like the
// room requests.
void DVLListener::dvlChatMessageProgress(uint32_t channel, uint32_t number, const ProgressStatus& status)
{
    ASSERT_ON(m_netClient->io());
    LOG(Log::EVT, "DVL::Listener::dvlChatMessageProgress(%u, %u, %u.%u)", number, status.status, high(status.time),
        low(status.time));
    track(channel, number, status);
}

void DVLListener::dvlConfInvProgress(uint32_t channel, uint32_t number, const ProgressStatus& status)
{
    ASSERT_ON(m_netClient->io());
    LOG(Log::EVT, "DVL::Listener::dvlConfInvProgress(%u)", number);
    track(channel, number, status);
}

void DVLListener::dvlMessageUserDataProgress(uint32_t channel, uint32_t number, const ProgressStatus& status)
{
    ASSERT_ON(m_netClient->io());
    LOG(Log::EVT, "DVL::Listener::dvlMessageUserDataProgress(%u)", number);
    track(channel, number, status);
}

// A notification never starts a chat: it is posted only if the resolver already has an info for
// the chat and that info is not marked removed.
void DVLListener::dvlNotification(uint32_t channel, ChatNotification& notification)
{
    ASSERT_ON(m_netClient->io());
    // The text is copied by pointer and length into a std::string, which gives %s the terminating
    // null it needs.
    LOG(Log::EVT, "DVL::Listener::dvlNotification from %lu to %s at %u.%u [%s]", notification.senderUid,
        chatText(notification.chat).c_str(), high(notification.valueA), low(notification.valueA),
        std::string(notification.text.data(), notification.text.length()).c_str());
    if (!clientSet())
        return;
    Resolver& resolver = resolverOf(channel);
    AChatInfo* info = resolver.findChatInfo(notification.chat);
    // The null test has to come first, as isRemoved is called on the same pointer.
    if (!info || info->isRemoved()) {
        LOG(Log::DBG, "DVL::UI ignore notification for not existing chat %s", chatText(notification.chat).c_str());
        return;
    }
    resolver.postTask(new NotificationTask(notification));
}

// Turns an incoming message into a MessageTask. The chat lookup here matters for silent messages
// alone; any other message goes on even if its chat has no info yet.
void DVLListener::dvlChatMessage(uint32_t channel, ChatMessage& message)
{
    ASSERT_ON(m_netClient->io());
    LOG(Log::EVT, "DVL::Listener::dvlChatMessage(%u.%u : %u.%u, req: %u)", high(message.valueA), low(message.valueA),
        high(message.valueB), low(message.valueB), low(message.value1));
    if (!clientSet())
        return;
    Resolver& resolver = resolverOf(channel);
    // The flag is tested first, so ordinary messages skip the lookup. A silent message for a chat
    // that has an info is handled like any other.
    if (message.silentFlag && !resolver.findChatInfo(message.chat)) {
        LOG(Log::DBG, "Don't start chat by silent message for chat %s", chatText(message.chat).c_str());
        return;
    }
    // A history sync's reply (its sync flag travels as value 2) goes past
    // the persona's queue; pages of older history wait in it like live ones.
    auto* task = new MessageTask(message);
    message.value2 != 0 ? resolver.addTask(task) : resolver.postTask(task);
}

// Posts the data without looking for the chat first, unlike the status handlers below, so a chat
// without an info does not stop it here.
void DVLListener::dvlMessageUserData(uint32_t channel, MessageUserData& data)
{
    ASSERT_ON(m_netClient->io());
    LOG(Log::EVT, "DVL::Listener::dvlMessageUserData(%u.%u)", high(data.valueA), low(data.valueA));
    if (clientSet())
        resolverOf(channel).postTask(new MUDTask(data));
}

// The status is given to the chat's info within this call and not as a resolver task, so it does
// not wait behind tasks posted earlier. A chat without an info is logged and skipped.
void DVLListener::dvlMRS(uint32_t channel, const ReadStatusRecord& status)
{
    ASSERT_ON(m_netClient->io());
    LOG(Log::EVT, "DVL::Listener::dvlMRS(%s, %lu, %u.%u, %u.%u)", chatText(status.chat).c_str(), status.value40,
        high(status.value56), low(status.value56), high(status.value64), low(status.value64));
    if (!clientSet())
        return;
    Resolver& resolver = resolverOf(channel);
    if (AChatInfo* info = resolver.findChatInfo(status.chat))
        info->onMRS(status, &resolver);
    else
        LOG(Log::DBG, "DVL::UI ignore MRS for not loaded chat %s", chatText(status.chat).c_str());
}

// Unlike dvlMRS, this one goes through a task. The info is looked up only to decide whether
// posting is worthwhile; the pointer is not kept, so the task does not depend on it.
void DVLListener::dvlMDS(uint32_t channel, const DeliveryStatusRecord& status)
{
    ASSERT_ON(m_netClient->io());
    LOG(Log::EVT, "DVL::Listener::dvlMDS(%s, %u.%u, %u.%u)", chatText(status.chat).c_str(), high(status.value32),
        low(status.value32), high(status.value40), low(status.value40));
    if (!clientSet())
        return;
    Resolver& resolver = resolverOf(channel);
    if (resolver.findChatInfo(status.chat))
        resolver.postTask(new MDSTask(status));
    else
        LOG(Log::DBG, "DVL::UI ignore MDS for not loaded chat %s", chatText(status.chat).c_str());
}

// Applies one setting to a chat that already has an info. No info is created for it, and without
// one the value is dropped after a debug line.
void DVLListener::dvlChatConfig(uint32_t channel, const UserChatID& chat, uint32_t subtype, uint32_t value)
{
    ASSERT_ON(m_netClient->io());
    LOG(Log::EVT, "DVL::Listener::dvlChatConfig(%s, %08X)", chatText(chat).c_str(), value);
    if (!clientSet())
        return;
    Resolver& resolver = resolverOf(channel);
    AChatInfo* info = resolver.findChatInfo(chat);
    if (!info) {
        LOG(Log::DBG, "DVL::UI ignore ChatConfig for not loaded chat %s", chatText(chat).c_str());
        return;
    }
    // The subtype picks which setter receives the value: 2 the flags, 1 the config mode, 0 the
    // config value. Any other subtype is logged and leaves the info unchanged.
    switch (subtype) {
    case 2: info->setFlags(value, &resolver); break;
    case 1: info->setConfigMode(value, &resolver); break;
    case 0: info->setConfigValue(value, false, &resolver); break;
    default: LOG(Log::PNC, "DVL::UI Ignore chat config subtype %u", subtype);
    }
}

// Takes the channel, chat and subtype from the packet itself. Subtypes 1, 2 and 3 each build a
// task that is posted after the switch; subtype 6 is carried out on the spot.
void DVLListener::dvlChatInfo(ZWT::PKT::ChatInfo* packet)
{
    ASSERT_ON(m_netClient->io());
    const uint32_t channel = packet->channel();
    const uint16_t subtype = packet->subtype();
    LOG(Log::EVT, "DVL::Listener::dvlChatInfo(%u, %s, %u)", channel, chatText(packet->chatId()).c_str(), subtype);
    if (!clientSet())
        return;
    Resolver& resolver = resolverOf(channel);
    // The packet names only the chat, so the owner half of the key comes from the resolver serving
    // its channel.
    const UserChatID chat{packet->chatId(), resolver.owner()};
    ResolvTask* task = nullptr;
    switch (subtype) {
    case 1:
        // In a limited session the chat's info is invalidated before the activation task is
        // posted, so the task meets an info already marked. getChatInfo is used because the result
        // is dereferenced at once; findChatInfo can return null.
        if (m_netClient->isLimitedSession())
            resolver.invalidateChat(*resolver.getChatInfo(chat, 0, false));
        task = new ChatActivateTask(chat, true);
        break;
    case 2: task = new ChatActivateTask(chat, false); break;
    case 3: task = new TouchChatTask(chat); break;
    // Sets the unread mark directly and returns, so this case never reaches the post below. A chat
    // without an info is ignored.
    case 6:
        if (AChatInfo* info = resolver.findChatInfo(chat))
            info->setUnreadMark(packet->messageTime(), &resolver);
        return;
    // Returning here ensures that postTask is not handed the null the task pointer started with.
    default: LOG(Log::PNC, "DVL::UI unsupported chat info type %u", subtype); return;
    }
    resolver.postTask(task);
}

void DVLListener::dvlConfInvite(uint32_t channel, ConfInvite& invite)
{
    ASSERT_ON(m_netClient->io());
    LOG(Log::EVT, "DVL::Listener::dvlConfInvite(%lu, %lu)", invite.inviterUid, invite.callId);
    if (clientSet())
        resolverOf(channel).postTask(new ConfInviteTask(invite));
}

void DVLListener::dvlOnShareHisotry(uint32_t channel, ZWT::PKT::ShareHistory* packet, bool fromHistory, bool sync)
{
    ASSERT_ON(m_netClient->io());
    // Fixed part: 24 from, 32 to (the member), 40 time.
    const uint64_t time = packet->fixedU64(40);
    LOG(Log::EVT, "DVL::Listener::dvlOnShareHisotry(%u, %lu : %lu : %u.%u)", channel, packet->fixedU64(24),
        packet->uid(), high(time), low(time));
    if (clientSet()) {
        Resolver& resolver = resolverOf(channel);
        // The resolver's owner goes in next to the packet because the packet's fixed part names
        // the sender and the member, not the account whose session received it.
        resolver.postTask(new ShareHistoryTask(*packet, resolver.owner(), fromHistory, sync));
    }
}

// The answer is only logged; nothing is handed to a resolver or to the UI from here.
void DVLListener::dvlOnPhoneNumberLookupResponse(const PhoneLookupRecord& lookup)
{
    ASSERT_ON(m_netClient->io());
    LOG(Log::PNC, "DVL::Listener::dvlOnPhoneNumberLookupResponse(%s, %s, %s, %s, %lu)", lookup.text71.c_str(),
        lookup.text72.c_str(), lookup.text73.c_str(), lookup.text74.c_str(), lookup.value65);
}

void DVLListener::dvlHistoryProgress(uint32_t channel, uint32_t number, uint8_t subtype, const ProgressStatus& status)
{
    ASSERT_ON(m_netClient->io());
    LOG(Log::EVT, "DVL::Listener::dvlHistoryProgress(%u, %u)", number, subtype);
    if (!clientSet())
        return;
    // Subtype 5 confirms a chat's removal. It is settled here and never reaches track, so nothing
    // tracked under this number is answered by it.
    if (subtype == 5) {
        Resolver& resolver = resolverOf(channel);
        const UserChatID chat{status.objectId, status.owner};
        // With an info, the info finishes its own removal. Without one the drop is still posted by
        // key, so the removal is not lost for a chat the resolver does not hold.
        if (AChatInfo* info = resolver.findChatInfo(chat))
            info->onRemoveConfirmed(*m_netClient);
        else
            AChatInfo::postDropChat(*m_netClient, chat);
        return;
    }
    // Only subtype 3 passes true as the extra flag; subtype 4, for example, passes false.
    track(channel, number, status, subtype == 3);
}

void DVLListener::dvlRecentChatsProgress(uint32_t channel, uint32_t number, const ProgressStatus& status,
                                         uint32_t option)
{
    ASSERT_ON(m_netClient->io());
    LOG(Log::EVT, "DVL::Listener::dvlRecentChatsProgress %u", number);
    // Recent-chats replies bypass track: the static onProgress gets the channel, number and option
    // and deals with the status itself.
    if (clientSet())
        RecentChatsTask::onProgress(channel, number, status, option, *m_netClient);
}

void DVLListener::dvlOnRecentCalls(uint32_t channel, ZWT::PKT::CallMessage* packet)
{
    ASSERT_ON(m_netClient->io());
    if (!clientSet() || !packet)
        return;
    // The smart pointer owns the task while the packet is read into it, so an exception there
    // frees it. detach then gives that reference up to the resolver.
    RefObj::Ptr<RecentCallsTask> task(new RecentCallsTask());
    task->addRecentsPacket(*packet, *m_netClient);
    resolverOf(channel).postTask(task.detach());
}

void DVLListener::dvlOnPhoneCall(uint32_t channel, ZWT::PKT::PhoneCall* packet)
{
    ASSERT_ON(m_netClient->io());
    // Call packets go straight to the resolver's phoneCalls object, with no task in between.
    if (clientSet() && packet)
        resolverOf(channel).phoneCalls().onPhoneCallPacket(*packet);
}

void DVLListener::dvlOnMeetingPacket(uint32_t channel, ZWT::PKT::MeetingPacket* packet)
{
    ASSERT_ON(m_netClient->io());
    if (!clientSet())
        return;
    // create may return null for a packet it makes no task from, and then nothing is posted.
    if (ResolvTask* task = MeetingTask::create(*packet))
        resolverOf(channel).postTask(task);
}

void DVLListener::dvlOnGroupPacket(uint32_t channel, ZWT::PKT::GroupPacket* packet)
{
    ASSERT_ON(m_netClient->io());
    if (!clientSet())
        return;
    // Command 2 is the one group command handled; others are logged and dropped.
    if (packet->command() == 2)
        resolverOf(channel).postTask(new GroupInfoTask(*packet));
    else
        LOG(Log::PNC, "DVL::UI group command %u not supported", packet->command());
}

void DVLListener::dvlOnEventPacket(uint32_t channel, ZWT::PKT::EventPacket* packet)
{
    ASSERT_ON(m_netClient->io());
    if (!clientSet())
        return;
    Resolver& resolver = resolverOf(channel);
    // A malformed event is dropped alone; the session goes on.
    ResolvTask* task = nullptr;
    // Only the building of the task is guarded. If it throws, task stays null and the post below
    // is skipped, which also covers an event that yields no task.
    try {
        task = EventTask::onUserEvent(*packet, resolver);
    } catch (const std::exception& e) {
        LOG(Log::PNC, "DVL::UI drop user event %u: %s", packet->event(), e.what());
    }
    if (task)
        resolver.postTask(task);
}

} // namespace DVL::UI
