/*
 * Keeps one user's flags and watch count and turns them into profile subscriptions at the service.
 * Interest comes from the wanted flag and from watches; releasing the last watch ends the
 * subscription unless the wanted flag is set. The user's id, groups and status are read through
 * the current info, so replacing the info can change the result of the roster tests. Requests go
 * out through the net client's core when there is one.
 */
#include "DVL/UI/Chats/AUser.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Chats/AChat.h"

#include "DVL/Client.h"
#include "DVL/ContactStatus.h"
#include "DVL/ListenerRecords.h"
#include "DVL/UI/Chats/AChatsList.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/APersona.h"
#include "DVL/UI/Resolver/AUserInfo.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"

namespace DVL::UI {

std::atomic<uint32_t> AUser::s_live{0};

AUser::AUser(AUserInfo* info, NetClient* netClient, uint64_t ownerId) : m_ownerId(ownerId)
{
    m_netClient = netClient;
    m_info = info;
    s_live.fetch_add(1);
    LOG(Log::MA1, "DVL::UI::AUser[%p]::AUser(%lu)", static_cast<void*>(this), uid());
}

AUser::~AUser()
{
    // Logged before the resets because uid() reads m_info.
    LOG(Log::MA1, "DVL::UI::AUser[%p]::~AUser(%lu)", static_cast<void*>(this), uid());
    m_netClient.reset();
    m_info.reset();
    s_live.fetch_sub(1);
}

// Gives 0 while there is no info; isRosterMember() and setStatus() need one.
uint64_t AUser::uid() const { return m_info ? m_info->uid() : 0; }

void AUser::setInfo(AUserInfo* info)
{
    ASSERT_ON(m_thread);
    m_info = info;
}

bool AUser::setStatus(ContactStatus& status)
{
    ASSERT_ON(m_thread);
    // AUserInfo::setStatus clears the UI-in-step bit when it takes a change.
    return m_info->setStatus(status);
}

bool AUser::isMe() const { return uid() == m_ownerId; }

bool AUser::inRoster() const { return isMe() || !m_info->groups().empty(); }

bool AUser::isRosterMember() const
{
    const auto groups = m_info->groups();
    // Groups {0} give false here but true in inRoster(); {7} and {0, 7} pass both tests.
    return groups.size() >= 2 || (groups.size() == 1 && groups[0] != 0);
}

void AUser::subscribeProfile()
{
    ASSERT_ON(m_thread);
    if (profileSubscribed()) {
        LOG(Log::DBG, "DVL::UI:: already subscribed to user profile %lu", uid());
        return;
    }
    // This can change later: AUsersList calls again for a wanted or watched user that has left the
    // roster.
    if (inRoster()) {
        LOG(Log::DBG, "DVL::UI:: ignore subscribed for roster member profile %lu", uid());
        return;
    }
    LOG(Log::EVT, "DVL::UI:: subscribe to user profile %lu", uid());
    m_flags |= PROFILE_SUBSCRIBED;
    // attribute2 is the high half: attribute2 = 2 and attribute1 = 5 give 0x0000000200000005.
    const uint64_t version = (uint64_t(m_info->attribute2()) << 32) | m_info->attribute1();
    if (DVL::Client* core = m_netClient->core())
        core->subscribeUser(uid(), version, m_ownerId);
}

void AUser::unsubscribeProfile()
{
    ASSERT_ON(m_thread);
    if (!profileSubscribed()) {
        LOG(Log::DBG, "DVL::UI:: already not subscribed to user profile %lu", uid());
        return;
    }
    LOG(Log::EVT, "DVL::UI:: unsubscribe from user profile %lu", uid());
    m_flags &= ~PROFILE_SUBSCRIBED;
    if (DVL::Client* core = m_netClient->core())
        core->unsubscribeUser(uid(), m_ownerId);
}

void AUser::setProfileWanted(bool subscribeNow)
{
    ASSERT_ON(m_thread);
    m_flags |= PROFILE_WANTED;
    if (subscribeNow)
        subscribeProfile();
}

void AUser::addProfileWatch(bool subscribeNow)
{
    ASSERT_ON(m_thread);
    // Only the step from 0 to 1 subscribes. With subscribeNow false the watch still counts, and
    // AUsersList::onPersonaReady() subscribes for it later.
    if (++m_watchCount == 1 && subscribeNow)
        subscribeProfile();
}

void AUser::releaseProfileWatch()
{
    ASSERT_ON(m_thread);
    // An extra release leaves the count at 0 instead of wrapping it round.
    if (m_watchCount > 0)
        --m_watchCount;
    if (m_watchCount != 0 || profileWanted()) {
        LOG(Log::DBG, "DVL::UI::AUser[%p] %lu still subscribed (%u)", static_cast<void*>(this), uid(), m_watchCount);
        return;
    }
    unsubscribeProfile();
}

void AUser::setFavorite(bool favorite, bool notify)
{
    ASSERT_ON(m_thread);
    // An unchanged value ends here, so neither the private chat nor onChanged() hears of it.
    if (favorite == isFavorite())
        return;
    m_flags = favorite ? (m_flags | FAVORITE) : (m_flags & ~FAVORITE);
    AClient* client = m_netClient->client();
    APersona* persona = client ? client->mainPersona() : nullptr;
    auto* chats = persona ? dynamic_cast<AChatsList*>(persona->chatsList()) : nullptr;
    // Without a client, a main persona or an AChatsList, only the flag changes.
    if (AChat* chat = chats ? chats->findOrCreatePrivateChat(uid(), true) : nullptr)
        chat->setFavorite(favorite, true);
    if (notify)
        onChanged();
}

APersonalInvite* AUser::sendPersonalInvite(const std::string& text, uint32_t inviteKind)
{
    ASSERT_ON(m_thread);
    AClient* client = m_netClient->client();
    if (!client)
        return nullptr;
    PersonalInviteRecord record;
    record.value16 = uid();
    record.value32 = m_netClient->myUID();
    m_netClient->makeUUID(record.text40);
    record.text48 = text;
    record.value47 = inviteKind;
    record.value49 = 1;
    RefObj::Ptr<APersonalInvite> invite(client->createPersonalInvite(record, 1));
    // Added before the local reference goes, since the caller gets a bare pointer.
    client->addPersonalInvite(*invite);
    if (DVL::Client* core = m_netClient->core())
        core->personalInviteCommand(record);
    return invite.get(); // the client's invite list holds it
}

void AUser::dump(std::string& out) const
{
    ASSERT_ON(m_thread);
    m_info->dump(out);
}

} // namespace DVL::UI
