/*
 * Joins a UI client to its network side: the protocol core, the access tokens, the user priorities
 * and a list of resolvers, in which slot 0 serves the main account and later slots serve other
 * personas. UI calls that change resolvers post the change to the network loop with a reference to
 * the bridge, and the network loop looks resolvers up by account or channel. The client pointer
 * and own uid are atomic because both sides read them. uiClose must come before the last reference
 * goes; it meets io_close at a barrier. Lookups taking a client number use 0 for the main client.
 */
#include "DVL/UI/Client/NetClient.h"

#include "DVL/Client.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/AClient2.h"
#include "DVL/UI/Client/C2Persona.h"
#include "DVL/UI/Client/AccountInfo.h"
#include "DVL/UI/Client/APersona.h"
#include "DVL/UI/Client/AccessTokensCollection.h"
#include "DVL/UI/Client/ProductsManager.h"
#include "DVL/UI/Contacts/CntUserPriorityManager.h"
#include "DVL/UI/Client/DVLListener.h"
#include "DVL/UI/Chats/NCPlugin.h"
#include "DVL/UI/Resolver/DefaultResolver.h"
#include "Log/Log.h"
#include "Utils/Uuid.h"

#include <boost/asio/io_context.hpp>

#include <fstream>
#include <mutex>
#include <set>

namespace DVL::UI {

std::atomic<uint32_t> NetClient::s_live{0};

namespace {

// The constructor adds one to the old value, so the first bridge is number 1 and 0 stays free to
// mean none.
std::atomic<uint32_t> g_serial{0};

// The live bridges, for the client debug console.
std::mutex g_registryMutex;
// Holds plain pointers without references, and is used only under g_registryMutex. Being a local
// static, it is built on first use.
std::set<NetClient*>& registry()
{
    static std::set<NetClient*> live;
    return live;
}

} // namespace

// The callback runs under the lock, so it must not create, close or destroy a bridge: each of
// these locks the same non-recursive mutex. In return a bridge cannot get past unregister in its
// destructor while the callback looks at it.
void NetClient::forEachBridge(const std::function<void(NetClient&)>& fn)
{
    std::lock_guard<std::mutex> lock(g_registryMutex);
    for (NetClient* netClient : registry())
        fn(*netClient);
}

namespace {

// Called by io_close and again by the destructor; erasing a pointer that is no longer listed does
// nothing.
void unregister(NetClient* netClient)
{
    std::lock_guard<std::mutex> lock(g_registryMutex);
    registry().erase(netClient);
}

// Makes a random version 4 UUID from 16 bytes of system entropy.
std::string randomInstanceId()
{
    uint8_t bytes[16];
    std::ifstream random("/dev/urandom", std::ios::binary);
    // A failed or short read throws out of the constructor, so no bridge exists with a partly
    // filled id.
    if (!random.read(reinterpret_cast<char*>(bytes), sizeof bytes))
        throw std::runtime_error("No entropy for the instance id");
    // Sets the upper half of the byte to the version, 4, and keeps the lower half random: 0xB7
    // becomes 0x07, then 0x47.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x4F) | 0x40);
    // Sets the top two bits to the variant, binary 10, and keeps the other six: 0x25 becomes 0xA5.
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0xBF) | 0x80);
    std::string out;
    Utils::appendUuid(out, bytes);
    return out;
}

} // namespace

NetClient::NetClient(boost::asio::io_context& io, AClient& client, uint32_t flags)
    : m_serial(g_serial.fetch_add(1) + 1), m_flags(flags), m_io(io), m_client(&client)
{
    ++s_live;
    LOG(Log::MA1, "DVL::UI::NetClient[%p]::NetClient()", static_cast<void*>(this));
    m_tokens = std::make_unique<AccessTokensCollection>(this);
    m_instanceId = randomInstanceId();
    // The name is read here, so the client must have it before it makes its bridge.
    m_core.attach(new DVL::Client(io, new DVLListener(*this), client.name()));
    // The application's resolver factory is not callable while its client
    // is still being constructed: a default stands in until
    // installMainResolver.
    m_resolvers.emplace_back(new DefaultResolver(*this));
    // The account is not known yet. setUID repeats this call with the real uid; channel 0 is the
    // main account's.
    m_resolvers[0]->initPersona(0, 0);
    m_userPriority.attach(new CntUserPriorityManager(io));
    // Listed last: a constructor that throws leaves nothing in the registry.
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        registry().insert(this);
    }
}

NetClient::~NetClient()
{
    LOG(Log::MA1, "DVL::UI::NetClient[%p]::~NetClient()", static_cast<void*>(this));
    // Comes before any member is torn down, so that forEachBridge cannot meet a half-destroyed
    // bridge.
    unregister(this);
    m_progress.clear();
    // io_close empties the core, the client pointer and the resolver list. If one of them is still
    // set here, the bridge was dropped without uiClose; that is logged and the teardown goes on.
    if (m_core)
        LOG(Log::PNC, "Destroy DVL::UI::NetClient client with live DVL client");
    if (m_client.load())
        LOG(Log::PNC, "Destroy DVL::UI::NetClient with live UI client");
    if (!m_resolvers.empty())
        LOG(Log::PNC, "Destroy DVL::UI::NetClient with live resolver");
    for (auto& resolver : m_resolvers)
        resolver->reset();
    m_resolvers.clear();
    m_userPriority.reset();
    if (m_tokens)
        m_tokens->clear();
    --s_live;
}

// When this returns, the network side has let go of the client, which may then be destroyed. It
// blocks the UI thread meanwhile, so nothing in io_close may wait for that thread.
void NetClient::uiClose()
{
    ASSERT_ON(m_uiThread);
    // io_close clears the client pointer, so a second call ends here.
    if (!m_client.load()) {
        LOG(Log::DBG, "DVL::UI::NetClient[%p]::uiClose() already closed, ignore", static_cast<void*>(this));
        return;
    }
    LOG(Log::DBG, "DVL::UI::NetClient[%p]::uiClose() ....", static_cast<void*>(this));
    if (m_io.stopped()) {
        // The network loop no longer runs: nobody would meet us at the
        // barrier, and nobody else touches the network side any more.
        io_close(false);
    } else {
        // Keeps the bridge alive until the posted close has finished, whatever other references
        // are dropped.
        RefObj::Ptr<NetClient> self = retain(this);
        postIO([self] { self->io_close(true); });
        m_closeBarrier.wait();
    }
    // Released only after the network side has finished.
    setChatCallPlugin(nullptr);
    LOG(Log::DBG, "DVL::UI::NetClient[%p]::uiClose() no more callbacks expected", static_cast<void*>(this));
}

void NetClient::io_close(bool rendezvous)
{
    if (rendezvous) // else the network loop has stopped: the caller's thread stands in
        ASSERT_ON(m_io);
    LOG(Log::DBG, "DVL::UI::NetClient[%p]::io_close() ....", static_cast<void*>(this));
    // Taken out first, so the debug console cannot select a closing bridge. A console that already
    // holds one finds no client and no resolvers.
    unregister(this);
    m_userPriority->stopTimer();
    // Cleared before the teardown below, so code that runs during it already sees the bridge as
    // not alive.
    m_client.store(nullptr);
    m_progress.clear(); // the client is gone: nobody is left to tell
    m_core->close();
    m_core.reset();
    for (auto& resolver : m_resolvers) {
        // The manager is detached before the reset, so the reset does not act on it.
        resolver->phoneCalls().setManager(nullptr);
        resolver->reset();
    }
    m_resolvers.clear();
    if (m_tokens) {
        m_tokens->clear();
        m_tokens.reset();
    }
    // Must stay the last step: from here the UI thread goes on and may destroy the client.
    if (rendezvous)
        m_closeBarrier.wait();
}

void NetClient::installMainResolver(Resolver* resolver)
{
    ASSERT_ON(m_uiThread);
    RefObj::Ptr<NetClient> self = retain(this);
    RefObj::Ptr<Resolver> held(resolver);
    postIO([self, held] {
        // The bridge may have closed after this was posted; the new resolver is then simply let
        // go.
        if (!self->m_client.load() || self->m_resolvers.empty())
            return;
        // The phone-call manager stays with the account.
        held->phoneCalls().setManager(self->m_resolvers[0]->phoneCalls().manager());
        self->m_resolvers[0]->reset();
        self->m_resolvers[0] = held;
        // The uid is read now and not when posting, so a setUID made in between counts. It is 0
        // when none has come yet.
        held->initPersona(self->m_myUID.load(), 0);
    });
}

void NetClient::PluginRelease::operator()(NCPlugin* plugin) const noexcept { plugin->release(); }

// The previous plug-in, if any, is given back through release, not delete. Null just drops it.
void NetClient::setChatCallPlugin(NCPlugin* plugin) { m_plugin.reset(plugin); }

void NetClient::setUID(uint64_t uid)
{
    ASSERT_ON(m_uiThread);
    // Stored at once, so getResolver already maps this uid to the main resolver before the posted
    // initPersona has run.
    m_myUID.store(uid);
    RefObj::Ptr<NetClient> self = retain(this);
    postIO([self, uid] {
        if (!self->m_resolvers.empty())
            self->m_resolvers[0]->initPersona(uid, 0);
    });
}

void NetClient::setDeviceId(const std::string& deviceId)
{
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    m_deviceId = deviceId;
}

// Returns a copy made under the lock, as a reference could change while the caller reads it.
std::string NetClient::getDeviceId() const
{
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    return m_deviceId;
}

void NetClient::dump(std::ostream& out) const
{
    char text[200];
    std::snprintf(text, sizeof text, "DVL::UI::NetClient[%p] id #%u\r\nFlags: 0x%08X, alive: %s, connected: %s\r\n",
                  static_cast<const void*>(this), m_serial, m_flags, m_client.load() ? "YES" : "NO",
                  m_connected.load() ? "YES" : "NO");
    out << text;
}

bool NetClient::isAlive(uint32_t clientNumber) const noexcept
{
    return clientNumber == 0 ? m_client.load() != nullptr : hasClient2(clientNumber);
}

bool NetClient::isReady(uint32_t clientNumber) const noexcept
{
    if (clientNumber != 0) {
        AClient2* client2 = client2Of(clientNumber);
        return client2 && client2->isReady();
    }
    // Loaded once into a local: io_close may clear the member between a test and a second load.
    AClient* client = m_client.load();
    return client && client->isReady();
}

bool NetClient::isClientReady() const noexcept { return isReady(0); }

bool NetClient::contactsEnabled(uint32_t clientNumber) const
{
    // Answers true for any other client number, without checking that such a client exists.
    if (clientNumber != 0)
        return true;
    AClient* client = m_client.load();
    // Only this one bit counts: options 0x0A give true, 0x06 give false.
    return client && (client->settings().options & 0x8) != 0;
}

BasePersona* NetClient::findPersona(uint32_t clientNumber, uint64_t account) const
{
    BasePersona* persona = personaOf(clientNumber, account);
    if (!persona)
        LOG(Log::PNC, "DVL::UI persona %lu not found for client %u", account, clientNumber);
    return persona;
}

// The silent lookup behind findPersona and the list getters. Each of them logs a miss in its own
// words, so a miss is logged once. A missing client and a missing persona both give null.
BasePersona* NetClient::personaOf(uint32_t clientNumber, uint64_t account) const
{
    if (clientNumber != 0) {
        AClient2* client2 = client2Of(clientNumber);
        return client2 ? client2->findPersona(account) : nullptr;
    }
    AClient* client = m_client.load();
    return client ? client->findPersona(account) : nullptr;
}

AUsersList* NetClient::findUsersList(uint32_t clientNumber, uint64_t account) const
{
    BasePersona* persona = personaOf(clientNumber, account);
    if (!persona) {
        LOG(Log::PNC, "DVL::UI persona %lu not found for users client %u", account, clientNumber);
        return nullptr;
    }
    return persona->usersList();
}

AContactsList* NetClient::findContactsList(uint32_t clientNumber, uint64_t account) const
{
    BasePersona* persona = personaOf(clientNumber, account);
    if (!persona) {
        LOG(Log::PNC, "DVL::UI persona %lu not found for contacts client %u", account, clientNumber);
        return nullptr;
    }
    return persona->contactsList();
}

AccountInfo* NetClient::findAccountInfo(uint32_t clientNumber, uint64_t account) const
{
    BasePersona* persona = personaOf(clientNumber, account);
    if (!persona) {
        LOG(Log::PNC, "DVL::UI persona for account %lu not found", account);
        return nullptr;
    }
    return persona->accountInfo();
}

ANLCache* NetClient::getNLCache(uint32_t clientNumber) const
{
    if (clientNumber != 0) {
        AClient2* client2 = client2Of(clientNumber);
        return client2 ? client2->nlCache() : nullptr;
    }
    AClient* client = m_client.load();
    return client ? client->nlCache() : nullptr;
}

APhoneNumberManager* NetClient::getPhoneNumberManager(uint32_t clientNumber) const
{
    if (clientNumber != 0) {
        AClient2* client2 = client2Of(clientNumber);
        return client2 ? client2->phoneNumberManager() : nullptr;
    }
    AClient* client = m_client.load();
    return client ? client->phoneNumberManager() : nullptr;
}

ProductsManager* NetClient::getProductsManager(uint32_t clientNumber) const
{
    if (clientNumber != 0) {
        AClient2* client2 = client2Of(clientNumber);
        return client2 ? client2->productsManager() : nullptr;
    }
    AClient* client = m_client.load();
    return client ? client->productsManager() : nullptr;
}

const ASIO::OwnerThread& NetClient::uiThread(uint32_t clientNumber) const noexcept
{
    static const ASIO::OwnerThread noClient = ASIO::OwnerThread::unclaimed();
    if (clientNumber == 0)
        return m_uiThread;
    AClient2* client2 = client2Of(clientNumber);
    return client2 ? client2->thread() : noClient;
}

// Null once io_close has emptied the list.
Resolver* NetClient::mainResolver() const { return m_resolvers.empty() ? nullptr : m_resolvers[0].get(); }

// Copies the pointers, main resolver first, so a caller can go on looping if a resolver is
// appended meanwhile. It adds no references, so the result must not be kept beyond the current
// network step.
std::vector<Resolver*> NetClient::resolvers() const
{
    std::vector<Resolver*> all;
    for (const auto& resolver : m_resolvers)
        all.push_back(resolver.get());
    return all;
}

Resolver* NetClient::findResolver(uint32_t channel) const
{
    ASSERT_ON(m_io);
    // Slot 0 is not searched by number. Channel 0 goes straight to the main resolver, and an
    // unknown channel falls back to it after a log line.
    if (channel != 0)
        for (size_t i = 1; i < m_resolvers.size(); ++i)
            if (m_resolvers[i]->channel() == static_cast<int32_t>(channel))
                return m_resolvers[i].get();
    if (channel != 0)
        LOG(Log::PNC, "DVL::UI resolver for channel %u not found", channel);
    return mainResolver();
}

Resolver* NetClient::appendResolver(uint64_t account, int32_t channel)
{
    ASSERT_ON(m_io);
    AClient* client = m_client.load();
    // The client's own factory is used while there is a client, the default otherwise.
    Resolver* resolver = client ? client->createResolver(*this) : new DefaultResolver(*this);
    m_resolvers.emplace_back(resolver);
    resolver->initPersona(account, channel);
    return resolver;
}

// Always gives a resolver while the bridge is open, creating one if needed. Account 0 and the own
// uid mean the main one.
Resolver* NetClient::getResolver(uint64_t account)
{
    ASSERT_ON(m_io);
    if (account == 0 || account == m_myUID.load())
        return mainResolver();
    for (size_t i = 1; i < m_resolvers.size(); ++i)
        if (m_resolvers[i]->owner() == account)
            return m_resolvers[i].get();
    LOG(Log::PNC, "DVL::UI resolver for persona %lu not found, create it", account);
    // Channel -1 stands for none yet. If account 77 is asked for here first, a later
    // assignChannel(77, 3) finds this resolver by its owner and connects it on channel 3.
    return appendResolver(account, -1);
}

Resolver* NetClient::assignChannel(uint64_t account, uint32_t channel)
{
    ASSERT_ON(m_io);
    // The main resolver keeps channel 0: the channel passed in is ignored and no connect is
    // reported.
    if (account == m_myUID.load())
        return mainResolver();
    for (size_t i = 1; i < m_resolvers.size(); ++i)
        if (m_resolvers[i]->owner() == account) {
            m_resolvers[i]->onClientConnected(static_cast<int32_t>(channel));
            return m_resolvers[i].get();
        }
    LOG(Log::INF, "DVL::UI create resolver for persona %lu with channel %u", account, channel);
    Resolver* resolver = appendResolver(account, static_cast<int32_t>(channel));
    // A new resolver is told of the connection just as an existing one is above.
    resolver->onClientConnected(static_cast<int32_t>(channel));
    return resolver;
}

// Gives 0 once io_close has dropped the core.
uint64_t NetClient::getChannelUID(uint32_t channel) const { return m_core ? m_core->impl().uidForChannel(channel) : 0; }

} // namespace DVL::UI
