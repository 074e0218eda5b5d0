/*
 * Ties an open invite to the timer that may end it. The constructor copies the record and, given a
 * lifetime, starts the timer. After that the invite ends either through close or finish, which
 * stop the timer, or through onTick, which leads to onExpired. Both ways hold an extra reference
 * while the client drops the invite, because the code still uses its members afterwards.
 */
#include "DVL/UI/Chats/PersonalInvite.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/Client.h"
#include "DVL/ListenerRecords.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"
#include "Utils/Time.h"

#include <algorithm>

namespace DVL::UI {

namespace {

// One second of an invite's lifetime on the client's clock (tests shorten it).
uint32_t secondMs(const NetClient& netClient)
{
    const AClient* client = netClient.client();
    return client ? client->timings().inviteSecondMs : ClientTimings().inviteSecondMs;
}

} // namespace

std::atomic<uint32_t> APersonalInvite::s_live{0};

APersonalInvite::APersonalInvite(NetClient& netClient, const PersonalInviteRecord& invite, bool withGrace)
    : m_netClient(&netClient), m_withGrace(withGrace)
{
    // m_netClient takes over a reference without adding one, so it is added here.
    netClient.addRef();
    ++s_live;
    // value32 is the inviting user and value16 the invited one; the peer is whichever is not this
    // account.
    m_outgoing = netClient.myUID() == invite.value32;
    m_peer = m_outgoing ? invite.value16 : invite.value32;
    m_uuid = invite.text40;
    m_text = invite.text48;
    m_lifetime = invite.value47;
    m_created = static_cast<uint32_t>(Utils::msecSinceStart() / 1000);
    LOG(Log::MA1, "DVL::UI::APersonalInvite[%p]::APersonalInvite(%s)", static_cast<void*>(this), m_uuid.c_str());
    if (m_lifetime == 0)
        return;
    // The sum and product are 64-bit so that a huge lifetime is capped instead of wrapping to a
    // short one. A lifetime of 30 with grace, at 1000 ms a second, gives 32 * 1000 = 32000 ms.
    const uint64_t seconds = uint64_t(m_lifetime) + (m_withGrace ? GRACE_SECONDS : 0);
    m_expiryMs = static_cast<uint32_t>(std::min<uint64_t>(seconds * secondMs(netClient), UINT32_MAX));
    m_timer = RefObj::Ptr<Timer>(new Timer(netClient, *this));
    m_timer->start(m_expiryMs);
}

APersonalInvite::~APersonalInvite()
{
    LOG(Log::MA1, "DVL::UI::APersonalInvite[%p]::~APersonalInvite()", static_cast<void*>(this));
    stopTimer();
    --s_live;
}

void APersonalInvite::stopTimer()
{
    if (!m_timer)
        return;
    m_timer->stop();
    // A tick that still arrives after the stop finds no invite and does nothing.
    m_timer->detach();
    m_timer.reset();
}

uint64_t APersonalInvite::senderId() const noexcept { return m_outgoing ? m_netClient->myUID() : m_peer; }

uint64_t APersonalInvite::receiverId() const noexcept { return m_outgoing ? m_peer : m_netClient->myUID(); }

void APersonalInvite::close()
{
    ASSERT_ON(m_netClient->uiThread());
    stopTimer();
    AClient* client = m_netClient->client();
    if (!client)
        return;
    // The caller may hold the invite only through the client's list: keep
    // it until a later UI turn.
    RefObj::Ptr<APersonalInvite> keep = retain(this);
    client->safePostToUI([keep] {});
    client->removePersonalInvite(*this);
}

void APersonalInvite::finish(uint32_t status)
{
    ASSERT_ON(m_netClient->uiThread());
    close();
    // The invite has left the client's list by now; the reference that close parked for a later UI
    // turn keeps the members read here alive.
    sendStatus(status);
}

void APersonalInvite::onExpired()
{
    // The client may drop the list's reference in the call below, and sendStatus still needs the
    // invite after it.
    RefObj::Ptr<APersonalInvite> keep = retain(this);
    m_timer.reset(); // a single shot: it has ended
    if (AClient* client = m_netClient->client())
        client->onPersonalInviteTimer(*this);
    sendStatus(EXPIRED_HERE);
}

void APersonalInvite::sendStatus(uint32_t status) const
{
    PersonalInviteRecord record;
    record.value16 = m_peer;
    record.value32 = 0;
    record.text40 = m_uuid;
    record.value47 = 0;
    record.value49 = status;
    if (DVL::Client* core = m_netClient->core())
        core->personalInviteCommand(record);
}

bool APersonalInvite::Timer::onTick()
{
    ASSERT_ON(netClient().uiThread());
    if (APersonalInvite* invite = m_invite) {
        // Cleared first, so that this timer can report the expiry only once.
        m_invite = nullptr;
        invite->onExpired();
    }
    return false;
}

} // namespace DVL::UI
