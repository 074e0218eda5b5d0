// The crossings of the bridge: safe posts to the UI thread, the connection
// state, progress registration and the UI-to-network operations.

#include "ASIO/Post.h"
#include "DVL/Client.h"
#include "DVL/Error.h"
#include "DVL/UI/Calls/APhoneCallManager.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/AClient2.h"
#include "DVL/UI/Client/APersona.h"
#include "DVL/UI/Client/AccessTokensCollection.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Resolver/ObjectInfos.h"
#include "DVL/UI/Resolver/Resolver.h"
#include "DVL/ProgressStatus.h"
#include "DVL/UI/Chats/ChatEventTasks.h"
#include "DVL/UI/Resolver/EventTask.h"
#include "DVL/UI/Resolver/RequestTrackerTask.h"
#include "DVL/UI/Resolver/ResolvTask.h"
#include "DVL/UI/Resolver/SessionTasks.h"
#include "Log/Log.h"
#include "Utils/Time.h"
#include "Utils/Uuid.h"

#include <boost/asio/io_context.hpp>

#include <exception>
#include <utility>

namespace DVL::UI {

namespace {

// Runs fn while the client of the number still exists; a standard
// exception it raises is logged, never passed to the UI loop.
template <class Fn>
void runSafely(NetClient& netClient, uint32_t clientNumber, const Fn& fn)
{
    if (!netClient.isAlive(clientNumber))
        return;
    try {
        fn(netClient, clientNumber);
    } catch (const std::exception& e) {
        LOG(Log::PNC, "DVL::UI exception in safe call: %s", e.what());
    }
}

// A clone reaches the main client as a safe post would.
void applyClone(NetClient& netClient, const CloneBatch::Entry& entry)
{
    runSafely(netClient, 0, [&entry](NetClient& nc, uint32_t) { entry.info->applyToUI(nc, entry.owner); });
}

} // namespace

// Adds no check of its own. Each step runs later on the network thread and has to test m_client,
// m_tokens or whatever it needs itself, since the client may have closed in the meantime.
void NetClient::postIO(std::function<void()> step) { ASIO::postTo(m_io, std::move(step)); }

void NetClient::io_postClone(RefObj::Ptr<AObjectInfo> copy, uint64_t owner)
{
    ASSERT_ON(m_io);
    // Inside a batch the clone only joins the queue. Outside one it can be posted straight away
    // without a flush, because closing the outermost batch has already emptied the queue.
    if (m_cloneBatch.isOpenHere()) {
        m_cloneBatch.add(std::move(copy), owner);
        return;
    }
    AClient* client = m_client.load();
    if (!client)
        return;
    RefObj::Ptr<NetClient> self = retain(this);
    // One closure for the clone (no wrapped safe call).
    client->postToUI([self, entry = CloneBatch::Entry{std::move(copy), owner}] { applyClone(*self, entry); });
}

void NetClient::io_closeCloneBatch()
{
    ASSERT_ON(m_io);
    // Batches nest, and only the outermost close posts: with two scopes open, the inner close
    // sends nothing and the outer one sends everything. The flush has to come before close(),
    // since io_flushClones returns early once the batch is no longer open.
    if (m_cloneBatch.isOutermost())
        io_flushClones();
    m_cloneBatch.close();
}

void NetClient::io_flushClones()
{
    // uix_safePost2UI and postUI also come through here from other threads; for them the batch is
    // not open, so the entries of the network thread stay untouched.
    if (!m_cloneBatch.isOpenHere() || m_cloneBatch.empty())
        return;
    // Taken before the client is looked up, so with no client left the gathered clones are
    // discarded instead of piling up in the batch.
    std::vector<CloneBatch::Entry> entries = m_cloneBatch.take();
    AClient* client = m_client.load();
    if (!client)
        return;
    RefObj::Ptr<NetClient> self = retain(this);
    client->postToUI([self, entries = std::move(entries)] {
        // Each entry passes through runSafely separately: an exception in one clone is logged and
        // the rest are still applied, and a client that closes midway stops the remaining ones.
        for (const CloneBatch::Entry& entry : entries)
            applyClone(*self, entry);
    });
}

void NetClient::io_safePost2UI1(UIFn fn)
{
    ASSERT_ON(m_io);
    // Clones gathered so far must reach the UI before fn, which may rely on the state they carry.
    // Without the flush, fn would overtake them.
    io_flushClones();
    AClient* client = m_client.load();
    if (!client)
        return;
    RefObj::Ptr<NetClient> self = retain(this);
    client->postToUI([self, fn = std::move(fn)] { runSafely(*self, 0, fn); });
}

void NetClient::io_safePost2UI(bool secondClient, UIFn fn)
{
    ASSERT_ON(m_io);
    if (!secondClient) {
        io_safePost2UI1(std::move(fn));
        return;
    }
    // Both clients must be attached, as client2Of demands; otherwise fn is dropped without a log.
    if (AClient2* client2 = m_client2.load(); client2 && m_client.load())
        uix_safePost2UI(client2->id(), std::move(fn));
}

void NetClient::io_safePost2UIAll(UIFn fn)
{
    ASSERT_ON(m_io);
    // The second client gets a copy because fn is still needed for the main client, which is
    // posted to last and may take it by move.
    if (m_client2.load())
        io_safePost2UI(true, fn);
    io_safePost2UI1(std::move(fn));
}

void NetClient::uix_safePost2UI(uint32_t clientNumber, UIFn fn)
{
    io_flushClones();
    AClient* client = clientNumber == 0 ? m_client.load() : nullptr;
    // client2Of returns null for number 0, so at most one of the two pointers is set and the
    // choice below is unambiguous.
    AClient2* client2 = client2Of(clientNumber);
    if (!client && !client2)
        return;
    RefObj::Ptr<NetClient> self = retain(this);
    // The step carries the client's number, not its pointer, so runSafely judges on arrival
    // whether that client still exists.
    auto step = [self, clientNumber, fn = std::move(fn)] { runSafely(*self, clientNumber, fn); };
    if (client2)
        client2->safePostToUI(std::move(step));
    else
        client->safePostToUI(std::move(step));
}

void NetClient::ui_safePost2Persona(BasePersona& persona, PersonaFn fn)
{
    ASSERT_ON(uiThread(persona.clientNumber()));
    // Only the account number travels. The persona may be gone when the step runs, so it is looked
    // up again there and a missing one ends the call quietly.
    const uint64_t account = persona.account();
    uix_safePost2UI(persona.clientNumber(), [account, fn = std::move(fn)](NetClient& nc, uint32_t number) {
        if (BasePersona* found = nc.findPersona(number, account))
            fn(*found);
    });
}

// Unlike the safe posts, this wraps fn in nothing: no check on arrival, no catch and no reference
// to the bridge. A closure given here has to bring whatever keeps its objects alive.
void NetClient::postUI(uint32_t clientNumber, std::function<void()> fn)
{
    io_flushClones();
    if (clientNumber != 0) {
        if (AClient2* client2 = client2Of(clientNumber))
            client2->postToUI(std::move(fn));
        return;
    }
    if (AClient* client = m_client.load())
        client->postToUI(std::move(fn));
}

void NetClient::io_postIOBusy()
{
    ASSERT_ON(m_io);
    io_safePost2UI1([](NetClient& nc, uint32_t) { nc.ioActivity(true); });
}

void NetClient::io_postIOIdle()
{
    ASSERT_ON(m_io);
    io_safePost2UI1([](NetClient& nc, uint32_t) { nc.ioActivity(false); });
}

void NetClient::ioActivity(bool busy)
{
    ASSERT_ON(m_uiThread);
    if (AClient* client = m_client.load())
        client->stepIOActivity(busy);
}

void NetClient::io_postServerError(DVL::Error& error)
{
    ASSERT_ON(m_io);
    RefObj::Ptr<DVL::Error> held(&error);
    // The Ptr takes over a reference without counting a new one, so one is added by hand. The
    // closure can then outlive the caller's own reference, such as the local one in
    // io_loginAccepted.
    error.addRef();
    io_safePost2UI1([held](NetClient& nc, uint32_t) {
        // The mark is a flag bit within the code. It is masked out for the log only; onServerError
        // receives the error with the bit still set.
        if ((held->code & ProgressStatus::kServerCodeMark) != 0)
            LOG(Log::FLT, "DVL::NetClient[%p] server side error code %u, msg: %s", static_cast<void*>(&nc),
                held->code & ~ProgressStatus::kServerCodeMark, held->message.c_str());
        // client() is used without a null test here because runSafely has just confirmed that the
        // main client is alive.
        nc.client()->onServerError(*held);
    });
}

void NetClient::io_setServerTime(uint64_t time, uint64_t monotonicMs)
{
    ASSERT_ON(m_io);
    io_safePost2UI1([time, monotonicMs](NetClient& nc, uint32_t) { nc.client()->setServerTime(time, monotonicMs); });
    // Both fields change under one lock, so getServerTime cannot pair new seconds with an old sync
    // point. The post above stays outside the lock.
    std::lock_guard<std::mutex> lock(m_timeMutex);
    // The upper 32 bits are whole seconds and the lower half is dropped: 0x0000006480000000 gives
    // 0x64, which is 100 seconds.
    m_serverSeconds = time >> 32;
    m_syncMs = monotonicMs;
}

uint32_t NetClient::getServerTime() const
{
    uint64_t seconds, syncMs;
    {
        // The lock covers just the copying of the pair; the calculation and its possible log call
        // run without it.
        std::lock_guard<std::mutex> lock(m_timeMutex);
        seconds = m_serverSeconds;
        syncMs = m_syncMs;
    }
    return serverTimeOf(seconds, syncMs);
}

uint32_t NetClient::getServerTimeUnlocked() const { return serverTimeOf(m_serverSeconds, m_syncMs); }

uint32_t NetClient::serverTimeOf(uint64_t seconds, uint64_t syncMs) const
{
    // Zero seconds means that no server time has been stored yet, so the local clock stands in.
    if (seconds == 0) {
        LOG(Log::PNC, "DVL::UI:: return local time as server time");
        return static_cast<uint32_t>(::time(nullptr));
    }
    // 64-bit milliseconds: no wrap after 49.7 days of uptime.
    const uint64_t now = static_cast<uint64_t>(Utils::msecSinceStart());
    // Whole elapsed seconds are added and the remainder is cut off: with seconds 1000, syncMs 5000
    // and now 7999, the result is 1000 + 2999 / 1000 = 1002. This needs syncMs to come from the
    // same monotonic clock as msecSinceStart.
    return static_cast<uint32_t>(seconds + (now - syncMs) / 1000);
}

std::string NetClient::makeUUIDBuffer()
{
    std::string out;
    makeUUID(out);
    return out;
}

void NetClient::makeUUID(std::string& out)
{
    AClient* client = m_client.load();
    // The upper half holds the client's server time, or 0 without a client; the lower half holds
    // the low 32 bits of the user id.
    const uint64_t x = (static_cast<uint64_t>(client ? client->serverTime() : 0) << 32) | (m_myUID.load() & 0xFFFFFFFF);
    const uint64_t r = m_random.next64();
    uint8_t bytes[16];
    // XORing the two halves gives x back, so two ids can only be equal if both x and r are equal.
    // Ids made for a different second or different low user id bits therefore differ even when the
    // random value repeats. The loops write each half lowest byte first: bytes[0] comes from x ^ r
    // and bytes[8] from r.
    const uint64_t halves[2] = {x ^ r, r};
    for (int h = 0; h < 2; ++h)
        for (int i = 0; i < 8; ++i)
            bytes[h * 8 + i] = static_cast<uint8_t>(halves[h] >> (8 * i));
    out.clear();
    Utils::appendUuid(out, bytes);
}

// States are handled in a fixed order: 5 is dealt with first and returns, 4 takes the login, 0
// winds the session down and 3 resets channels. All but 5 then go on to the UI client. Nothing
// happens once the main client has gone.
void NetClient::io_connectionChanged(uint32_t state)
{
    ASSERT_ON(m_io);
    if (!m_client.load())
        return;
    m_disconnected = state == 0;
    if (state == 5) {
        // A login accepted in one reply goes from 3 straight to 5.
        if (m_myUID.load() == 0)
            io_loginAccepted();
        LOG(Log::INF, "DVL::UI::NetClient[%p] client established", static_cast<void*>(this));
        m_loggedIn = true;
        // Set before the resolver is told, because io_onPersonaReady refuses to act while this is
        // false.
        m_connected.store(true);
        m_resolvers[0]->onClientConnected(0);
        // The chat the user had open is wanted again at once.
        if (!m_limitedSession.load() && m_activeChat.owner != 0)
            getResolver(m_activeChat.owner)->findChatInfo(m_activeChat);
        io_postIOIdle();
        // Leaving here skips the ui_connectionChanged post below, so this function does not itself
        // announce state 5 to the UI client.
        return;
    }
    if (state == 4)
        io_loginAccepted();
    if (state == 0) {
        // Losing an established session resets the flags; when the connection ends before state 5,
        // only the idle notice is posted.
        if (m_connected.load()) {
            m_connected.store(false);
            m_loggedIn = false;
        } else
            io_postIOIdle();
        for (auto& resolver : m_resolvers)
            resolver->onClientDisconnected();
        io_post2Client2([](AClient2& client2) { client2.onDisconnected(); });
    }
    // The main resolver at index 0 keeps its channel; the others lose theirs, as a channel number
    // belongs to one session only.
    if (state == 3)
        for (size_t i = 1; i < m_resolvers.size(); ++i)
            m_resolvers[i]->setChannel(-1);
    io_safePost2UI1([state](NetClient& nc, uint32_t) { nc.ui_connectionChanged(state); });
    // After the loss is known on the UI side, whoever waits on a request
    // number hears that it ended.
    if (state == 0)
        io_abortProgressCalls();
}

void NetClient::io_loginAccepted()
{
    ASSERT_ON(m_io);
    const uint64_t coreUID = m_core->getMyUID();
    // First login of this bridge: the account is fixed here, and later logins are compared with
    // it.
    if (m_myUID.load() == 0) {
        m_myUID.store(coreUID);
        LOG(Log::INF, "DVL::NetClient assign UID %lu", coreUID);
        m_resolvers[0]->initPersona(coreUID, 0);
        io_post2Client2([coreUID](AClient2& client2) { client2.onUIDChanged(coreUID); });
        // The main persona takes its account before anything of the session
        // (a roster asked for by request, its users) reaches the UI.
        io_safePost2UI1([](NetClient& nc, uint32_t) {
            AClient* client = nc.client();
            // Tested again on the UI thread, since the user id may have been set by the time this
            // runs. ui_connectionChanged makes the same test, so the two paths do not set it
            // twice.
            if (client->uid() == 0 && !nc.isLimitedSession() && nc.myUID() != 0)
                client->setUID(nc.myUID());
        });
    }
    // True right after the first assignment above and on each reconnect with the same account.
    // Flag bit 0x2 suppresses the roster preparation.
    if (m_myUID.load() == coreUID) {
        m_loggedIn = true;
        if ((m_flags & 0x2) == 0)
            m_resolvers[0]->prepareRosterSync();
        return;
    }
    // A bridge serves one main account for its whole life. If the core reports 200 where 100 was
    // stored, m_myUID stays 100, the UI gets an error and the core connection is closed.
    LOG(Log::PNC, "My UID changed from %lu to %lu", m_myUID.load(), coreUID);
    RefObj::Ptr<DVL::Error> error(new DVL::Error(3));
    error->kind = 1;
    error->detail = "UID verification";
    error->code = 0x10005;
    error->message = "UID changed for client object";
    io_postServerError(*error);
    m_core->close();
}

// Every registration still waiting is told once that its request ended
// with the connection, then dropped.
void NetClient::io_abortProgressCalls()
{
    ASSERT_ON(m_io);
    // The map is emptied before anything is posted, so each registration is told once and a later
    // look-up for these numbers finds nothing.
    auto pending = std::move(m_progress);
    m_progress.clear();
    ProgressStatus aborted;
    aborted.status = ProgressStatus::FAILED;
    aborted.code = ProgressStatus::kAbortedCode;
    aborted.text = "Command aborted";
    // Read and reset in one step, so the number marks this abort only and cannot leak into the
    // next connection's.
    const uint32_t closedOn = std::exchange(m_closedOn, 0);
    for (auto& [number, call] : pending) {
        // To the client that registered it, and to no other second client.
        const bool told = static_cast<bool>(call->onStatus);
        // Set afresh for each call, and the lambda copies the status: with closedOn 7 and calls 5,
        // 7 and 9 pending, only call 7 hears true. Zero means that no message request was being
        // closed on.
        aborted.closedOn = closedOn != 0 && number == closedOn;
        // A registration without a status callback is handed over too, with an empty step, so that
        // its other callback and captures travel to the owner's thread.
        io_postToOwner(std::move(call), told ? [aborted](ProgressCall& c) { c.onStatus(aborted); }
                                             : std::function<void(ProgressCall&)>());
    }
}

void NetClient::io_postToOwner(std::unique_ptr<ProgressCall> call, std::function<void(ProgressCall&)> step)
{
    ASSERT_ON(m_io);
    // The cast keeps the low 32 bits of the key: 0x0000000700000002 belongs to client 2, with
    // request number 7 in the upper half.
    const auto clientNumber = static_cast<uint32_t>(call->key);
    // UIFn is a std::function and needs a copyable closure, which a captured unique_ptr would
    // prevent; hence the shared_ptr.
    uix_safePost2UI(clientNumber, [held = std::shared_ptr<ProgressCall>(std::move(call)),
                                   step = std::move(step)](NetClient&, uint32_t) {
        if (step)
            step(*held);
    });
}

void NetClient::ui_connectionChanged(uint32_t state)
{
    ASSERT_ON(m_uiThread);
    AClient* client = m_client.load();
    if (!client)
        return;
    // At state 4 the account is set before the client hears of the change, so its handler already
    // sees the user id.
    if (state == 4) {
        if (client->uid() == 0 && !m_limitedSession.load())
            client->setUID(m_myUID.load());
        client->onConnectionChanged(4);
        return;
    }
    // Covers a login that went straight from 3 to 5 without a state 4 to set the id. A limited
    // session is left without one.
    if (state == 5 && client->uid() == 0 && !m_limitedSession.load() && m_myUID.load() != 0)
        client->setUID(m_myUID.load());
    client->onConnectionChanged(static_cast<int>(state));
    if (state == 5) {
        // A limited session readies its main persona here, before the client is told that the
        // session is established.
        if (m_limitedSession.load())
            client->readyMainPersona();
        client->onSessionEstablished();
    } else if (state == 0)
        client->onDisconnected();
}

void NetClient::connect(const ConnectionSettings& settings)
{
    ASSERT_ON(m_uiThread);
    // Limited means that both fields are empty; a password without a login is not limited. It is
    // stored before the network step is posted, so that step and the states it leads to see the
    // new value.
    m_limitedSession.store(settings.login.empty() && settings.password.empty());
    RefObj::Ptr<NetClient> self = retain(this);
    postIO([self, settings] {
        if (!self->m_client.load())
            return;
        // The tokens and the device id are set up in the same step, ahead of connect, so no event
        // of the new session can come in between.
        if (self->m_tokens)
            self->m_tokens->configure(settings);
        self->m_resolvers[0]->phoneCalls().setSelfDeviceId(settings.deviceUid);
        self->m_core->connect(settings);
    });
}

void NetClient::setPhoneCallManager(APhoneCallManager* manager)
{
    RefObj::Ptr<NetClient> self = retain(this);
    // As with held errors, the Ptr does not count by itself, hence the addRef. A null manager is
    // allowed and is passed on to the resolvers as null.
    RefObj::Ptr<APhoneCallManager> held(manager);
    if (manager)
        manager->addRef();
    postIO([self, held] {
        if (!self->m_client.load())
            return;
        for (auto& resolver : self->m_resolvers)
            resolver->phoneCalls().setManager(held.get());
    });
}

void NetClient::removePersona(uint64_t account)
{
    RefObj::Ptr<NetClient> self = retain(this);
    postIO([self, account] {
        if (self->m_client.load())
            self->getResolver(account)->phoneCalls().onPersonaRemoved();
    });
}

void NetClient::resolveUser(uint64_t owner, uint64_t uid)
{
    RefObj::Ptr<NetClient> self = retain(this);
    postIO([self, owner, uid] {
        if (!self->m_client.load())
            return;
        LOG(Log::DBG, "DVL::UI request resolve user %lu by %lu", uid, owner);
        Resolver& resolver = *self->getResolver(owner);
        AUserInfo* user = resolver.getUser(uid);
        // An unlock task is queued only for a user that is known and still locked. Repeated
        // requests each add another task until the user is unlocked.
        if (user && !user->isUnlocked()) {
            LOG(Log::DBG, "DVL::UI add one more unlock task for user %lu @ %lu", uid, owner);
            resolver.addTask(new UnlockObjectTask(user));
        }
    });
}

void NetClient::resolveChat(const UserChatID& chat, bool onDemand)
{
    RefObj::Ptr<NetClient> self = retain(this);
    postIO([self, chat, onDemand] {
        if (!self->m_client.load())
            return;
        LOG(Log::DBG, "DVL::UI request resolve chat %s", chat.toLogString().c_str());
        // The returned info is ignored; the call is made for what the resolver does while
        // providing it.
        self->getResolver(chat.owner)->getChatInfo(chat, 0, onDemand);
    });
}

void NetClient::updateUserSharedKey(uint64_t owner, uint64_t uid, uint64_t key)
{
    RefObj::Ptr<NetClient> self = retain(this);
    postIO([self, owner, uid, key] {
        if (self->m_client.load())
            self->getResolver(owner)->setUserSharedKey(uid, key);
    });
}

void NetClient::setChatFavorite(const UserChatID& chat, bool add)
{
    RefObj::Ptr<NetClient> self = retain(this);
    postIO([self, chat, add] {
        if (self->m_client.load())
            self->getResolver(chat.owner)->favorites().setFavorite(chat.chat, add);
    });
}

void NetClient::forceTokenRefresh(uint64_t account)
{
    RefObj::Ptr<NetClient> self = retain(this);
    postIO([self, account] {
        // The token collection is what this step needs, so it is tested in place of the client.
        if (self->m_tokens)
            self->m_tokens->forceRefresh(account);
    });
}

void NetClient::setAccountTokens(const AccountAuthInfo& info)
{
    RefObj::Ptr<NetClient> self = retain(this);
    postIO([self, info] {
        if (self->m_tokens)
            self->m_tokens->setPersonaTokens(info);
    });
}

uint32_t NetClient::addProgressCall(uint32_t clientNumber, StatusFn onStatus)
{
    return registerProgress(clientNumber, std::move(onStatus), nullptr, false);
}

uint32_t NetClient::addProgressCallWithMessages(uint32_t clientNumber, StatusFn onStatus, MessageFn onMessage)
{
    return registerProgress(clientNumber, std::move(onStatus), std::move(onMessage), true);
}

// The number is drawn at once on the calling thread, while the registration itself follows as a
// network step. The caller must therefore register before it posts the request, so that the entry
// is in m_progress when the answer comes.
uint32_t NetClient::registerProgress(uint32_t clientNumber, StatusFn onStatus, MessageFn onMessage, bool withMessages)
{
    const uint32_t number = m_core ? m_core->nextNumber() : 0;
    auto call = std::make_shared<ProgressCall>();
    call->onStatus = std::move(onStatus);
    call->onMessage = std::move(onMessage);
    // Request 7 of client 2 becomes 0x0000000700000002; io_postToOwner reads the client back from
    // the low half.
    call->key = static_cast<uint64_t>(number) << 32 | clientNumber;
    call->withMessages = withMessages;
    RefObj::Ptr<NetClient> self = retain(this);
    postIO([self, number, clientNumber, call] {
        // A client that closed while the step was waiting gets no entry. Moving out of the shared
        // call is fine because this step runs once.
        if (self->isAlive(clientNumber))
            self->m_progress[number] = std::make_unique<ProgressCall>(std::move(*call));
    });
    return number;
}

std::unique_ptr<ProgressCall> NetClient::takeProgressCall(uint32_t number)
{
    ASSERT_ON(m_io);
    auto it = m_progress.find(number);
    if (it == m_progress.end())
        return nullptr;
    // Moved out before the erase, which destroys the map slot. Taking ends the registration, so a
    // second take of the same number returns null.
    std::unique_ptr<ProgressCall> call = std::move(it->second);
    m_progress.erase(it);
    return call;
}

void NetClient::dropProgressCall(uint32_t number) { postDrop(number, false); }

void NetClient::giveUpRequest(uint32_t number)
{
    if (number == 0)
        return;
    // The core forgets the request before the registration goes: a reply
    // that came in between would find no registration and pass for a live
    // message.
    if (m_core)
        m_core->giveUpRequest(number);
    postDrop(number, true);
}

void NetClient::postDrop(uint32_t number, bool givenUp)
{
    // Zero is what registration returns when there is no core, so there is nothing to drop.
    if (number == 0)
        return;
    RefObj::Ptr<NetClient> self = retain(this);
    postIO([self, number, givenUp] {
        // What the core took in of the answer before it forgot the request
        // still waits in the resolvers' queues; it goes with the
        // registration (without it, those would pass for live messages).
        if (givenUp)
            for (auto& resolver : self->m_resolvers)
                resolver->onRequestGivenUp(number);
        // An answer or an abort may have taken the registration before this step ran; then nothing
        // is left to hand over.
        if (std::unique_ptr<ProgressCall> call = self->takeProgressCall(number))
            self->io_postToOwner(std::move(call), nullptr);
    });
}

ProgressCall* NetClient::findProgressCall(uint32_t number)
{
    ASSERT_ON(m_io);
    auto it = m_progress.find(number);
    // A registration made for status only gives null, just like an unknown number. The map keeps
    // ownership, so the pointer holds only until the call is taken or aborted.
    return it != m_progress.end() && it->second->withMessages ? it->second.get() : nullptr;
}

void NetClient::io_onPersonaReady(uint64_t account)
{
    ASSERT_ON(m_io);
    if (!m_connected.load()) {
        LOG(Log::WRN, "DVL::UI NetClient::io_onPersonaReady() client is not connected");
        return;
    }
    // Account 0 stands for the main resolver, whatever owner it has by now; other accounts must
    // match an owner exactly. The first match ends the search.
    for (auto& resolver : m_resolvers)
        if (resolver->owner() == account || (account == 0 && resolver.get() == m_resolvers[0].get())) {
            resolver->onPersonaReady();
            return;
        }
    LOG(Log::PNC, "DVL::UI persona %lu ready, but resolver not found", account);
}

void NetClient::io_suspendClientRequests()
{
    ASSERT_ON(m_io);
    // Every resolver learns of the suspension before the ping goes out.
    for (auto& resolver : m_resolvers)
        resolver->requests().onChannelSuspended();
    if (m_core)
        m_core->ping();
}

} // namespace DVL::UI
