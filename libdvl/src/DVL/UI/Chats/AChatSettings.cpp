// The chat's settings (mute, favourite, title, profile, active), the peer
// of a private chat, scheduled and voice messages and the upgrade of a
// private chat to a group chat.

#include "DVL/UI/Chats/AChat.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/PhoneUID.h"
#include "DVL/UI/Chats/AChatInfo.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Client/APersona.h"
#include "DVL/UI/Chats/ChatActions.h"
#include "DVL/UI/Chats/AChatsList.h"
#include "DVL/UI/Chats/AGuest.h"
#include "DVL/UI/Chats/AMember.h"
#include "DVL/UI/Chats/ScheduledMessages.h"
#include "DVL/UI/Chats/AUser.h"
#include "DVL/UI/Resolver/AUserInfo.h"
#include "DVL/UI/Chats/AUsersList.h"
#include "DVL/UI/Calls/ChatCallInfo.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"

namespace DVL::UI {

void AChat::setMuted(bool mute, bool notify)
{
    ASSERT_ON(uiThread());
    LOG(Log::DBG, "DVL::AChat[%p]::setMuted(%s)", static_cast<void*>(this), mute ? "ON" : "OFF");
    uint32_t& flags = m_info->uiRecord().userFlags;
    // Bit 0 is the mute flag that isMuted reads; the other bits stay, so unmuting turns 5 into 4.
    flags = mute ? (flags | 0x1u) : (flags & ~0x1u);
    // An action still in the queue is reused, so switching on and off again before it runs leaves
    // one action with the last value. The static_cast relies on NAME belonging to this class
    // alone.
    auto* queued = static_cast<ConfigChatAction*>(findAction(ConfigChatAction::NAME));
    ConfigChatAction* action = queued ? queued : new ConfigChatAction(this);
    action->setMute(mute);
    if (notify)
        onInfoChanged();
    // Only a new action is handed over; the one found is in the queue already. Its value is set
    // beforehand, so it is ready whenever it runs.
    if (!queued)
        execAction(action);
}

bool AChat::isMuted() const { return (m_info->record().userFlags & 0x1) != 0; }

void AChat::setFavorite(bool on, bool notify)
{
    ASSERT_ON(uiThread());
    if (!isMainClient()) {
        LOG(Log::PNC, "DVL::UI ignore favorite call for C2");
        return;
    }
    uint32_t& flags = m_info->uiRecord().appFlags;
    // Setting the same value again does nothing: no new sorting, no call to the client and no
    // hook.
    if (((flags & 0x1) != 0) == on)
        return;
    flags = on ? (flags | 0x1u) : (flags & ~0x1u);
    // The list is sorted after the flag has changed, so the sorting can see the new value.
    resortList();
    m_client->setChatFavorite(id(), on);
    if (notify)
        onFavoriteChanged();
}

void AChat::setTitle(const std::string& title)
{
    ASSERT_ON(uiThread());
    if (m_info->record().type == 1) {
        LOG(Log::PNC, "DVL::UI::AChat can't set title for private chat");
        return;
    }
    // The local title changes before the action is carried out. Unlike setProfile, this does not
    // compare, so an equal title is queued again.
    m_info->profile().title = title;
    execAction(new RenameChatAction(this, title));
}

void AChat::setProfile(const ChatProfile& profile)
{
    ASSERT_ON(uiThread());
    if (m_info->record().type == 1) {
        LOG(Log::PNC, "DVL::UI::AChat can't set chat profile for private chat");
        return;
    }
    ChatProfile& mine = m_info->profile();
    // Both comparisons come before any assignment, as mine refers to the stored profile itself. A
    // further field would have to be added to the comparison and to the copying below, or its
    // change would go unnoticed.
    const bool titleChanged = mine.title != profile.title;
    const bool restChanged = mine.description != profile.description || mine.appMeta != profile.appMeta;
    if (titleChanged)
        mine.title = profile.title;
    // A new title alone goes as a rename. If the description or appMeta changed, one update
    // carries the whole profile, including a title changed with them.
    if (!restChanged) {
        if (!titleChanged) {
            LOG(Log::EVT, "DVL::UI::AChat[%p] %s profile unchanged", static_cast<void*>(this), logName().c_str());
            return;
        }
        LOG(Log::EVT, "DVL::UI::AChat[%p] %s only title changed in profile", static_cast<void*>(this),
            logName().c_str());
        execAction(new RenameChatAction(this, mine.title));
        return;
    }
    mine.description = profile.description;
    mine.appMeta = profile.appMeta;
    LOG(Log::EVT, "DVL::UI::AChat[%p] %s profile changed", static_cast<void*>(this), logName().c_str());
    execAction(new UpdateChatAction(this, mine));
}

void AChat::setActive(bool on)
{
    ASSERT_ON(uiThread());
    // An equal value ends here, so onActiveChanged runs only on a real change, and with the flag
    // already set.
    if (((m_flags & ACTIVE) != 0) == on) {
        LOG(Log::WRN, "DVL::UI::AChat[%p] %s active already is %i", static_cast<void*>(this), logName().c_str(),
            on ? 1 : 0);
        return;
    }
    m_flags = on ? (m_flags | ACTIVE) : (m_flags & ~ACTIVE);
    LOG(Log::EVT, "DVL::UI::AChat[%p] %s active set to %i", static_cast<void*>(this), logName().c_str(), on ? 1 : 0);
    onActiveChanged();
}

// ---- peer

uint64_t AChat::peerUid() const
{
    if (m_info->record().type != 1)
        return 0;
    // The info's owner is the persona's account (read beside the chat id).
    const UserChatID& chat = id();
    // The chat id holds both accounts, and the half that is not the owner is the peer: for (7, 9)
    // owner 7 gets 9 and owner 9 gets 7. If both halves are the owner, the second is returned, the
    // same uid.
    return chat.chat.first() != chat.owner ? chat.chat.first() : chat.chat.second();
}

// Empty unless the chat is private and m_peerKind is 1, the same test startVoiceMessage uses for a
// phone peer.
std::string AChat::peerNumber() const
{
    std::string out;
    if (m_info->record().type == 1 && m_peerKind == 1)
        appendUID(peerUid(), out);
    return out;
}

bool AChat::isActiveConference(uint64_t confId) const
{
    // The top four bits of the id are masked off: 0x3000000000000005 matches 5. The argument must
    // come without them, or it can never match.
    return (m_flags & ACTIVE) && m_info->record().type == 4 &&
           (id().chat.first() & 0x0FFFFFFFFFFFFFFFull) == confId;
}

// ---- scheduled and voice messages, upgrade

void AChat::clearScheduledMessage(AMessage* message)
{
    ASSERT_ON(uiThread());
    // Cleared before the hook, which therefore finds no scheduled message set in the chat.
    m_scheduled = nullptr;
    onScheduledMessageChanged(message);
}

const std::vector<AMessage*>& AChat::findScheduledMessage() const
{
    // Static, because a reference to it is returned when the persona has no manager.
    static const std::vector<AMessage*> none;
    ScheduledMessageManager* scheduled = scheduledMessagesOf(m_persona);
    return scheduled ? scheduled->messagesOf(id().chat) : none;
}

// Asks by message id alone; the chat's own id takes no part.
bool AChat::hasScheduledMessage(uint64_t messageId) const
{
    ScheduledMessageManager* scheduled = scheduledMessagesOf(m_persona);
    return scheduled && scheduled->isScheduled(messageId);
}

void AChat::sendScheduledMessageNow(uint64_t messageId)
{
    ASSERT_ON(uiThread());
    if (ScheduledMessageManager* scheduled = scheduledMessagesOf(m_persona))
        scheduled->sendNow(messageId);
}

RefObj::Ptr<VoiceStreamSender> AChat::startVoiceMessage(uint32_t mode, bool forCall)
{
    ASSERT_ON(uiThread());
    if (!isMainClient()) {
        LOG(Log::PNC, "DVL::UI C2 not supported voice messages");
        return nullptr;
    }
    // A mode other than 0 is used as given. For a call the choice is 5 for a phone peer with phone
    // mode 4, otherwise 3. Outside a call a phone peer gets the phone mode and others the client's
    // voice mode. Without a client both settings count as 0, so the mode can stay 0.
    if (mode == 0) {
        const AClient* client = m_client->client();
        const bool phonePeer = m_info->record().type == 1 && m_peerKind == 1;
        const uint32_t phoneMode = client ? client->smsVoiceMessageMode() : 0;
        if (forCall)
            mode = phonePeer && phoneMode == 4 ? 5 : 3;
        else
            mode = phonePeer ? phoneMode : (client ? client->voiceMessageMode() : 0);
    }
    RefObj::Ptr<VoiceStreamSender> sender(new VoiceStreamSender(*m_client, id(), mode));
    // The action is given the same sender that the caller gets back.
    execAction(new VoiceMessageStartAction(this, sender.get(), mode));
    return sender;
}

AChat* AChat::upgradeToGroup(const std::set<uint64_t>& members, const std::string& title)
{
    ASSERT_ON(uiThread());
    auto* persona = dynamic_cast<APersona*>(m_persona);
    // Both casts must succeed, as createGroupChat is called on the concrete list; otherwise null
    // is returned and nothing has changed.
    auto* list = persona ? dynamic_cast<AChatsList*>(persona->chatsList()) : nullptr;
    if (!list) {
        LOG(Log::PNC, "Try upgrade to group for not core chat object");
        return nullptr;
    }
    LOG(Log::DBG, "DVL::UI::AChat[%p] upgrade to group ...", static_cast<void*>(this));
    std::set<uint64_t> all = members;
    // The peer joins even if the caller left it out; in a set, naming it twice does no harm.
    all.insert(peerUid());
    AChat* group = list->createGroupChat(all, title, this);
    // The call moves only once the group exists. If creation fails, it stays with this chat and
    // the result is null.
    if (group)
        moveCallTo(group);
    return group;
}

} // namespace DVL::UI
