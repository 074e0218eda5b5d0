/*
 * Keeps the scheduled messages of one persona in step with the service and lists them per chat by
 * sending time. A load runs when the connection is ready and the list is stale: onLoadedMessage
 * merges each message by timestamp, then onLoaded drops the known ones that the load did not name.
 * Messages added here wait in m_pending until onSent or a load gives them a timestamp. m_byChat
 * owns the references, while m_byTimestamp and m_pending only point to the same objects. Removed
 * messages pass through m_retired, so that callers can finish with them before the release.
 */
#include "DVL/UI/Chats/ScheduledMessages.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/Client.h"
#include "DVL/ClientImpl.h"
#include "DVL/MessageReaders.h"
#include "DVL/Messages.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Client/APersona.h"
#include "DVL/UI/Chats/ChatActions.h"
#include "DVL/UI/Client/DVLRequest.h"
#include "DVL/UI/Chats/MessageInfo.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"
#include "ZWT/PKT/AMessage.h"
#include "ZWT/PKT/CommandPackets.h"
#include "ZWT/PKT/RoomPackets.h"

#include <algorithm>
#include <memory>

namespace DVL::UI {

namespace {

constexpr uint8_t kLoadCommand = 7;
constexpr uint16_t kScheduledObject = 12, kSendNowCommand = 5;
constexpr uint32_t kChatMessageType = 18;

char chatLetter(const ZWT::ChatID& chat) { return chat.kind() == 0 ? 'P' : 'G'; }

// Looked up anew for each answer instead of being captured by the request, because the persona may
// be gone when the posted call runs; null then drops the answer.
ScheduledMessageManager* managerOf(NetClient& nc, uint32_t clientNumber, uint64_t persona)
{
    auto* owner = dynamic_cast<APersona*>(nc.findPersona(clientNumber, persona));
    return owner ? owner->scheduledMessages() : nullptr;
}

// The full list of the persona's scheduled messages: one ChatMessage per
// message, then the Ok that ends it. An error leaves the manager loading
// until the channel is lost.
class LoadScheduledMessagesRequest : public DVLClientRequest
{
public:
    LoadScheduledMessagesRequest(NetClient& netClient, uint64_t persona)
        : DVLClientRequest("LoadScheduledMessages", netClient, new ZWT::PKT::HistoryRequest(kLoadCommand, 0), 0),
          m_persona(persona)
    {
        setChannelRequired();
    }

    uint64_t ownerId() const override { return m_persona; }

    void onOther(ZWT::PKT::BasePacket& packet) override
    {
        // The cast to AMessage below relies on this check.
        if (packet.type() != kChatMessageType) {
            LOG(Log::PNC, "DVL::UI unsuported packet %u for scheduled messages", packet.type());
            return;
        }
        RefObj::Ptr<ChatMessage> message(new ChatMessage());
        // The packet is decoded here, before the change of thread; the posted call carries only
        // the counted record and a copy of the persona's id, nothing of the request or the packet.
        readChatMessage(*message, static_cast<ZWT::PKT::AMessage&>(packet), m_persona, 0, 0);
        const uint64_t persona = m_persona;
        postUICall([message, persona](NetClient& nc, uint32_t number) {
            ScheduledMessageManager* manager = managerOf(nc, number, persona);
            if (!manager)
                return;
            MessageInfo info;
            info.chatId = message->chat;
            info.kind = MessageInfo::MESSAGE;
            info.id = message->valueA;
            info.message = message;
            manager->onLoadedMessage(info);
        });
    }

    void onOk(ZWT::PKT::Ok&) override
    {
        const uint64_t persona = m_persona;
        postUICall([persona](NetClient& nc, uint32_t number) {
            if (ScheduledMessageManager* manager = managerOf(nc, number, persona))
                manager->onLoaded();
        });
    }

private:
    const uint64_t m_persona;
};

// Lets messagesOf return a reference for a chat without messages and leave the map unchanged.
const ScheduledMessageManager::List kNoMessages;

} // namespace

ScheduledMessageManager::ScheduledMessageManager(NetClient& netClient, uint64_t persona)
    : m_netClient(&netClient), m_persona(persona), m_thread(netClient.uiThread())
{
    netClient.addRef();
}

ScheduledMessageManager::~ScheduledMessageManager() { clear(); }

// The id breaks ties, so two messages due at the same time keep a stable order: with ids 7 and 9,
// 7 comes first. A changed id can therefore move a message just as a changed time can.
bool ScheduledMessageManager::lessByTime(const AMessage* a, const AMessage* b) noexcept
{
    if (a->scheduledTime() != b->scheduledTime())
        return a->scheduledTime() < b->scheduledTime();
    return a->id() < b->id();
}

// Only m_byChat and m_retired hold references; releasing through the other containers too would
// release a message twice. With m_netClient gone, later calls of load, chatOf and sendNowPacket do
// nothing.
void ScheduledMessageManager::clear()
{
    for (auto& [key, list] : m_byChat)
        for (AMessage* message : list)
            message->release();
    m_byChat.clear();
    m_byTimestamp.clear();
    m_pending.clear();
    m_sendNow.clear();
    for (AMessage* message : m_retired)
        message->release();
    m_retired.clear();
    m_netClient.reset();
}

// ---- connection

void ScheduledMessageManager::onReady(int32_t channel)
{
    ASSERT_ON(m_thread);
    // The flag and the channel must be set before the calls below: load returns without READY, and
    // sendNowPacket returns without a channel.
    m_flags |= READY;
    m_channel = channel;
    load();
    // Sending does not take a timestamp out of m_sendNow, so requests made while offline go out
    // here and earlier ones are repeated after a reconnect.
    for (uint64_t timestamp : m_sendNow)
        sendNowPacket(timestamp);
}

void ScheduledMessageManager::onDisconnected()
{
    ASSERT_ON(m_thread);
    m_channel = -1;
    // A load cut off by the disconnect will not finish, so the list counts as stale again and the
    // next onReady repeats the load. A finished load stays valid.
    if (m_flags & LOADING)
        m_flags = (m_flags & ~(READY | LOADING)) | STALE;
    else
        m_flags &= ~READY;
}

void ScheduledMessageManager::onChangedEvent()
{
    ASSERT_ON(m_thread);
    // If a load is running, the call below returns at once but STALE stays set, and onLoaded then
    // starts another load.
    m_flags |= STALE;
    load();
}

void ScheduledMessageManager::load()
{
    ASSERT_ON(m_thread);
    // The masked comparison demands READY and STALE set and LOADING clear, so at most one load
    // runs at a time.
    if ((m_flags & (READY | STALE | LOADING)) != (READY | STALE) || !m_netClient)
        return;
    // STALE is cleared before the request goes out; a change reported during the load sets it
    // again and is not lost.
    m_flags = (m_flags & ~STALE) | LOADING;
    LOG(Log::EVT, "DVL::UI loading scheduled messages for persona %lu ...", static_cast<unsigned long>(m_persona));
    // Entries stamped with the new number are those this load has named; onLoaded takes an older
    // number to mean that the message is gone.
    ++m_generation;
    (new LoadScheduledMessagesRequest(*m_netClient, m_persona))->send();
}

// ---- the load's answer

void ScheduledMessageManager::onLoadedMessage(const MessageInfo& received)
{
    ASSERT_ON(m_thread);
    if (!received.message || !m_netClient)
        return;
    const ChatMessage& core = *received.message;
    // Creates an empty entry for an unknown timestamp; it must get a message below or be erased
    // again.
    Entry& entry = m_byTimestamp[received.id];
    // Stamped before the early return, since an unchanged message has also been seen by this load
    // and must survive onLoaded.
    entry.generation = m_generation;
    if (entry.message && entry.message->updateId() == core.valueB)
        return;
    if (!entry.message) {
        const std::string uuid(core.text40.c_str(), static_cast<size_t>(core.text40.length()));
        // A message from this client can show up in a load before onSent has given it a timestamp.
        // Matching the uuid finds it and avoids listing it twice; an empty uuid identifies nothing
        // and is not compared.
        auto pending = uuid.empty() ? m_pending.end()
                                    : std::find_if(m_pending.begin(), m_pending.end(),
                                                   [&](const AMessage* m) { return m->uuid() == uuid; });
        if (pending == m_pending.end()) {
            entry.message = AMessage::createMessage(received, m_netClient.get());
            if (!entry.message) {
                m_byTimestamp.erase(received.id);
                return;
            }
            insertSorted(entry.message);
            notifyChat(core.chat.chat, entry.message);
            return;
        }
        // The message is already in its chat's list from addPending, so only the timestamp entry
        // is new and no reference is taken.
        AMessage* message = *pending;
        entry.message = message;
        LOG(Log::DBG, "DVL::UI assign TS for peinding scheduled message with uuid [%s], action %p", uuid.c_str(),
            static_cast<void*>(message->activeAction()));
        if (ChatAction* action = message->activeAction()) {
            // keep takes over the reference added on the next line, so the action outlives its own
            // approval even if the message lets go of it.
            RefObj::Ptr<ChatAction> keep(action);
            action->addRef();
            action->approveByHistory(received);
        } else
            message->setId(received.id);
        erasePending(*message);
    }
    syncFrom(*entry.message, received);
    notifyChat(core.chat.chat, entry.message);
}

void ScheduledMessageManager::syncFrom(AMessage& message, const MessageInfo& received)
{
    // The list is sorted by this time, and the binary search in insertSorted depends on that
    // order, so a moved time calls for a new sort.
    const uint32_t before = message.scheduledTime();
    message.sync(received);
    if (message.scheduledTime() != before)
        resort(message.chatId().chat);
}

void ScheduledMessageManager::onLoaded()
{
    ASSERT_ON(m_thread);
    LOG(Log::EVT, "DVL::UI scheduled messages for persona %lu loaded", static_cast<unsigned long>(m_persona));
    // Cleared before the load at the end, which would otherwise return at once.
    m_flags &= ~LOADING;
    for (auto it = m_byTimestamp.begin(); it != m_byTimestamp.end();) {
        // After a load with generation 5, an entry still at 4 was not named and goes. Pending
        // messages have no entry here, so the sweep does not touch them.
        if (it->second.generation == m_generation) {
            ++it;
            continue;
        }
        const uint64_t timestamp = it->first;
        AMessage* message = it->second.message;
        it = m_byTimestamp.erase(it);
        LOG(Log::DBG, "DVL::UI remove scheduled message %p %u.%u", static_cast<void*>(message),
            static_cast<unsigned>(timestamp >> 32), static_cast<unsigned>(timestamp));
        m_sendNow.erase(timestamp);
        if (!message || !unlist(*message))
            continue; // a message no list holds has no reference here
        notifyChat(message->chatId().chat, message);
        retire(message);
    }
    releaseRetired();
    // Returns at once unless a change arrived during the load and left STALE set.
    load();
}

// ---- this client's messages

void ScheduledMessageManager::addPending(AMessage* message)
{
    // The caller hands over its reference: none is added here, and the chat's list releases it
    // later.
    ASSERT_ON(m_thread);
    if (!message)
        return;
    m_pending.push_back(message);
    insertSorted(message);
}

void ScheduledMessageManager::onSent(AMessage& message, uint64_t timestamp)
{
    ASSERT_ON(m_thread);
    // A message that is no longer pending keeps its id and place and only takes the new update id.
    if (message.isPending()) {
        LOG(Log::DBG, "DVL::UI assign TS for peinding scheduled message");
        message.setId(timestamp);
        erasePending(message);
        Entry& entry = m_byTimestamp[timestamp];
        entry.message = &message;
        // The current generation protects the message from a load already under way, whose answer
        // may not include it.
        entry.generation = m_generation;
        // The new id is the tie-breaker among equal times, so the place in the list may change.
        resort(message.chatId().chat);
    }
    message.setUpdateId(timestamp);
    notifyChat(message.chatId().chat, &message);
}

void ScheduledMessageManager::onMessageSentFailed(AMessage& message, const std::string& reason)
{
    ASSERT_ON(m_thread);
    // It stays listed, as a refused message stays in a chat's history.
    LOG(Log::FLT, "DVL::UI scheduled message %p refused: %s", static_cast<void*>(&message), reason.c_str());
    if (AChat* chat = chatOf(message.chatId().chat))
        chat->onMessageSentFailed(&message, reason);
}

// Call it after the message has its new time; the old one is passed only to detect a change.
void ScheduledMessageManager::onTimeChanged(AMessage& message, uint32_t previousTime)
{
    ASSERT_ON(m_thread);
    if (previousTime == message.scheduledTime())
        return;
    const ZWT::ChatID& chat = message.chatId().chat;
    if (m_byChat.count(keyOf(chat)) == 0) {
        LOG(Log::PNC, "DVL::UI scheduled messages for chat %c:%lX:%lX@%lu not found", chatLetter(chat),
            static_cast<unsigned long>(chat.first()), static_cast<unsigned long>(chat.second()),
            static_cast<unsigned long>(m_persona));
        return;
    }
    resort(chat);
}

void ScheduledMessageManager::remove(const ZWT::ChatID& chat, uint64_t timestamp)
{
    ASSERT_ON(m_thread);
    auto list = m_byChat.find(keyOf(chat));
    auto found = list == m_byChat.end()
                     ? List::iterator()
                     : std::find_if(list->second.begin(), list->second.end(),
                                    [&](const AMessage* m) { return m->id() == timestamp; });
    // The test on list must come first: without a list, found is a default iterator that may not
    // be compared.
    if (list == m_byChat.end() || found == list->second.end()) {
        LOG(Log::PNC, "DVL::UI scheduled message %c:%lX:%lX : %lu not found for remove", chatLetter(chat),
            static_cast<unsigned long>(chat.first()), static_cast<unsigned long>(chat.second()),
            static_cast<unsigned long>(timestamp));
        return;
    }
    AMessage* message = *found;
    list->second.erase(found);
    // Empty lists are dropped, so a chat has a key only while it has messages.
    if (list->second.empty())
        m_byChat.erase(list);
    m_byTimestamp.erase(timestamp);
    // The message has left both indexes when the chat is told, but its reference is still held, so
    // the pointer is valid during the call.
    notifyChat(chat, message);
    retire(message);
    releaseRetired();
}

void ScheduledMessageManager::sendNow(uint64_t timestamp)
{
    ASSERT_ON(m_thread);
    if (!isScheduled(timestamp)) {
        LOG(Log::PNC, "DVL::UI scheduled message %016lX not found for send now", static_cast<unsigned long>(timestamp));
        return;
    }
    // Recorded even without a connection; onReady then sends it.
    m_sendNow.insert(timestamp);
    if (m_flags & READY)
        sendNowPacket(timestamp);
}

// The result is the live list, not a copy, so a caller that adds or removes messages while walking
// it must copy it first.
const ScheduledMessageManager::List& ScheduledMessageManager::messagesOf(const ZWT::ChatID& chat) const
{
    ASSERT_ON(m_thread);
    auto it = m_byChat.find(keyOf(chat));
    return it == m_byChat.end() ? kNoMessages : it->second;
}

// ---- helpers

void ScheduledMessageManager::insertSorted(AMessage* message)
{
    List& list = m_byChat[keyOf(message->chatId().chat)];
    list.insert(std::lower_bound(list.begin(), list.end(), message, lessByTime), message);
}

void ScheduledMessageManager::resort(const ZWT::ChatID& chat)
{
    List& list = m_byChat[keyOf(chat)];
    std::sort(list.begin(), list.end(), lessByTime);
    if (list.empty())
        m_byChat.erase(keyOf(chat));
}

// Returns true when the list held the message; its reference then belongs to the caller, who
// passes it to retire. The search goes by address, so it does not depend on the sort order.
bool ScheduledMessageManager::unlist(AMessage& message)
{
    const ZWT::ChatID& chat = message.chatId().chat;
    auto list = m_byChat.find(keyOf(chat));
    if (list == m_byChat.end()) {
        LOG(Log::PNC, "DVL::UI messages list for chat %c:%lX:%lX@%lu not found", chatLetter(chat),
            static_cast<unsigned long>(chat.first()), static_cast<unsigned long>(chat.second()),
            static_cast<unsigned long>(m_persona));
        return false;
    }
    auto found = std::find(list->second.begin(), list->second.end(), &message);
    const bool listed = found != list->second.end();
    if (listed)
        list->second.erase(found);
    else
        LOG(Log::PNC, "DVL::UI message %p not found in messages list", static_cast<void*>(&message));
    if (list->second.empty())
        m_byChat.erase(list);
    return listed;
}

// The last pointer fills the gap, so m_pending keeps no order.
void ScheduledMessageManager::erasePending(AMessage& message)
{
    auto found = std::find(m_pending.begin(), m_pending.end(), &message);
    if (found == m_pending.end())
        return;
    *found = m_pending.back();
    m_pending.pop_back();
}

AChat* ScheduledMessageManager::chatOf(const ZWT::ChatID& chat) const
{
    AClient* client = m_netClient ? m_netClient->client() : nullptr;
    return client ? client->findChat(UserChatID{chat, m_persona}) : nullptr;
}

// Called after additions, changes and removals alike, so a call does not mean that the message is
// gone.
void ScheduledMessageManager::notifyChat(const ZWT::ChatID& chat, AMessage* message)
{
    if (AChat* target = chatOf(chat))
        target->clearScheduledMessage(message);
}

void ScheduledMessageManager::retire(AMessage* message) { m_retired.push_back(message); }

void ScheduledMessageManager::releaseRetired()
{
    if (m_retired.empty())
        return;
    // The chats were told; callers up the stack may still use the messages,
    // so the references go on a later UI turn (or with the dropped post).
    auto batch = std::make_shared<std::vector<RefObj::Ptr<AMessage>>>();
    // Each Ptr takes over the reference that m_retired held, so none is added or released here.
    for (AMessage* message : m_retired)
        batch->emplace_back(message);
    m_retired.clear();
    // Without a client nothing is posted, and the batch releases the messages when this method
    // returns.
    if (AClient* client = m_netClient ? m_netClient->client() : nullptr)
        client->safePostToUI([batch] { batch->clear(); });
}

void ScheduledMessageManager::sendNowPacket(uint64_t timestamp)
{
    DVL::Client* core = m_netClient ? m_netClient->core() : nullptr;
    // The channel is -1 after a disconnect; the check also keeps that value out of the uint8_t
    // cast below.
    if (!core || m_channel < 0)
        return;
    LOG(Log::EVT, "DVL::UI send SendNow request for scheduled message %016lX", static_cast<unsigned long>(timestamp));
    auto* packet = new ZWT::PKT::ObjectInfo(kScheduledObject, kSendNowCommand, ZWT::ChatID(timestamp, 0), 0, 0);
    packet->setChannel(static_cast<uint8_t>(m_channel));
    core->impl().sendPacket(packet, 0);
}

// A null persona, or one that is not an APersona, gives null.
ScheduledMessageManager* scheduledMessagesOf(BasePersona* persona)
{
    auto* main = dynamic_cast<APersona*>(persona);
    return main ? main->scheduledMessages() : nullptr;
}

} // namespace DVL::UI
