/*
 * Records and logs what reaches a chat instead of acting on it. Each event handed to the message
 * store adds one text line to m_calls, in order of arrival, while the chat's own operations write
 * to the debug log and change no state. The history view beside them does keep real data, a map of
 * messages by id. A derived chat overrides the virtual operations to act on the events.
 */
#include "DVL/UI/ChatModel.h"

#include "DVL/ConfInvite.h"
#include "DVL/UI/AChatInfo.h"
#include "DVL/UI/AGuestInfo.h"
#include "Log/Log.h"

namespace DVL::UI {

namespace {

// High and low 32 bits as two decimal numbers: 0x500000002 gives 5.2.
std::string stamp(uint64_t time)
{
    return std::to_string(time >> 32) + "." + std::to_string(static_cast<uint32_t>(time));
}

} // namespace

void ACallInfo::onMUDText(AChat& chat, const std::string& text)
{
    LOG(Log::DBG, "DVL::UI call of chat %s user data [%s]", chat.id().toLogString().c_str(), text.c_str());
}

AMessage* ChatHistoryView::findMessage(uint64_t id) const
{
    auto it = m_messages.find(id);
    return it == m_messages.end() ? nullptr : it->second.get();
}

// A message whose id is already filed replaces the former one, whose reference is dropped.
void ChatHistoryView::insert(AMessage& message) { m_messages[message.id()] = &message; }

void ChatMessagesManager::receiveMessage(const MessageInfo& info, bool fromHistory, bool sync)
{
    LOG(Log::DBG, "DVL::UI chat %s receive message kind %u time %s (history %i, sync %i)",
        m_chat.id().toLogString().c_str(), info.kind, stamp(info.time).c_str(), fromHistory, sync);
    // Numbers are decimal and the marks appear just when set: kind 3 at time 5 with flags 0x10 and
    // no users, from history, gives "receive kind 3 t5 f16 0>0 h".
    m_calls.push_back("receive kind " + std::to_string(info.kind) + " t" + std::to_string(info.time) + " f" +
                      std::to_string(info.flags) + " " + std::to_string(info.first) + ">" +
                      std::to_string(info.second) + (fromHistory ? " h" : "") + (sync ? " s" : ""));
}

void ChatMessagesManager::onMDS(uint64_t messageTime, uint64_t statusTime, const std::string&, const std::string&)
{
    LOG(Log::DBG, "DVL::UI chat %s delivery status of message %s at %s", m_chat.id().toLogString().c_str(),
        stamp(messageTime).c_str(), stamp(statusTime).c_str());
    // The times go in whole here, not split as in the log line; the two strings are left out.
    m_calls.push_back("mds " + std::to_string(messageTime) + " " + std::to_string(statusTime));
}

void ChatMessagesManager::syncChannelHistory()
{
    LOG(Log::DBG, "DVL::UI chat %s sync channel history", m_chat.id().toLogString().c_str());
    m_calls.push_back("sync history");
}

void ChatMessagesManager::updateMRS() { m_calls.push_back("mrs"); }

// The store just keeps the reference to the chat, which is still being built at this point.
AChat::AChat(AChatInfo* info, APersona* persona)
    : m_id(info->chat()), m_info(info), m_persona(persona), m_messages(*this)
{
    info->addRef();
}

AChat::~AChat() = default;

void AChat::onReadyReceived() { LOG(Log::DBG, "AChat[%p]::onReadyReceived()", static_cast<void*>(this)); }

void AChat::updateMemberJoined(uint64_t uid, uint64_t joined)
{
    LOG(Log::DBG, "DVL::UI joined value for member %lu updated to %lu in chat %s", uid, joined,
        m_id.toLogString().c_str());
}

void AChat::removeGuest(AGuestInfo* guest)
{
    LOG(Log::DBG, "DVL::UI guest %lu left chat %s", guest->guestId(), m_id.toLogString().c_str());
}

void AChat::setActive(bool active)
{
    LOG(Log::DBG, "DVL::UI chat %s active: %i", m_id.toLogString().c_str(), active);
}

void AChat::onNotification(const ChatNotification& notification)
{
    LOG(Log::DBG, "DVL::UI notification from %lu in chat %s", notification.senderUid, m_id.toLogString().c_str());
}

void AChat::processConfInvite(const ConfInvite& invite)
{
    LOG(Log::DBG, "DVL::UI conference invite %lu in chat %s", invite.callId, m_id.toLogString().c_str());
}

} // namespace DVL::UI
