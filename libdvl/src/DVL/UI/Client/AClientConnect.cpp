// AClient: connecting, reconnecting, readiness, server flush time and
// access-token refresh.

#include "DVL/Client.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/APersona.h"
#include "DVL/UI/Client/ProductsManager.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Resolver/Resolver.h"
#include "DVL/ProgressStatus.h"
#include "DVL/UI/Chats/ChatEventTasks.h"
#include "DVL/UI/Resolver/EventTask.h"
#include "DVL/UI/Resolver/RequestTrackerTask.h"
#include "DVL/UI/Resolver/ResolvTask.h"
#include "DVL/UI/Resolver/SessionTasks.h"
#include "Log/Log.h"
#include "Utils/Time.h"
#include "ZWT/PKT/CommandPackets.h"

#include <algorithm>

namespace DVL::UI {

// Drives the connection from the first connect to a ready client and back again after a loss.
// startConnect hands the settings to the NetClient; the session steps then bring up the personas,
// and once none of them is still awaited a numbered ready step ends in setClientReady, which sends
// what was left pending. onDisconnected undoes these stages and, with AUTO_RECONNECT set, starts a
// timer with a growing delay. A pending token refresh of the main account blocks startConnect
// until its outcome is reported. m_flags, m_pendingRefreshes and m_readySequence tie the steps
// together on the UI thread.
void AClient::connect(const ConnectionSettings& settings, bool reconnect)
{
    ASSERT_ON(m_uiThread);
    LOG(Log::INF, "DVL::UI::AClient[%p] connect (reconnect: %i) ...", static_cast<void*>(this), reconnect ? 1 : 0);
    // The settings and the reconnect choice are replaced even if a connection is already started;
    // the next startConnect then uses them.
    m_settings = settings;
    m_flags = reconnect ? (m_flags | AUTO_RECONNECT) : (m_flags & ~AUTO_RECONNECT);
    m_flags = settings.deviceText3.empty() ? (m_flags & ~DEVICE_TEXT3) : (m_flags | DEVICE_TEXT3);
    m_reconnectAttempts = 0;
    m_reconnectTimer->stop();
    if ((m_flags & CONNECTION_STARTED) == 0)
        startConnect();
    else
        LOG(Log::WRN, "DVL::UI::AClient[%p] ignore connect request for allready connected client",
            static_cast<void*>(this));
}

// Only a refresh of the main account's token holds the connection back; an
// additional account waits for its own refresh in its second login.
bool AClient::anyLoginBlocked() const
{
    // Key 0 is tested as well, because processAuthTokenRefreshStarted stores the account as it
    // comes, whereas requestAccessTokenRefresh first turns 0 into m_uid.
    return m_pendingRefreshes.count(m_uid) != 0 || m_pendingRefreshes.count(0) != 0;
}

// CONNECTION_STARTED is not tested here, so callers must check it or stop the reconnect timer once
// a connection is under way. A refusal leaves the bit clear, which lets the end of a token refresh
// start the connection.
void AClient::startConnect()
{
    if (!m_netClient)
        return;
    if (anyLoginBlocked()) {
        LOG(Log::DBG, "DVL::UI ignore connect when have pending token refresh");
        return;
    }
    stepIOActivity(true);
    m_flags |= CONNECTION_STARTED;
    m_netClient->connect(m_settings);
}

// Makes one attempt; the next is scheduled by onDisconnected with a new delay.
bool AClient::ReconnectTimer::onTick()
{
    if (AClient* client = netClient().client())
        client->startConnect();
    return false;
}

void AClient::onDisconnected()
{
    ASSERT_ON(m_uiThread);
    LOG(Log::DBG, "DVL::UI::AClient[%p] disconnected", static_cast<void*>(this));
    m_flushTimer->stop();
    // A ready step still queued from the lost connection carries the old number and is ignored
    // when it runs.
    ++m_readySequence;
    const bool reconnect = (m_flags & AUTO_RECONNECT) != 0;
    m_flags &= ~(SESSION_READY | CLIENT_READY | CONNECTION_STARTED | SESSION_ESTABLISHED);
    if (reconnect) {
        // The delay grows by one step per attempt up to the maximum. With a first delay of 1000, a
        // step of 2000 and a maximum of 4000 it runs 1000, 3000, 4000, 4000. The sum is made in 64
        // bits so that a high attempt count does not wrap around.
        const uint64_t delay = std::min<uint64_t>(
            m_timings.reconnectFirstMs + static_cast<uint64_t>(m_timings.reconnectStepMs) * m_reconnectAttempts,
            m_timings.reconnectMaxMs);
        ++m_reconnectAttempts;
        LOG(Log::DBG, "Try reconnect in %u msec ...", static_cast<uint32_t>(delay));
        m_reconnectTimer->start(static_cast<uint32_t>(delay));
    }
    forEachPersona([](APersona& persona) { persona.onDisconnected(); });
    if (m_confChatsList)
        m_confChatsList->onOwnerDisconnected();
    if (m_nlCache)
        m_nlCache->onClientDisconnected();
    if (m_phoneNumbers)
        m_phoneNumbers->onClientDisconnected();
    if (m_products)
        m_products->onDisconnected();
}

// Without AUTO_RECONNECT the request is ignored. Otherwise an idle client connects at once, and a
// started one is either closed (hard) or keeps its connection while the network thread suspends
// the client requests.
void AClient::forceReconnect(bool hard)
{
    ASSERT_ON(m_uiThread);
    if ((m_flags & AUTO_RECONNECT) == 0) {
        LOG(Log::EVT, "DVL::UI::AClient[%p] force reconnect ignored, auto reconnect is OFF", static_cast<void*>(this));
        return;
    }
    LOG(Log::EVT, "DVL::UI::AClient[%p] force reconnect(%i) ", static_cast<void*>(this), hard ? 1 : 0);
    // With the count at 0, the reconnect that follows a hard close waits only the first delay.
    m_reconnectAttempts = 0;
    m_reconnectTimer->stop();
    if ((m_flags & CONNECTION_STARTED) == 0)
        startConnect();
    else if (hard)
        m_netClient->core()->close();
    else {
        RefObj::Ptr<NetClient> nc = m_netClient;
        // The suspend step belongs to the network thread, so the client is checked again there, as
        // it may be detached before the post runs.
        nc->postIO([nc] {
            if (nc->client())
                nc->io_suspendClientRequests();
        });
    }
}

void AClient::disconnect()
{
    ASSERT_ON(m_uiThread);
    LOG(Log::INF, "DVL::UI::AClient[%p] disconnect ...", static_cast<void*>(this));
    // AUTO_RECONNECT must go before the close, or the onDisconnected that follows would start the
    // reconnect timer. SESSION_READY and CLIENT_READY are left for onDisconnected to clear.
    m_flags &= ~(AUTO_RECONNECT | SESSION_ESTABLISHED);
    m_reconnectTimer->stop();
    m_flushTimer->stop();
    if (m_netClient && m_netClient->core())
        m_netClient->core()->close();
    m_flags &= ~CONNECTION_STARTED;
}

void AClient::enableDeveloperMode()
{
    ASSERT_ON(m_uiThread);
    LOG(Log::INF, "DVL::UI::AClient[%p] enable developer mode ...", static_cast<void*>(this));
    if (m_settings.options & 0x8000)
        return;
    // The option travels in m_settings and so takes effect with the next connect, which is why a
    // started connection is closed. With AUTO_RECONNECT off the close is skipped and the bit waits
    // for a later startConnect.
    m_settings.options |= 0x8000;
    if (m_flags & CONNECTION_STARTED)
        forceReconnect(true);
}

void AClient::readyMainPersona()
{
    ASSERT_ON(m_uiThread);
    if (m_mainPersona)
        m_mainPersona->onPersonaReady();
}

void AClient::onSessionEstablished()
{
    ASSERT_ON(m_uiThread);
    m_flags |= SESSION_ESTABLISHED;
    // A limited session serves the main persona alone: the additional personas and the object
    // requests below are passed over, and the managers are told here because this path returns
    // early.
    if (isLimitedSession()) {
        LOG(Log::INF, "DVL::UI client connected with limited session");
        m_mainPersona->onClientConnected();
        m_mainPersona->onMainSessionReady();
        if (m_phoneNumbers)
            m_phoneNumbers->onClientReady();
        if (m_products && m_settings.loginFlag)
            m_products->onReady();
        onLimitedSessionReady();
        onConnectionChanged(5);
        return;
    }
    forEachPersona([](APersona& persona) { persona.onClientConnected(); });
    m_reconnectAttempts = 0;
    if ((m_netClient->flags() & 0x2) && !m_netClient->isLimitedSession()) {
        DVL::Client* core = m_netClient->core();
        // Prompts and assistant are requested only while they are still unknown, whereas the chat
        // settings are asked for on each pass, as onChatSettings drops an unchanged answer.
        if ((m_flags & PROMPTS_RECEIVED) == 0)
            core->requestObjectInfo(9);
        if (m_assistant.first == 0)
            core->requestObjectInfo(8);
        core->impl().sendPacket(new ZWT::PKT::ObjectInfo(10, 1, ZWT::ChatID(), 0, 0), 0);
    }
    if (m_products && m_settings.loginFlag)
        m_products->onReady();
    onConnectionChanged(5);
}

void AClient::processSessionReady()
{
    ASSERT_ON(m_uiThread);
    m_flags |= SESSION_READY;
    // A persona that cannot log in is marked as removed but stays in the map, from where
    // onSubChannel can bring it back. markPersonaRemoved must therefore not erase entries while
    // this loop runs.
    for (auto& [account, persona] : m_personas) {
        if (persona->canLogin()) {
            if (AUser* me = persona->me())
                me->setProfileWanted(true);
        } else if (!persona->isRemoved())
            markPersonaRemoved(*persona);
    }
    m_mainPersona->onChannelReady(0);
    onSessionReady();
}

// Channel 0 takes the account's persona out of use, and another value makes it ready on that
// channel, creating it if needed. The main persona is not handled here: it gets channel 0 in
// processSessionReady.
void AClient::onSubChannel(int32_t channel, uint64_t account, const std::string&)
{
    ASSERT_ON(m_uiThread);
    auto it = m_personas.find(account);
    if (channel == 0) {
        if (it == m_personas.end()) {
            LOG(Log::PNC, "DVL::UI persona %lu not found for remove", account);
            return;
        }
        // A copy of the pointer, so the persona outlives whatever the calls below do to the map.
        RefObj::Ptr<APersona> persona = it->second;
        persona->onDisconnected();
        if (persona->isRemoved())
            LOG(Log::PNC, "DVL::UI persona %lu already removed", account);
        else
            markPersonaRemoved(*persona);
        return;
    }
    RefObj::Ptr<APersona> persona;
    if (it == m_personas.end()) {
        if (account == m_uid) {
            LOG(Log::PNC, "DVL::UI receive sub channel ready for main persone %lu", account);
            return;
        }
        // The persona is initialised before it enters the map, so lookups do not meet a half-built
        // one, and it is announced before its channel is handed over.
        persona.attach(createPersona(account));
        persona->init();
        m_personas[account] = persona;
        onPersonaAdded(*persona);
    } else
        persona = it->second;
    // Read before the channel is handed over, as the restore hook depends on the state in which
    // the persona was found.
    const bool wasRemoved = persona->isRemoved();
    persona->onChannelReady(channel);
    // Before the session is ready the profile is not yet wanted; processSessionReady then asks for
    // those of the personas that can log in.
    if (AUser* me = persona->me())
        me->setProfileWanted((m_flags & SESSION_READY) != 0);
    if (wasRemoved) {
        LOG(Log::INF, "DVL::UI return removed persona %lu to ready", account);
        onPersonaRestored(*persona);
    }
}

// Runs on disconnects as well, because a persona that can no longer log in may have been the last
// one holding the client back.
void AClient::onPersonaReadyOrDisconnected(APersona& persona)
{
    ASSERT_ON(m_uiThread);
    if (&persona != m_mainPersona.get() && persona.channel() > 0 && m_netClient->core())
        m_netClient->core()->sendStatus(static_cast<uint32_t>(persona.channel()));
    if (!m_mainPersona->isReady()) {
        LOG(Log::DBG, "DVL::UI main persona still not ready");
        return;
    }
    if (m_flags & CLIENT_READY) {
        LOG(Log::DBG, "DVL::UI client already is ready");
        return;
    }
    // The main persona is not in the map, so the count starts at 1 and the total below is the map
    // size plus one. With one persona ready and one unable to log in it reaches 2 of 3 and the
    // client still becomes ready.
    uint32_t count = 1;
    for (auto& [account, other] : m_personas) {
        if (other->isReady())
            ++count;
        else if (other->canLogin()) {
            LOG(Log::DBG, "DVL::UI persona %lu still not ready", account);
            return;
        }
    }
    ++m_readySequence;
    LOG(Log::INF, "DVL::UI all personas (%u of %u) ready, set client ready too (id: %u)", count,
        static_cast<uint32_t>(m_personas.size() + 1), m_readySequence);
    sendReadyStep();
}

// The ready step goes behind every task already queued on the main
// resolver; a disconnect or a newer attempt meanwhile makes it stale.
void AClient::sendReadyStep()
{
    RefObj::Ptr<NetClient> nc = m_netClient;
    // Copied on the UI thread, so the network thread does not read the member.
    const uint32_t sequence = m_readySequence;
    nc->postIO([nc, sequence] {
        if (!nc->client())
            return;
        LOG(Log::DBG, "DVL::UI processing ready %u", sequence);
        nc->mainResolver()->postTask(new MainClientFTask([sequence](NetClient& netClient) {
            AClient* client = netClient.client();
            if (!client)
                return;
            // If step 4 is queued and a disconnect raises the member to 5, the step finds 4
            // against 5 and is dropped.
            if (sequence == client->m_readySequence)
                client->setClientReady();
            else
                LOG(Log::WRN, "DVL::UI ignore pending ready %u, have %u", sequence, client->m_readySequence);
        }));
    });
}

void AClient::setClientReady()
{
    ASSERT_ON(m_uiThread);
    if (m_flags & CLIENT_READY)
        LOG(Log::PNC, "DVL::UI client %p already ready", static_cast<void*>(this));
    // Raised before the calls below, so that code they reach already sees the client as ready.
    m_flags |= CLIENT_READY;
    LOG(Log::INF, "DVL:: client become ready");
    if (m_confChatsList)
        m_confChatsList->onOwnerReady();
    if (m_uid == 0) {
        sendGuestInfo();
        if (!m_guestCommand.empty())
            sendGuestCommand();
    }
    if (m_nlCache)
        m_nlCache->onClientReady();
    if (m_phoneNumbers)
        m_phoneNumbers->onClientReady();
    m_flushTimer->start(m_timings.flushFirstMs);
    if (m_flags & ASSISTANT_SAVE_PENDING) {
        m_netClient->core()->setObjectValue(m_assistant.second);
        m_flags &= ~ASSISTANT_SAVE_PENDING;
    }
    // The bit is cleared before the save, since a save that fails sets it again; clearing it
    // afterwards could lose that request.
    if (m_flags & PROMPTS_SAVE_PENDING) {
        m_flags &= ~PROMPTS_SAVE_PENDING;
        trySavePrompts();
    }
    if (m_flags & CHAT_SETTINGS_SAVE_PENDING) {
        m_flags &= ~CHAT_SETTINGS_SAVE_PENDING;
        trySaveChatSettings(false);
    }
    onClientReady();
    // A value of 0 means that no flush has been confirmed yet. Otherwise up to 10800 seconds,
    // three hours, must have passed: after a flush at 1000 a ready at 11800 skips it and one at
    // 11801 sends it. The return leaves the method, so steps meant for each ready belong above it.
    const uint32_t now = static_cast<uint32_t>(Utils::msecSinceStart() / 1000);
    if (m_lastDeviceFlush != 0 && now - m_lastDeviceFlush <= 10800)
        return;
    flushDeviceInfo();
}

bool AClient::FlushTimer::onTick()
{
    if (AClient* client = netClient().client())
        client->onFlushTick();
    return true;
}

void AClient::onFlushTick()
{
    LOG(Log::EVT, "DVL::UI request server flush time");
    // The number links the request to the callback registered here, which brings the answer to
    // onFlushStatus.
    const uint32_t number =
        m_netClient->addProgressCall(0, [nc = RefObj::Ptr<NetClient>(m_netClient)](const ProgressStatus& status) {
            if (AClient* client = nc->client())
                client->onFlushStatus(status);
        });
    m_netClient->core()->requestFlush(number);
    // The timer starts with the short first interval and is raised to the regular one by its first
    // tick; later ticks find it long enough and leave it alone.
    if (m_flushTimer->interval() < m_timings.flushPeriodMs) {
        LOG(Log::DBG, "DVL::UI restart flush time on 45 sec");
        m_flushTimer->setInterval(m_timings.flushPeriodMs);
    }
}

// A failed answer leaves the personas with the times they had. The log splits each 64-bit value
// into its upper and lower half, so 0x0000000500000007 appears as 5.7.
void AClient::onFlushStatus(const ProgressStatus& status)
{
    if (status.status != ProgressStatus::SUCCESS) {
        LOG(Log::PNC, "DVL::UI fail get flush time, error 0x%08X: %s", status.code, status.text.c_str());
        return;
    }
    LOG(Log::EVT, "DVL::UI receive flush time as %u.%u, %u.%u", static_cast<uint32_t>(status.time >> 32),
        static_cast<uint32_t>(status.time), static_cast<uint32_t>(status.value >> 32),
        static_cast<uint32_t>(status.value));
    forEachPersona([&status](APersona& persona) { persona.onFlushTime(status.time, status.value); });
}

// Account 0 stands for the main account and is replaced by m_uid before it is stored, so that the
// later report for m_uid finds the entry.
void AClient::requestAccessTokenRefresh(uint64_t account)
{
    ASSERT_ON(m_uiThread);
    if (account == 0) {
        account = m_uid;
        LOG(Log::INF, "DVL::UI requestAccessTokenRefresh for main account %lu ...", account);
    } else
        LOG(Log::INF, "DVL::UI requestAccessTokenRefresh for account %lu ...", account);
    // The entry is made before the refresh starts, which keeps startConnect from using the old
    // token. It is taken out again when the refresh is reported as updated, failed or revoked.
    m_pendingRefreshes.insert(account);
    m_netClient->forceTokenRefresh(account);
}

void AClient::processAuthTokenRefreshStarted(uint64_t account)
{
    ASSERT_ON(m_uiThread);
    LOG(Log::INF, "DVL::UI start auth token refresh for %lu", account);
    m_pendingRefreshes.insert(account);
    onAuthTokenRefreshStarted(account);
}

// A revoked token is no longer pending: leaving it in the set would refuse
// every later connection.
void AClient::processAuthTokenRevoked(uint64_t account)
{
    ASSERT_ON(m_uiThread);
    LOG(Log::FLT, "DVL::UI auth token revoked for account %lu", account);
    m_pendingRefreshes.erase(account);
    // Only the main account's token carries the connection; for another account the hook alone is
    // called.
    if (account == m_uid)
        disconnect();
    onAuthTokenRevoked(account);
}

void AClient::processAuthTokenRefreshFailed(uint64_t account)
{
    ASSERT_ON(m_uiThread);
    LOG(Log::FLT, "DVL::UI auth token refresh failed for account %lu", account);
    m_pendingRefreshes.erase(account);
    // startConnect does not reschedule itself when a refresh holds it back, so without this start
    // an automatic reconnect could end here. A connection already started needs no timer.
    if (account == m_uid && (m_flags & AUTO_RECONNECT) && (m_flags & CONNECTION_STARTED) == 0)
        m_reconnectTimer->start(std::min(m_timings.reconnectFirstMs + m_timings.reconnectStepMs * m_reconnectAttempts,
                                         m_timings.reconnectMaxMs));
}

// The account is taken out of the pending set first, since the test near the end would otherwise
// still find the main login blocked. The main account's tokens go into m_settings for the next
// connect, those of another account to its persona.
void AClient::processAuthTokenUpdated(uint64_t account, const std::string& accessToken,
                                     const std::string& refreshToken, uint32_t expiry)
{
    ASSERT_ON(m_uiThread);
    LOG(Log::INF, "DVL::UI auth token updated for account %lu", account);
    m_pendingRefreshes.erase(account);
    if (account == m_uid) {
        m_settings.accessToken = accessToken;
        m_settings.refreshToken = refreshToken;
        m_settings.tokenExpiry = expiry;
    } else if (auto it = m_personas.find(account); it != m_personas.end()) {
        it->second->updateAuthInfo({account, accessToken, refreshToken, expiry});
        // A persona whose login was not sent yet can start it now, provided that the session is
        // already up.
        if (!it->second->authSent() && (m_flags & SESSION_ESTABLISHED))
            it->second->startAuthRequest();
    } else
        LOG(Log::PNC, "DVL::UI persona for account %lu not found", account);
    onAuthTokenUpdated(account);
    // The hook has run by now, so a disconnect made in it clears AUTO_RECONNECT and is respected
    // here. On a started connection the soft form only suspends the client requests.
    if (!anyLoginBlocked() && (m_flags & AUTO_RECONNECT)) {
        LOG(Log::DBG, "DVL::UI::AClient[%p] try reconnect after token refresh", static_cast<void*>(this));
        forceReconnect(false);
    } else
        LOG(Log::DBG, "DVL::UI don't call reconnect after token refreshed: %u, %i",
            static_cast<uint32_t>(m_pendingRefreshes.size()), (m_flags & AUTO_RECONNECT) ? 1 : 0);
}

void AClient::onServerError(DVL::Error& error)
{
    ASSERT_ON(m_uiThread);
    if (!error.retryable) {
        // The connection that follows would be refused alike.
        LOG(Log::FLT, "DVL::UI::AClient[%p] no reconnect after: %s", static_cast<void*>(this), error.detail.c_str());
        // Cleared here so that the onDisconnected that follows does not schedule another attempt.
        m_flags &= ~AUTO_RECONNECT;
        m_reconnectTimer->stop();
    }
    const uint32_t code = error.code & ~ProgressStatus::kServerCodeMark;
    // The mark must be set, so a local error with the same low number does not count. A marked
    // code 6 of kind 2 leaves 6 after the mask and asks for a refresh, which holds back reconnects
    // until its result is known.
    if (error.kind == 2 && (error.code & ProgressStatus::kServerCodeMark) && (code == 2 || code == 6 || code == 10)) {
        if (!m_settings.refreshToken.empty()) {
            LOG(Log::FLT, "DVL::UI authenticate failed with error %i, request token refresh", static_cast<int>(code));
            requestAccessTokenRefresh(0);
        } else
            LOG(Log::FLT, "DVL::UI authenticate failed with error %i, but refresh token not configured",
                static_cast<int>(code));
    }
    onError(error);
}

} // namespace DVL::UI
