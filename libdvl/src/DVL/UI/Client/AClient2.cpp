/*
 * Runs the UI side of a client that keeps at most one ordinary chat open, while conference chats
 * live in the personas. init() builds the managers and the main persona, then attaches to the
 * network bridge through a blocking rendezvous; destroy() detaches the same way and has to run
 * while the network loop still does. Network events arrive as on... calls on the UI thread, create
 * personas on demand, give them channels and combine their readiness into one ready flag, which a
 * disconnect clears. Opening or closing the active chat is mirrored to the bridge by closures
 * posted to the network side.
 */
#include "DVL/UI/Client/AClient2.h"

#include "ASIO/Post.h"
#include "DVL/UI/Calls/ANLCache.h"
#include "DVL/UI/Calls/APhoneNumberManager.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AChatInfo.h"
#include "DVL/UI/Attachments/AttachmentUploader.h"
#include "DVL/UI/Client/C2Persona.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Client/ProductsManager.h"
#include "Exception.h"
#include "Log/Log.h"

#include <boost/asio/io_context.hpp>

#include <memory>

namespace DVL::UI {

// Starts at 1 and is atomic, so the first client gets id 1, the next 2, and clients made on
// different threads never share one while the counter has not wrapped.
std::atomic<uint32_t> AClient2::s_nextId{1};

namespace {

// A conference chat: kind nibble 3.
bool isConference(const UserChatID& chat) { return chat.chat.kind() == 3; }

} // namespace

AClient2::AClient2(NetClient* netClient) : m_id(s_nextId.fetch_add(1)), m_netClient(netClient)
{
    // The smart pointer adopts the raw pointer without counting it, so the reference released in
    // the destructor has to be taken here by hand.
    netClient->addRef();
    LOG(Log::DBG, "DVL::UI::AClient2[%p]::AClient2(%p) id %u", static_cast<void*>(this), static_cast<void*>(netClient),
        m_id);
}

AClient2::~AClient2()
{
    LOG(Log::DBG, "DVL::UI::AClient2[%p]::~AClient2(%p)", static_cast<void*>(this),
        static_cast<void*>(m_netClient.get()));
    // The bridge is released last, because the personas were built on a plain reference to it.
    m_activeChat.reset();
    m_phoneNumbers.reset();
    m_products.reset();
    m_nlCache.reset();
    m_mainPersona.reset();
    m_personas.clear();
    m_uploaders.clear();
    m_downloads.clear();
    m_netClient.reset();
}

void AClient2::init()
{
    ASSERT_ON(m_thread);
    LOG(Log::DBG, "DVL::UI::AClient2:[%p] init ...", static_cast<void*>(this));
    m_nlCache.attach(createNLCache());
    m_phoneNumbers.attach(createPhoneNumberManager());
    m_products.attach(createProductsManager());
    m_mainPersona.attach(createPersona(m_netClient->myUID()));
    // The network side learns of this client only after the managers and the main persona are in
    // place, and the persona starts only once the attach has succeeded. A failed attach raises, so
    // init() of the persona is then not reached.
    rendezvous(this, "attach");
    m_mainPersona->init();
}

void AClient2::destroy()
{
    ASSERT_ON(m_thread);
    LOG(Log::DBG, "DVL::UI::AClient2:[%p] destroy ...", static_cast<void*>(this));
    // Detach first: once this returns, the bridge has been told to drop its pointer to this
    // client, and the uploaders can go.
    rendezvous(nullptr, "detach");
    m_uploaders.clear();
    LOG(Log::DBG, "DVL::UI::AClient2:[%p] destroed", static_cast<void*>(this));
}

// Runs setClient2 on the network loop and blocks the UI thread until that step meets the barrier
// or m_attachTimeout passes. A null client2 detaches. Every failure is raised as an exception, so
// a normal return means that the step was reached.
void AClient2::rendezvous(AClient2* client2, const char* what)
{
    boost::asio::io_context& io = m_netClient->io();
    // Waiting here for a step that only this thread could run, or that no
    // thread will run, would never end.
    if (io.get_executor().running_in_this_thread())
        Exception::raise("DVL::UI::AClient2 %u can't %s on the network thread", m_id, what);
    if (io.stopped())
        Exception::raise("DVL::UI::AClient2 %u can't %s: the network loop is stopped", m_id, what);
    // Shared between this frame and the posted closure, so the barrier stays valid for whichever
    // side finishes last.
    auto barrier = std::make_shared<Utils::TwoPartyBarrier>();
    RefObj::Ptr<NetClient> nc(m_netClient);
    ASIO::postTo(io, [nc, client2, barrier] { nc->setClient2(client2, barrier); });
    if (!barrier->waitFor(m_attachTimeout))
        Exception::raise("DVL::UI::AClient2 %u can't %s: the network loop did not answer in %ld ms", m_id, what,
                         static_cast<long>(m_attachTimeout.count()));
}

// ---- personas

C2Persona* AClient2::findPersona(uint64_t account) const
{
    // Account 0 is shorthand for the main persona, which is null before init(). The main persona
    // is not kept in m_personas, so it has to be matched here.
    if (account == 0 || (m_mainPersona && account == m_mainPersona->account()))
        return m_mainPersona.get();
    auto it = m_personas.find(account);
    return it != m_personas.end() ? it->second.get() : nullptr;
}

C2Persona* AClient2::getPersona(uint64_t account)
{
    ASSERT_ON(m_thread);
    if (C2Persona* persona = findPersona(account))
        return persona;
    C2Persona* persona = createPersona(account);
    // Stored before init(), so a lookup of the same account made during init() finds this persona
    // instead of creating a second one.
    m_personas[account].attach(persona);
    persona->init();
    return persona;
}

std::vector<C2Persona*> AClient2::personas() const
{
    std::vector<C2Persona*> all;
    if (m_mainPersona)
        all.push_back(m_mainPersona.get());
    for (const auto& [account, persona] : m_personas)
        all.push_back(persona.get());
    return all;
}

void AClient2::onUIDChanged(uint64_t account)
{
    ASSERT_ON(m_thread);
    // No map key has to change with the account: the main persona is held apart and findPersona()
    // compares with its current account.
    if (m_mainPersona)
        m_mainPersona->setAccount(account);
}

C2Persona* AClient2::createPersona(uint64_t account) { return new C2Persona(*m_netClient, account, m_id); }

AChat* AClient2::createChat(AChatInfo* info, C2Persona* persona) { return new AChat(info, persona); }

// ---- sessions and channels

void AClient2::assignChannel(C2Persona& persona, int32_t channel)
{
    persona.onClientConnected();
    persona.setChannel(channel);
}

void AClient2::onPersonaChannel(uint64_t account, int32_t channel)
{
    ASSERT_ON(m_thread);
    C2Persona* persona = getPersona(account);
    // A negative channel means none assigned yet. A second start keeps the first channel and is
    // just logged.
    if (persona->channel() < 0) {
        assignChannel(*persona, channel);
        return;
    }
    LOG(Log::WRN, "DVL::UI::Persona[%p] %lu already started with channel %u (new %u)", static_cast<void*>(persona),
        account, static_cast<uint32_t>(persona->channel()), static_cast<uint32_t>(channel));
}

void AClient2::onChannelReady(uint64_t account, int32_t channel)
{
    ASSERT_ON(m_thread);
    LOG(Log::DBG, "DVL::UI::AClient2::onChannelReady(%lu, %u)", account, static_cast<uint32_t>(channel));
    C2Persona* persona = getPersona(account);
    // The ready event may come before the channel event; the persona then gets its channel here,
    // and a later onPersonaChannel() changes nothing.
    if (persona->channel() < 0)
        assignChannel(*persona, channel);
    if (!persona->isReady())
        persona->setReady();
    // The flag holds until onDisconnected(), so notifyReady() runs once per connection, however
    // many personas become ready afterwards.
    if (m_ready.load())
        return;
    if (!m_mainPersona->isReady()) {
        LOG(Log::DBG, "DVL::UI main persona is not ready");
        return;
    }
    if (!allPersonasReady())
        return;
    m_ready.store(true);
    LOG(Log::INF, "DVL::UI client2 become ready");
    notifyReady();
}

bool AClient2::allPersonasReady() const
{
    // Personas without a channel don't hold the client back. With one on channel 2 not ready and
    // another on channel -1, the client waits for the first alone.
    for (const auto& [account, persona] : m_personas)
        if (persona->channel() >= 0 && !persona->isReady()) {
            LOG(Log::DBG, "DVL::UI persona %lu is not ready", account);
            return false;
        }
    return true;
}

void AClient2::notifyReady()
{
    if (m_nlCache)
        m_nlCache->onClientReady();
    // In a limited session these two managers are left out here and started by
    // onLimitedSessionReady() once the session is no longer limited.
    if (!m_netClient->isLimitedSession()) {
        if (m_phoneNumbers)
            m_phoneNumbers->onClientReady();
        if (m_products)
            m_products->onReady();
    }
    if (m_activeChat)
        m_activeChat->onOwnerReady();
    onClientReady();
}

void AClient2::onLimitedSessionReady()
{
    ASSERT_ON(m_thread);
    LOG(Log::DBG, "DVL::UI::AClient2::onLimitedSessionReady ...");
    if (m_netClient->isLimitedSession())
        return;
    if (m_phoneNumbers)
        m_phoneNumbers->onClientReady();
    if (m_products)
        m_products->onReady();
}

void AClient2::onDisconnected()
{
    ASSERT_ON(m_thread);
    LOG(Log::DBG, "DVL::UI::AClient2[%p] disconnected", static_cast<void*>(this));
    // Cleared before the personas and managers are told, so none of them sees a ready client, and
    // the next connection can announce readiness again.
    m_ready.store(false);
    for (C2Persona* persona : personas())
        persona->onDisconnected();
    if (m_phoneNumbers)
        m_phoneNumbers->onClientDisconnected();
    if (m_products)
        m_products->onDisconnected();
    if (m_nlCache)
        m_nlCache->onClientDisconnected();
    if (m_activeChat)
        m_activeChat->onClientDisconnected();
}

// ---- chats

AChat* AClient2::openChat(const UserChatID& chat)
{
    ASSERT_ON(m_thread);
    if (m_activeChat) {
        if (m_activeChat->id() == chat)
            return m_activeChat.get();
        // Closing first posts the bridge's clear request for the old chat ahead of the sync
        // request for the new one.
        closeActiveChat();
    }
    LOG(Log::DBG, "DVL::UI open and activate new chat %s", chat.toLogString().c_str());
    RefObj::Ptr<AChatInfo> info(new AChatInfo(chat, chat.chat.kind() + 1));
    m_activeChat.attach(createChat(info.get(), getPersona(chat.owner)));
    RefObj::Ptr<NetClient> nc(m_netClient);
    // The closure holds its own reference to the bridge and a copy of the chat id, since both may
    // change here before it runs. client() is tested at run time, as it can be gone by then.
    m_netClient->postIO([nc, chat] {
        if (nc->client())
            nc->syncC2ActiveChat(chat);
    });
    return m_activeChat.get();
}

void AClient2::closeActiveChat()
{
    ASSERT_ON(m_thread);
    if (!m_activeChat)
        return;
    // Copied before the reset, which may destroy the chat that holds the id.
    const UserChatID chat = m_activeChat->id();
    LOG(Log::DBG, "DVL::UI close active chat %s", chat.toLogString().c_str());
    m_activeChat.reset();
    RefObj::Ptr<NetClient> nc(m_netClient);
    m_netClient->postIO([nc, chat] {
        if (nc->client())
            nc->clearC2ActiveChat(chat);
    });
}

AChat* AClient2::findChat(const UserChatID& chat) const
{
    // Looks up without creating: a conference needs an existing persona, and any other chat is
    // found only while it is the active one.
    if (isConference(chat)) {
        C2Persona* persona = findPersona(chat.owner);
        return persona ? persona->findConfChat(chat.chat) : nullptr;
    }
    return m_activeChat && m_activeChat->id() == chat ? m_activeChat.get() : nullptr;
}

// Unlike findChat(), this creates the owner's persona when it is missing.
AChat* AClient2::getConfChat(const UserChatID& chat) { return getPersona(chat.owner)->getConfChat(chat.chat); }

void AClient2::onConfChatInfo(AChatInfo* info)
{
    ASSERT_ON(m_thread);
    const UserChatID& chat = info->chat();
    if (isConference(chat)) {
        if (C2Persona* persona = findPersona(chat.owner))
            persona->onConfChatInfo(info);
        else
            LOG(Log::PNC, "DVL::UI persona %lu not found for conference chat info", chat.owner);
        return;
    }
    // Serves ordinary chats too. Info that arrives after the user moved from chat A to chat B no
    // longer matches the active id and is dropped with a log line.
    if (!m_activeChat) {
        LOG(Log::WRN, "DVL::UI ignore info for chat %s, active chat is NULL", chat.toLogString().c_str());
        return;
    }
    if (m_activeChat->id() == chat) {
        m_activeChat->syncChatInfo(info);
        return;
    }
    LOG(Log::WRN, "DVL::UI ignore info for chat %s, active chat is %s", chat.toLogString().c_str(),
        m_activeChat->id().toLogString().c_str());
}

// ---- uploads and downloads

void AClient2::onUploaderFinished(AttachmentUploader& uploader)
{
    ASSERT_ON(m_thread);
    // The pointer adopts and the next line counts, which keeps the uploader alive through the
    // event even if the map held the last other reference. An uploader no longer in the map raises
    // no event, so a repeated finish is ignored.
    RefObj::Ptr<AttachmentUploader> held(&uploader);
    uploader.addRef();
    if (m_uploaders.remove(uploader))
        onUploaderEvent(uploader, UploaderEvent::Finished, 0);
}

void AClient2::onDownloaderProgress(const DownloadKey& key, uint64_t first, uint64_t second)
{
    ASSERT_ON(m_thread);
    DownloadRecord& record = downloadRecord(key);
    record.first = first;
    record.second = second;
    onDownloaderChanged(key);
}

void AClient2::onDownloaderFailed(const DownloadKey& key)
{
    ASSERT_ON(m_thread);
    // The record stays with status 4, so findDownloadRecord() still reports the failure.
    downloadRecord(key).status = 4;
    onDownloaderChanged(key);
}

void AClient2::onDownloaderStatus(const DownloadKey& key, uint32_t status, uint64_t value)
{
    ASSERT_ON(m_thread);
    LOG(Log::DBG, "DVL::UI on downloader %016lX:%i status %u", key.messageId, key.index, status);
    // Statuses 3 and 5 end the download: the record is erased before the slot runs, so a lookup
    // from there returns null.
    if (status == 3 || status == 5) {
        m_downloads.erase(key);
        onDownloaderFinished(key);
        return;
    }
    DownloadRecord& record = downloadRecord(key);
    record.status = status;
    record.first = value;
}

// Returns null for an unknown download. Don't keep the pointer across a status 3 or 5, which
// erases the record.
const AClient2::DownloadRecord* AClient2::findDownloadRecord(uint64_t messageId, int32_t index) const
{
    auto it = m_downloads.find(DownloadKey{messageId, index});
    return it != m_downloads.end() ? &it->second : nullptr;
}

} // namespace DVL::UI
