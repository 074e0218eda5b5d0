// AClient: life cycle, personas and diagnostics.

#include "DVL/UI/Client/AClient.h"

#include "DVL/Client.h"
#include "DVL/UI/Calls/APhoneCallManager.h"
#include "DVL/UI/Calls/PhoneCallPlugin.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Client/APersona.h"
#include "DVL/UI/Client/ProductsManager.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Resolver/DefaultResolver.h"
#include "Exception.h"
#include "Log/Log.h"
#include "Utils/Hash.h"
#include "Utils/Time.h"
#include "Utils/Uuid.h"

#include <ctime>

namespace DVL::UI {

// Counts the clients between the start of their constructor and the end of their destructor;
// atomic, so they may live on different threads.
std::atomic<uint32_t> AClient::s_live{0};

namespace {

template <class Hash>
std::string hexDigest(const std::string& text)
{
    Hash hash;
    hash.init();
    hash.update(text.data(), static_cast<int32_t>(text.size()));
    uint8_t digest[Hash::DigestLength];
    hash.final(digest);
    std::string out;
    for (uint8_t byte : digest)
        Utils::appendHexByte(out, byte);
    return out;
}

// The device id derived from an id text: MD5 over (SHA-256 over the text,
// ":" and the text reversed), ":" and the text.
std::string deriveDeviceId(const std::string& idSource)
{
    const std::string reversed(idSource.rbegin(), idSource.rend());
    // For the id "abc" the SHA-256 input is "abc:cba", and the MD5 input is that digest in hex,
    // then ":abc". Any change to the order or the separators gives the same device a new id.
    const std::string h = hexDigest<NCrypt::SHA256Hash>(idSource + ":" + reversed);
    return hexDigest<NCrypt::MD5Hash>(h + ":" + idSource);
}

} // namespace

// Until setServerTime is called, the local clock stands in for the server's. Times keep whole
// seconds in the upper 32 bits, hence the shift.
AClient::AClient(boost::asio::io_context& io, uint32_t flags, const std::string& name)
    : m_serverTime(static_cast<uint64_t>(::time(nullptr)) << 32),
      m_serverTimeBaseMs(static_cast<uint64_t>(Utils::msecSinceStart())),
      m_name(name)
{
    ++s_live;
    // Comes first because both timers are built on the NetClient.
    m_netClient.attach(new NetClient(io, *this, flags));
    m_reconnectTimer.attach(new ReconnectTimer(*m_netClient));
    m_flushTimer.attach(new FlushTimer(*m_netClient));
    LOG(Log::DBG, "DVL::UI::AClient[%p]::AClient()", static_cast<void*>(this));
}

AClient::~AClient()
{
    LOG(Log::DBG, "DVL::UI::AClient[%p]::~AClient()", static_cast<void*>(this));
    if (m_netClient) {
        // Dropped without destroy(): close here, so that nothing on the
        // network side calls into a client that is going away.
        LOG(Log::PNC, "DVL::UI::AClient[%p] released without destroy, closing now", static_cast<void*>(this));
        // A derived class is already gone at this point, so virtual calls made from here reach
        // AClient's own versions, not the overrides.
        destroy();
    }
    m_mainPersona.reset();
    m_personas.clear();
    m_confChatsList.reset();
    m_nlCache.reset();
    m_phoneNumbers.reset();
    m_products.reset();
    m_reconnectTimer.reset();
    m_flushTimer.reset();
    // unlinkInvite has to move m_invitesHead on, or this loop would not end. The release comes
    // last because it gives up the list's reference and the invite may die with it.
    while (m_invitesHead) {
        APersonalInvite* invite = m_invitesHead;
        invite->stopTimer();
        unlinkInvite(*invite);
        invite->release();
    }
    m_invitesByUuid.clear();
    --s_live;
}

void AClient::init(uint64_t uid, const std::string& idSource, bool rawId)
{
    ASSERT_ON(m_uiThread);
    // The main persona doubles as the mark that init has run, so a second call throws before it
    // changes anything.
    if (m_mainPersona)
        throw Exception("DVL::UI::Client already inited");
    m_netClient->installMainResolver(createResolver(*m_netClient));
    // A uid of 0 means the account is not known yet: the main persona starts with account 0 and
    // gets the real one through setUID.
    if (uid != 0) {
        m_uid = uid;
        m_netClient->setUID(uid);
    }
    // An empty source leaves m_deviceId as it was. A raw id is used as given, any other goes
    // through deriveDeviceId.
    if (!idSource.empty())
        m_deviceId = rawId ? idSource : deriveDeviceId(idSource);
    m_netClient->setDeviceId(m_deviceId);
    m_nlCache.attach(createNLCache());
    m_phoneNumbers.attach(createPhoneNumberManager());
    m_products.attach(createProductsManager());
    // Stored before its init runs, so a lookup for account 0 made during that init already finds
    // it.
    m_mainPersona.attach(createPersona(uid));
    m_mainPersona->init();
    // May be null. findChatsList then falls back to the conference list of each persona.
    m_confChatsList.attach(createConfChatsList(*m_netClient));
    if (m_confChatsList)
        m_confChatsList->setOwner(m_mainPersona.get());
    if (APhoneCallManager* manager = createPhoneCallManager()) {
        m_netClient->setPhoneCallManager(manager);
        m_netClient->setChatCallPlugin(new PhoneCallPlugin(*manager));
        // Gives up the reference from creation; from here on the manager lives by the references
        // others hold.
        manager->release();
    }
    onInitialized();
}

void AClient::destroy()
{
    ASSERT_ON(m_uiThread);
    // The null NetClient marks a destroyed client. A second call therefore does nothing, and the
    // destructor uses the same test to see whether destroy was skipped.
    if (!m_netClient)
        return;
    LOG(Log::INF, "DVL::UI::AClient[%p] destroy ...", static_cast<void*>(this));
    // Disconnecting and closing need the NetClient, so both come before its reference is dropped.
    disconnect();
    m_netClient->uiClose();
    m_netClient.reset();
    m_uploaders.clear();
    // Dropping our reference alone would not stop a downloader that someone else still holds, so
    // each is cancelled first.
    for (auto& [key, downloader] : m_downloaders)
        downloader->cancel();
    m_downloaders.clear();
}

Resolver* AClient::createResolver(NetClient& netClient) { return new DefaultResolver(netClient); }

AttachmentDownloader* AClient::createAttachmentDownloader(AMessage& message, int32_t index)
{
    return new AttachmentDownloader(*m_netClient, message, index);
}

APersonalInvite* AClient::createPersonalInvite(const PersonalInviteRecord& invite, int flag)
{
    return new APersonalInvite(*m_netClient, invite, flag != 0);
}

void AClient::onIOChanged(bool active)
{
    LOG(Log::DBG, "DVL::UI::AClient[%p]::onIOChanged(%s)", static_cast<void*>(this), active ? "ON" : "OFF");
}

void AClient::onUploadFailed(AttachmentUploader& uploader, uint32_t a, int32_t b, const std::string& text)
{
    LOG(Log::FLT, "Upload fail %p %u, %i: %s", static_cast<void*>(&uploader), a, b, text.c_str());
}

void AClient::onUploaderFinished(AttachmentUploader& uploader)
{
    LOG(Log::INF, "Uploader %p finished", static_cast<void*>(&uploader));
}

void AClient::onDownloadFailed(AttachmentDownloader& downloader, uint32_t a, int32_t b, const std::string& text)
{
    LOG(Log::FLT, "Download fail %p %u, %i: %s", static_cast<void*>(&downloader), a, b, text.c_str());
}

void AClient::onDownloaderFinished(AttachmentDownloader& downloader)
{
    LOG(Log::INF, "Downloader %p finished", static_cast<void*>(&downloader));
}

void AClient::onAssistantChanged()
{
    LOG(Log::INF, "DVL::UI new assistant %lu : %lu", m_assistant.first, m_assistant.second);
}

void AClient::onChatSettingsChanged() { LOG(Log::INF, "DVL::UI chat settings changed"); }

// Counts overlapping activities and reports only the edges: busy, busy, idle, idle gives ON at the
// first call and OFF at the last. Each true must be matched by one false, or the state sticks.
void AClient::stepIOActivity(bool busy)
{
    ASSERT_ON(m_uiThread);
    if (busy) {
        if (++m_ioActivity == 1)
            onIOChanged(true);
    } else if (--m_ioActivity == 0)
        onIOChanged(false);
}

void AClient::setUID(uint64_t uid)
{
    ASSERT_ON(m_uiThread);
    m_uid = uid;
    // The persona is updated before the hook runs, so the hook already sees the new account.
    if (m_mainPersona)
        m_mainPersona->setAccount(uid);
    onUIDChanged(uid);
}

// monotonicMs must be the Utils::msecSinceStart() reading that belongs to this time and must not
// lie ahead of that clock: serverTime subtracts it unsigned.
void AClient::setServerTime(uint64_t time, uint64_t monotonicMs)
{
    ASSERT_ON(m_uiThread);
    m_serverTime = time;
    m_serverTimeBaseMs = monotonicMs;
}

uint32_t AClient::serverTime() const
{
    const uint64_t now = static_cast<uint64_t>(Utils::msecSinceStart());
    // Example: a server time of 1000 seconds taken at 5000 ms and read at 7900 ms gives 1000 +
    // 2900 / 1000 = 1002. Changes of the local wall clock do not affect it.
    return static_cast<uint32_t>((m_serverTime >> 32) + (now - m_serverTimeBaseMs) / 1000);
}

const STQ7V::StorageInfo& AClient::storageInfo() const
{
    // The storage received at login counts only when it has a URL.
    return m_loginStorage.url.empty() ? m_defaultStorage : m_loginStorage;
}

bool AClient::isLimitedSession() const
{
    return m_netClient && m_netClient->core() && m_netClient->core()->isLimitedSession();
}

// isLimitedSession is also false when there is no connection at all, so the established flag has
// to be tested as well.
bool AClient::isFullSession() const { return (m_flags & SESSION_ESTABLISHED) != 0 && !isLimitedSession(); }

// Visits the main persona first. fn must not erase from m_personas, which is being walked.
void AClient::forEachPersona(const std::function<void(APersona&)>& fn)
{
    if (m_mainPersona)
        fn(*m_mainPersona);
    for (auto& [account, persona] : m_personas)
        fn(*persona);
}

// Account 0 stands for the main persona. An unknown account gives null and is not created;
// getPersona does that.
APersona* AClient::findPersona(uint64_t account) const
{
    if (m_mainPersona && (account == 0 || account == m_mainPersona->account()))
        return m_mainPersona.get();
    auto it = m_personas.find(account);
    if (it != m_personas.end())
        return it->second.get();
    LOG(Log::WRN, "DVL::UI persona %lu not found", account);
    return nullptr;
}

APersona* AClient::getPersona(uint64_t account)
{
    ASSERT_ON(m_uiThread);
    if (m_mainPersona && (account == 0 || account == m_mainPersona->account()))
        return m_mainPersona.get();
    auto it = m_personas.find(account);
    if (it != m_personas.end())
        return it->second.get();
    RefObj::Ptr<APersona> persona(createPersona(account));
    persona->init();
    // Stored after init and before the hook, so onPersonaAdded can already look the persona up.
    // The map's reference keeps the returned pointer valid.
    m_personas[account] = persona;
    onPersonaAdded(*persona);
    return persona.get();
}

bool AClient::hasAccount(uint64_t account) const
{
    // Unlike in findPersona, 0 is no shorthand here: it matches the main persona only while that
    // has no account yet.
    return (m_mainPersona && m_mainPersona->account() == account) || m_personas.count(account) != 0;
}

std::vector<uint64_t> AClient::accountIds() const
{
    std::vector<uint64_t> ids;
    if (m_mainPersona)
        ids.push_back(m_mainPersona->account());
    for (const auto& [account, persona] : m_personas)
        ids.push_back(account);
    return ids;
}

BaseChatsList* AClient::findChatsList(const UserChatID& chat) const
{
    const bool conference = chat.chat.kind() == 3;
    // The client-wide conference list, when there is one, serves every owner, so the persona is
    // not even looked up.
    if (conference && m_confChatsList)
        return m_confChatsList.get();
    auto it = m_personas.find(chat.owner);
    APersona* persona = m_mainPersona && (chat.owner == 0 || chat.owner == m_mainPersona->account())
                            ? m_mainPersona.get()
                            : (it != m_personas.end() ? it->second.get() : nullptr);
    if (!persona) {
        LOG(Log::PNC, "DVL::UI persona %lu not found", chat.owner);
        return nullptr;
    }
    return conference ? persona->confChatsList() : persona->chatsList();
}

AChat* AClient::findChat(const UserChatID& chat) const
{
    BaseChatsList* list = findChatsList(chat);
    return list ? list->findChat(chat.chat) : nullptr;
}

// Creates what is missing, first the persona and then the chat, where findChat only looks. The
// result is null when the persona has no such list.
AChat* AClient::getChat(const UserChatID& chat, bool flag)
{
    ASSERT_ON(m_uiThread);
    APersona* persona = getPersona(chat.owner);
    BaseChatsList* list = chat.chat.kind() == 3 ? persona->confChatsList() : persona->chatsList();
    return list ? list->findOrCreateChat(chat.chat, flag) : nullptr;
}

void AClient::reopenChat(const UserChatID& chat)
{
    ASSERT_ON(m_uiThread);
    // Works only in a limited session and only on the main persona; the owner in the id is
    // ignored.
    if (!m_netClient || !m_netClient->isLimitedSession() || !m_mainPersona || !m_mainPersona->chatsList())
        return;
    if (AChat* found = m_mainPersona->chatsList()->findChat(chat.chat))
        found->tryOpenChat(true);
}

void AClient::addAccount(const AccountAuthInfo& info)
{
    ASSERT_ON(m_uiThread);
    auto it = m_personas.find(info.account);
    // A known account only gets the new auth info: no second persona, no init and no hook.
    if (it != m_personas.end()) {
        LOG(Log::EVT, "DVL::UI update auth info for account persona %lu", info.account);
        it->second->setAuthInfo(info);
        return;
    }
    LOG(Log::INF, "DVL::UI create persona %lu for additional account", info.account);
    RefObj::Ptr<APersona> persona(createPersona(info.account));
    // Set before init, so that the persona starts with its auth info in place.
    persona->setAuthInfo(info);
    persona->init();
    m_personas[info.account] = persona;
    const uint64_t account = info.account;
    // The hook runs in a posted UI call. The persona is looked up again by account there, as it
    // may have left the map in the meantime.
    m_netClient->uix_safePost2UI(0, [account](NetClient& nc, uint32_t) {
        AClient* client = nc.client();
        auto found = client->m_personas.find(account);
        if (found != client->m_personas.end())
            client->onPersonaAdded(*found->second);
        else
            LOG(Log::PNC, "DVL::UI: persona %lu not found", account);
    });
    // The session is already up, so the new persona missed the connect event and is told directly.
    if (m_flags & SESSION_ESTABLISHED)
        persona->onClientConnected();
}

AccountAuthInfo AClient::getAuthInfo(uint64_t account) const
{
    // The main persona's data is put together from the client's own settings. For other accounts a
    // missing persona or missing auth info gives an empty result.
    if (account == 0 || (m_mainPersona && account == m_mainPersona->account()))
        return {m_uid, m_settings.accessToken, m_settings.refreshToken, m_settings.tokenExpiry};
    auto it = m_personas.find(account);
    if (it == m_personas.end()) {
        LOG(Log::PNC, "DVL::UI persona for account %lu not found", account);
        return {};
    }
    if (!it->second->authInfo()) {
        LOG(Log::PNC, "DVL::UI persona for account %lu not have auth info", account);
        return {};
    }
    return *it->second->authInfo();
}

void AClient::removePersona(uint64_t account)
{
    ASSERT_ON(m_uiThread);
    auto it = m_personas.find(account);
    if (it == m_personas.end()) {
        LOG(Log::PNC, "DVL::UI removed persona %lu not found", account);
        return;
    }
    // Keeps the persona alive through the calls below, even if one of them takes it out of the
    // map.
    RefObj::Ptr<APersona> persona = it->second;
    persona->onDisconnected();
    // onDisconnected may already have marked it; the test keeps the removal hooks from running
    // twice.
    if (!persona->isRemoved())
        markPersonaRemoved(*persona);
}

void AClient::markPersonaRemoved(APersona& persona)
{
    ASSERT_ON(m_uiThread);
    LOG(Log::INF, "DVL::UI persona %lu mark as removed", persona.account());
    // Marked before anyone is told, so the hook and the managers already see it as removed.
    persona.setRemoved();
    onPersonaRemoved(persona);
    if (m_phoneNumbers)
        m_phoneNumbers->onPersonaRemoved(persona.account());
    m_netClient->removePersona(persona.account());
}

void AClient::dump(std::ostream& out) const
{
    // The password and the tokens are never written.
    out << '[' << m_settings.serviceUrl << "] [" << m_settings.login << "]\r\n";
    if (m_mainPersona)
        m_mainPersona->dump(out);
    for (const auto& [account, persona] : m_personas)
        persona->dump(out);
}

} // namespace DVL::UI
