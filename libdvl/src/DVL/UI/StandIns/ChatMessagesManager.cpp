/*
 * Keeps one chat's messages in a map ordered by id and calls the chat's hooks as received ones
 * arrive, change or leave. Messages enter through store, which takes a reference and sets the
 * history place; removals go through drop, which undoes both between the chat's hooks. A pending
 * message is moved to its server id by approve. The own read mark only moves forward and, with the
 * id order, decides what is unread. Loads, syncs and edits only add a line to calls.
 */
#include "DVL/UI/StandIns/ChatMessagesManager.h"

#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Client/APersona.h"
#include "DVL/UI/Chats/ScheduledMessages.h"
#include "DVL/UI/Chats/ChatActions.h"
#include "Log/Log.h"
#include "Utils/functions.h"

namespace DVL::UI {

namespace {

// Ids and times are logged as high.low halves: 0x0000000500000007 gives 5 and 7, shown as 5.7.
unsigned high(uint64_t id) { return static_cast<unsigned>(id >> 32); }
unsigned low(uint64_t id) { return static_cast<unsigned>(id); }

} // namespace

ChatMessagesManager::ChatMessagesManager(AChat* chat) : m_chat(chat) {}

ChatMessagesManager::~ChatMessagesManager()
{
    // Other holders may keep a message beyond this store, so its pointer back to the store is
    // cleared before the store is gone.
    for (auto& [id, message] : m_messages)
        message->setHistoryPlace(nullptr, 0);
}

void ChatMessagesManager::store(AMessage& message)
{
    // The map's pointer adopts this reference. The id must be set by now, as it is the key.
    message.addRef();
    message.setHistoryPlace(this, 0);
    m_messages[message.id()] = RefObj::Ptr<AMessage>(&message);
}

void ChatMessagesManager::drop(AMessage& message)
{
    // Holds the message through the erase below, which gives up the store's reference and could
    // otherwise destroy it before the last hook.
    RefObj::Ptr<AMessage> keep(&message);
    message.addRef();
    if (m_messages.count(message.id()) == 0)
        return;
    // The members move their read marks off it while it still has its place
    // (their marks go to its older neighbour).
    m_chat->onMessageDropped(&message);
    m_messages.erase(message.id());
    message.setHistoryPlace(nullptr, 0);
    message.clearFlags(AMessage::ALIVE);
    m_chat->onMessageRemoved(&message);
}

void ChatMessagesManager::receiveMessage(const MessageInfo& info, bool fromHistory, bool sync)
{
    if (AMessage* known = findMessage(info.id)) {
        if (info.flags & MessageInfo::WIPE)
            removeWipedMessage(*known);
        else if (known->sync(info))
            m_chat->onMessageChanged(known, false);
        return;
    }
    // The wipe of a message this store never had: nothing to show.
    if (info.flags & MessageInfo::WIPE)
        return;
    RefObj::Ptr<AMessage> message(m_chat->createMessage(info));
    if (!message)
        return;
    // An own message coming back may be one still pending here under another id: the uuid matches
    // them, the pending object takes the server id and the new copy is discarded.
    if (message->isOwn() && !message->uuid().empty()) {
        for (auto& [id, pending] : m_messages) {
            if (pending->isPending() && pending->uuid() == message->uuid()) {
                approve(*pending, info.id);
                // Must return at once: approve has erased and inserted map entries, so the loop's
                // references are no longer valid.
                return;
            }
        }
    }
    store(*message);
    m_chat->onNewMessage(message.get(), fromHistory);
    if (!fromHistory)
        m_chat->onLiveMessage(message.get());
    m_chat->completeMemberMarkers(message.get());
}

AMessage* ChatMessagesManager::addOutgoingMessage(const MessageInfo& info, bool sendNow)
{
    RefObj::Ptr<AMessage> made(m_chat->createMessage(info));
    AMessage* message = made.get();
    if (!message)
        return nullptr;
    ScheduledMessageManager* scheduled = scheduledMessagesOf(m_chat->persona());
    // detach passes on the reference made by createMessage, while store adds its own and made
    // releases the first on return. Without a scheduled manager a timed message goes to the
    // history.
    if (message->scheduledTime() != 0 && scheduled)
        scheduled->addPending(made.detach()); // the persona's scheduled list, not the history
    else
        store(*message);
    calls.push_back("outgoing " + std::string(sendNow ? "send" : "hold"));
    if (sendNow) {
        auto* action = new SendMessageAction(m_chat, message);
        message->setActiveAction(action);
        m_chat->execAction(action);
    }
    return message;
}

void ChatMessagesManager::approve(AMessage& message, uint64_t serverId)
{
    RefObj::Ptr<AMessage> keep(&message);
    message.addRef();
    const uint64_t previous = message.id();
    // The id is the map key, so the entry goes before the id changes. A message under 900 approved
    // as 1000 is erased at 900, stored at 1000 and reported with previous 900.
    m_messages.erase(previous);
    message.setId(serverId);
    message.setUpdateId(serverId);
    message.setActiveAction(nullptr);
    store(message);
    m_chat->onMessageSent(&message, previous, true);
}

void ChatMessagesManager::deleteMessage(AMessage& message) { drop(message); }

void ChatMessagesManager::removeFailedMessage(AMessage& message) { drop(message); }

void ChatMessagesManager::removeWipedMessage(AMessage& message) { drop(message); }

void ChatMessagesManager::editMessage(const EditMessageRequest&) { calls.push_back("edit"); }

void ChatMessagesManager::loadHistory(uint32_t count) { calls.push_back("load " + std::to_string(count)); }

void ChatMessagesManager::syncChannelHistory() { calls.push_back("sync"); }

void ChatMessagesManager::onOwnerReady() { calls.push_back("owner-ready"); }

void ChatMessagesManager::continuePending() { calls.push_back("continue"); }

void ChatMessagesManager::onClientDisconnected() { calls.push_back("disconnected"); }

void ChatMessagesManager::clearHistory(uint64_t time)
{
    // Includes time itself: ids 10, 20 and 30 with time 20 leave only 30. The loop advances
    // because drop erases the first entry.
    while (!m_messages.empty() && m_messages.begin()->first <= time)
        drop(*m_messages.begin()->second);
}

void ChatMessagesManager::onMDS(uint64_t messageTime, uint64_t statusTime, const std::string& code,
                                const std::string& text)
{
    const std::string chat = m_chat->logName();
    AMessage* message = findMessage(messageTime);
    if (!message) {
        LOG(Log::WRN, "DVL::UI::AChat[%p] %s message %u.%u not found for MDS", static_cast<void*>(m_chat),
            chat.c_str(), high(messageTime), low(messageTime));
        return;
    }
    Utils::SharedString codeText, statusText;
    if (!code.empty())
        codeText.assign(code.data(), static_cast<int32_t>(code.size()));
    if (!text.empty())
        statusText.assign(text.data(), static_cast<int32_t>(text.size()));
    const bool accepted = message->applyDeliveryStatus(codeText, statusText, statusTime);
    LOG(Log::DBG, accepted ? "DVL::UI::AChat[%p] %s MDS %u.%u accepted for message %u.%u"
                           : "DVL::UI::AChat[%p] %s MDS %u.%u ignored for message %u.%u",
        static_cast<void*>(m_chat), chat.c_str(), high(statusTime), low(statusTime), high(messageTime),
        low(messageTime));
    if (accepted)
        m_chat->onMessageChanged(message, false);
}

void ChatMessagesManager::updateMRS(uint64_t mrs)
{
    // Zero means read up to the newest server message; a store without one yields 0 again, which
    // setOwnMRS refuses.
    const uint64_t value = mrs != 0 ? mrs : lastServerMessage();
    if (setOwnMRS(value))
        calls.push_back("mrs " + std::to_string(high(value)) + "." + std::to_string(low(value)));
}

bool ChatMessagesManager::setOwnMRS(uint64_t value)
{
    // The mark does not move back: at 50, both 40 and 50 are refused and only a higher value is
    // stored.
    if (value <= m_ownMRS)
        return false;
    m_ownMRS = value;
    return true;
}

bool ChatMessagesManager::hasUnread() const
{
    // Starts strictly after the mark, so a message whose id equals it counts as read.
    for (auto it = m_messages.upper_bound(m_ownMRS); it != m_messages.end(); ++it) {
        const AMessage& message = *it->second;
        if (!message.isPending() && !message.isOwn() && (message.flags() & AMessage::LIVE) == 0)
            return true;
    }
    return false;
}

uint64_t ChatMessagesManager::lastServerMessage() const
{
    for (auto it = m_messages.rbegin(); it != m_messages.rend(); ++it)
        if (!it->second->isPending())
            return it->first;
    return 0;
}

AMessage* ChatMessagesManager::findMessage(uint64_t id) const
{
    auto it = m_messages.find(id);
    return it == m_messages.end() ? nullptr : it->second.get();
}

AMessage* ChatMessagesManager::neighbour(const AMessage& message, bool after) const
{
    auto it = m_messages.find(message.id());
    // The id alone is not enough: a different object stored under it gives null.
    if (it == m_messages.end() || it->second.get() != &message)
        return nullptr;
    if (after)
        return ++it == m_messages.end() ? nullptr : it->second.get();
    return it == m_messages.begin() ? nullptr : (--it)->second.get();
}

void ChatMessagesManager::dump(std::string& out) const
{
    Utils::appendFormat(out, "Main chunk [%p], active chunk [%p], pending chunk [%p]\r\n", static_cast<const void*>(this),
                        static_cast<const void*>(this), static_cast<const void*>(nullptr));
    Utils::appendFormat(out, "Chunk #0 messages: %u, loaded: %u\r\n", size(), m_loaded);
}

} // namespace DVL::UI
