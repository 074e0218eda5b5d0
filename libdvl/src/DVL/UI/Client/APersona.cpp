/*
 * Takes one account's persona from connection to ready and back. An additional account first sends
 * a second login; once a channel arrives, doSync requests missed events or finds that nothing
 * needs requesting. tryReady then tests the sync flag and the profile, and onPersonaReady informs
 * the network side, the chats lists and the owning client. A disconnect clears m_syncDone and
 * m_authSent, so the next connection can go through the same steps again.
 */
#include "DVL/UI/Client/APersona.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/Client.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Contacts/AContactsList.h"
#include "DVL/UI/Client/PersonaProfile.h"
#include "DVL/UI/Chats/ScheduledMessages.h"
#include "Log/Log.h"

namespace DVL::UI {

APersona::APersona(NetClient& netClient, uint64_t account) : BasePersona(netClient, account, 0) {}

APersona::~APersona()
{
    // The lists were given this persona as their owner, so they are let go first, while its other
    // members still exist.
    m_chatsList.reset();
    m_confChatsList.reset();
    if (m_scheduled)
        m_scheduled->clear();
}

AClient* APersona::client() const { return netClient().client(); }

// Kept apart from the constructor because createChatsList is pure virtual: a derived class can
// supply its lists only after construction.
void APersona::init()
{
    ASSERT_ON(netClient().uiThread(clientNumber()));
    BasePersona::init();
    m_scheduled = std::make_unique<ScheduledMessageManager>(netClient(), account());
    m_chatsList.attach(createChatsList());
    if (m_chatsList)
        m_chatsList->setOwner(this);
    // The default factory returns null, so each use of this list is guarded.
    m_confChatsList.attach(createConfChatsList());
    if (m_confChatsList)
        m_confChatsList->setOwner(this);
}

void APersona::setAuthInfo(const AccountAuthInfo& info)
{
    ASSERT_ON(netClient().uiThread(clientNumber()));
    // Only the first call runs initAccountInfo; later calls just replace the stored tokens. Both
    // paths pass the tokens on to the NetClient.
    if (m_authInfo)
        *m_authInfo = info;
    else {
        m_authInfo = info;
        initAccountInfo();
    }
    netClient().setAccountTokens(info);
}

// Replaces the persona's own copy only. Unlike setAuthInfo it does not pass the tokens to the
// NetClient, and it refuses to create the info if none was set.
void APersona::updateAuthInfo(const AccountAuthInfo& info)
{
    ASSERT_ON(netClient().uiThread(clientNumber()));
    if (!m_authInfo) {
        LOG(Log::PNC, "DVL::UI persona %lu not have auth info", account());
        return;
    }
    *m_authInfo = info;
}

void APersona::onClientConnected()
{
    ASSERT_ON(netClient().uiThread(clientNumber()));
    // The main account sends no second login, and an additional account without tokens has nothing
    // to send yet.
    if (!isMain() && m_authInfo)
        startAuthRequest();
    BasePersona::onClientConnected();
}

void APersona::startAuthRequest()
{
    ASSERT_ON(netClient().uiThread(clientNumber()));
    if (m_authSent) {
        LOG(Log::PNC, "DVL::UI auth request for persona %lu already sent", account());
        return;
    }
    if (!m_authInfo) {
        LOG(Log::PNC, "DVL::UI auth info for persona %lu not configured", account());
        return;
    }
    AClient* owner = client();
    // Returning before m_authSent is set matters here: otherwise the restarted login would be
    // refused as already sent.
    if (owner && owner->pendingTokenRefreshes().count(account()) != 0) {
        // The refreshed token restarts the login (see processAuthTokenUpdated).
        LOG(Log::DBG, "DVL::UI persona %lu waits for its token refresh", account());
        return;
    }
    m_authSent = true;
    // The callback holds a reference, so the persona outlives a pending login status.
    RefObj::Ptr<APersona> self = retain(this);
    const uint32_t number = netClient().addProgressCall(
        clientNumber(), [self](const ProgressStatus& status) { self->onSecondLoginStatus(status); });
    LOG(Log::EVT, "DVL::UI send auth request for persona %lu", account());
    if (DVL::Client* core = netClient().core())
        core->secondLogin(account(), m_authInfo->accessToken, number);
}

void APersona::onSecondLoginStatus(const ProgressStatus& status)
{
    ASSERT_ON(netClient().uiThread(clientNumber()));
    // Acceptance changes no state here; the sequence goes on when onChannelReady delivers the
    // channel.
    if (status.status == ProgressStatus::SUCCESS) {
        LOG(Log::EVT, "DVL::UI second login %lu accepted", account());
        return;
    }
    // A status that is neither success nor failure leaves m_authSent set, as the login is still
    // under way.
    if (status.status != ProgressStatus::FAILED)
        return;
    // Cleared before the code is examined, so that a login after a token refresh can pass the
    // check in startAuthRequest.
    m_authSent = false;
    if ((status.code & ProgressStatus::kServerCodeMark) == 0) {
        LOG(Log::PNC, "DVL::UI unexpected second login %lu error: 0x%08x: %s", account(), status.code,
            status.text.c_str());
        return;
    }
    // Strips the mark to get the plain server code. For example, the mark combined with 603 gives
    // 603 and reports a suspended account, while the mark combined with 6 gives 6 and asks for new
    // tokens.
    const uint32_t code = status.code & ~ProgressStatus::kServerCodeMark;
    if (code >= 600 && code <= 699) {
        LOG(Log::FLT, "DVL::UI second login %lufailed, account suspended: 0x%08x: %s", account(), status.code,
            status.text.c_str());
        onSecondLoginFailed(code);
    } else if (code == 2 || code == 6 || code == 10) {
        LOG(Log::FLT, "DVL::UI second login %lu failed with server code %u [%s]. Try refresh auth tokens", account(),
            code, status.text.c_str());
        requestTokensRefresh();
    } else if (code == 3) {
        LOG(Log::FLT, "DVL::UI second login %lufailed, account not found: 0x%08x: %s", account(), status.code,
            status.text.c_str());
        onSecondLoginFailed(3);
    } else
        LOG(Log::PNC, "DVL::UI unexpected second login %lu server error: 0x%08x: %s", account(), status.code,
            status.text.c_str());
}

void APersona::requestTokensRefresh()
{
    ASSERT_ON(netClient().uiThread(clientNumber()));
    LOG(Log::INF, "DVL::UI request tokens refresh for persona %lu", account());
    netClient().forceTokenRefresh(account());
}

void APersona::onChannelReady(int32_t channel)
{
    ASSERT_ON(netClient().uiThread(clientNumber()));
    LOG(Log::EVT, "DVL::UI persona %lu channel %u ready", account(), channel);
    // Stored before doSync, which sends the request on channel().
    setChannel(channel);
    if (doSync()) {
        m_syncDone = true;
        tryReady();
    }
}

// Returns true when initSyncTime leaves nothing to request, so the caller completes the step
// itself. False means that the step is completed later by onSyncDone.
bool APersona::doSync()
{
    if (initSyncTime())
        return true;
    // The 64-bit sync time is logged as its high and low halves: 0x0000000500000007 appears as
    // 5.7.
    LOG(Log::EVT, "DVL::APersona[%p] %lu sent SYNC request from %u.%u", static_cast<void*>(this), account(),
        static_cast<uint32_t>(syncTime() >> 32), static_cast<uint32_t>(syncTime()));
    RefObj::Ptr<APersona> self = retain(this);
    const uint32_t number =
        netClient().addProgressCall(clientNumber(), [self](const ProgressStatus& status) { self->onSyncDone(status); });
    if (DVL::Client* core = netClient().core())
        core->syncPersona(static_cast<uint32_t>(channel()), syncTime(), number);
    return false;
}

void APersona::onSyncDone(const ProgressStatus& status)
{
    ASSERT_ON(netClient().uiThread(clientNumber()));
    if (status.aborted()) {
        // Never reached the service (the connection went): the next channel
        // sends it again.
        LOG(Log::DBG, "DVL::UI::APersona[%p] %lu SYNC aborted", static_cast<void*>(this), account());
        return;
    }
    // Moved forward before tryReady, so that code run by the ready sequence sees the new time.
    setSyncTime(status.time);
    LOG(Log::EVT, "DVL::UI::APersona[%p] %lu update sync time to %u.%u", static_cast<void*>(this), account(),
        static_cast<uint32_t>(status.time >> 32), static_cast<uint32_t>(status.time));
    m_syncDone = true;
    tryReady();
}

void APersona::tryReady()
{
    ASSERT_ON(netClient().uiThread(clientNumber()));
    // Reached after the sync step and after the profile load, so whichever comes last triggers
    // readiness. A persona without a profile does not wait for one, and the isReady test stops a
    // repeated run.
    if (m_syncDone && (!profile() || profile()->isLoaded()) && !isReady())
        onPersonaReady();
}

void APersona::onPersonaReady()
{
    ASSERT_ON(netClient().uiThread(clientNumber()));
    LOG(Log::INF, "DVL::UI persona %lu ready", account());
    // Set before anyone is told, so a tryReady call made from one of the notifications below does
    // nothing.
    setReady();
    RefObj::Ptr<NetClient> nc(&netClient());
    netClient().addRef();
    // The main account is posted as 0, additional accounts by their number.
    const uint64_t id = isMain() ? 0 : account();
    nc->postIO([nc, id] {
        if (nc->client())
            nc->io_onPersonaReady(id);
    });
    if (m_chatsList)
        m_chatsList->onOwnerReady();
    if (m_confChatsList)
        m_confChatsList->onOwnerReady();
    onReady();
    // Told last, when the lists and the derived class have already handled readiness.
    if (AClient* owner = client())
        owner->onPersonaReadyOrDisconnected(*this);
}

void APersona::onDisconnected()
{
    ASSERT_ON(netClient().uiThread(clientNumber()));
    BasePersona::onDisconnected();
    // Both flags belong to one connection. A leftover m_authSent would block the next login, and a
    // leftover m_syncDone could make the persona ready before its new sync.
    m_syncDone = false;
    m_authSent = false;
    if (m_chatsList)
        m_chatsList->onOwnerDisconnected();
    if (m_confChatsList)
        m_confChatsList->onOwnerDisconnected();
    if (m_scheduled)
        m_scheduled->onDisconnected();
}

void APersona::onProfileLoaded()
{
    ASSERT_ON(netClient().uiThread(clientNumber()));
    // Does nothing if the sync is still outstanding; the client hears of the changed state either
    // way.
    tryReady();
    if (AClient* owner = client())
        owner->onPersonaStateChanged(*this);
}

void APersona::onStateChanged()
{
    ASSERT_ON(netClient().uiThread(clientNumber()));
    if (AClient* owner = client())
        owner->onPersonaStateChanged(*this);
}

void APersona::onMissedEventsProcessed()
{
    ASSERT_ON(netClient().uiThread(clientNumber()));
    BasePersona::onMissedEventsProcessed();
    // Scheduled messages start here and not in onPersonaReady, so they wait until the missed
    // events have been processed.
    if (m_scheduled)
        m_scheduled->onReady(channel());
}

void APersona::dump(std::ostream& out) const
{
    char text[256];
    const AContactsList* contacts = contactsList();
    // snprintf cuts the line to fit the buffer and always terminates it.
    std::snprintf(text, sizeof text, "Persona %lu chats: %zu, roster size: %zu, tmp users: %zu, contacts: %zu\r\n",
                  account(), m_chatsList ? m_chatsList->chatsCount() : 0, usersList()->rosterCount(),
                  usersList()->tmpCount(), contacts ? contacts->size() : 0);
    out << text;
    if (AUser* own = me()) {
        std::snprintf(text, sizeof text, "Owner %p : %lu name [%s]\r\n", static_cast<void*>(own), own->uid(), "");
        out << text;
    }
}

} // namespace DVL::UI
