/*
 * Tracks the favourite chats of one persona and synchronises them with a versioned list at the
 * service. A local change updates the full set and one of two change sets, then flush sends the
 * whole list if no save is pending and no reload is due. The reply comes back through
 * onSaveProgress: success feeds the sent list into onUserData, a refusal by the service leads to a
 * reload of its list. onUserData is the one place where a service list and the unconfirmed local
 * changes are merged. The methods that change this state run on the client's network thread, so it
 * needs no lock.
 */
#include "DVL/UI/Chats/FavoritesMgr.h"

#include "ASIO/ThreadCheck.h"
#include "ASIO/Timer.h"
#include "DVL/Client.h"
#include "DVL/ProgressStatus.h"
#include "DVL/UI/Chats/AChatInfo.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Resolver/Resolver.h"
#include "Log/Log.h"

#include <algorithm>
#include <atomic>
#include <string>

namespace DVL::UI {

namespace {

// Shared by the managers of the process and atomic, because setBackoff checks no thread while
// onRefused reads them on a network thread.
std::atomic<uint32_t> s_firstWaitMs{FavoritesMgr::Backoff{}.firstMs};
std::atomic<uint32_t> s_maxWaitMs{FavoritesMgr::Backoff{}.maxMs};

char kindOf(const ZWT::ChatID& chat) { return chat.isGroup() ? 'G' : 'P'; }

// Packs the ids back to back, 16 bytes each, in the order given: three chats make 48 bytes.
// onUserData reads the same layout.
std::string bytesOf(const std::vector<ZWT::ChatID>& chats)
{
    std::string out;
    out.reserve(chats.size() * 16);
    for (const ZWT::ChatID& chat : chats)
        out.append(reinterpret_cast<const char*>(chat.bytes()), 16);
    return out;
}

} // namespace

void FavoritesMgr::setBackoff(const Backoff& backoff)
{
    s_firstWaitMs = backoff.firstMs;
    s_maxWaitMs = backoff.maxMs;
}

FavoritesMgr::FavoritesMgr(NetClient& owner) : m_owner(&owner) {}

FavoritesMgr::~FavoritesMgr() = default;

void FavoritesMgr::doAddChat(const ZWT::ChatID& chat)
{
    ASSERT_ON(m_owner->io());
    if (m_favorites.count(chat)) {
        LOG(Log::WRN, "DVL::UI::FavoritesMgr::doAddChat chat %c:%lX:%lX already in favorites list for %lu",
            kindOf(chat), chat.first(), chat.second(), m_persona);
        return;
    }
    // A chat is in at most one of m_added and m_deleted, so adding a chat first withdraws its
    // unconfirmed deletion. doDelChat mirrors this.
    m_deleted.erase(chat);
    m_favorites.insert(chat);
    m_added.insert(chat);
}

void FavoritesMgr::doDelChat(const ZWT::ChatID& chat)
{
    ASSERT_ON(m_owner->io());
    if (!m_favorites.count(chat)) {
        LOG(Log::WRN, "DVL::UI::FavoritesMgr::doDelChat chat %c:%lX:%lX not in favorites list for %lu",
            kindOf(chat), chat.first(), chat.second(), m_persona);
        return;
    }
    m_added.erase(chat);
    m_favorites.erase(chat);
    m_deleted.insert(chat);
}

void FavoritesMgr::markChat(const ZWT::ChatID& chat, bool favorite)
{
    Resolver* resolver = m_owner->getResolver(m_persona);
    if (AChatInfo* info = resolver ? resolver->getChatInfo(UserChatID{chat, m_persona}, 0, false) : nullptr)
        info->setFavorite(favorite, resolver);
}

void FavoritesMgr::setFavorite(const ZWT::ChatID& chat, bool favorite)
{
    ASSERT_ON(m_owner->io());
    if (!m_owner->client() || m_persona == 0)
        return;
    if (favorite)
        doAddChat(chat);
    else
        doDelChat(chat);
    // The result does not matter here: a change that cannot be sent now stays in m_added or
    // m_deleted for a later flush, and the chat info is marked either way.
    flush();
    markChat(chat, favorite);
}

bool FavoritesMgr::flush()
{
    ASSERT_ON(m_owner->io());
    if (m_channel < 0) {
        LOG(Log::DBG, "DVL::UI::FavoritesMgr::flush client not connected");
        return false;
    }
    if (m_persona == 0) {
        LOG(Log::DBG, "DVL::UI::FavoritesMgr::flush ignored for guest mode");
        return false;
    }
    if (m_pendingRequest != 0) {
        LOG(Log::EVT, "DVL::UI::FavoritesMgr::flush have pending request for %lu, wait for response ...", m_persona);
        return false;
    }
    if (m_reloading) {
        // The version held was refused: the service's list comes first.
        LOG(Log::EVT, "DVL::UI::FavoritesMgr::flush waits for the favorites list of %lu", m_persona);
        return false;
    }
    if (m_added.empty() && m_deleted.empty()) {
        LOG(Log::EVT, "DVL::UI::FavoritesMgr::flush nothing too flush for %lu", m_persona);
        return false;
    }
    DVL::Client* core = m_owner->core();
    if (!core)
        return false;
    LOG(Log::EVT, "DVL::UI::FavoritesMgr::flush new favorites list for %lu (add: %i, del: %i) ...", m_persona,
        static_cast<int>(m_added.size()), static_cast<int>(m_deleted.size()));
    // Keeps exactly what is sent. m_favorites can change while the save is under way, and
    // onSaveProgress must confirm just the chats the service received.
    m_saveBuffer.assign(m_favorites.begin(), m_favorites.end());
    const std::string bytes = bytesOf(m_saveBuffer);
    m_pendingRequest = core->saveUserData(kUserDataKey, m_version, static_cast<uint32_t>(m_channel), bytes.data(),
                                          static_cast<uint32_t>(bytes.size()));
    return true;
}

void FavoritesMgr::onPersonaReady(uint64_t persona, int32_t channel)
{
    ASSERT_ON(m_owner->io());
    m_persona = persona;
    m_channel = channel;
    if (m_persona == 0)
        return;
    // A save that went out brings its own answer; if none was sent, the service's list is
    // requested instead.
    if (!flush())
        if (DVL::Client* core = m_owner->core())
            core->requestUserData(kUserDataKey, static_cast<uint32_t>(m_channel));
    for (const ZWT::ChatID& chat : m_favorites)
        markChat(chat, true);
}

// The change sets and m_reloading are kept, so unsaved changes survive until the next
// onPersonaReady. Clearing the pending number makes a late reply to the old request count as
// unexpected.
void FavoritesMgr::onDisconnected()
{
    ASSERT_ON(m_owner->io());
    m_pendingRequest = 0;
    m_channel = -1;
    ++m_retryGeneration; // a backoff wait ends with nothing to do
}

void FavoritesMgr::onSaveProgress(uint32_t number, const ProgressStatus& status)
{
    ASSERT_ON(m_owner->io());
    if (number != m_pendingRequest) {
        LOG(Log::PNC, "DVL::FavoritesMgr receive progress cid %u, expected %u", number, m_pendingRequest);
        return;
    }
    // Must be reset before the branches below, because flush sends nothing while a request is
    // pending.
    m_pendingRequest = 0;
    if (status.status == ProgressStatus::SUCCESS) {
        m_refusals = 0;
        // The saved list is merged as if the service had sent it, which takes the confirmed chats
        // out of the change sets. If B was saved and C was added meanwhile, m_added keeps C alone
        // and the flush at the end sends it.
        const std::string bytes = bytesOf(m_saveBuffer);
        onUserData(status.time, bytes.data(), static_cast<uint32_t>(bytes.size()));
    } else if (status.status == ProgressStatus::FAILED && (status.code & ProgressStatus::kServerCodeMark)) {
        onRefused();
    } else {
        LOG(Log::FLT, "DVL::FavoritesMgr fail save user data: 0x%08X, %s", status.code, status.text.c_str());
    }
    flush();
}

void FavoritesMgr::onRefused()
{
    // Resending the same version would be refused again, at once and for
    // ever: the service's list (and its version) first.
    ++m_refusals;
    // Holds back the flush that onSaveProgress makes right after this call; onUserData lifts it
    // once the list has arrived.
    m_reloading = true;
    LOG(Log::WRN, "DVL::FavoritesMgr save of version %lu refused (%u in a row), load the list of %lu", m_version,
        m_refusals, m_persona);
    if (m_refusals == 1) {
        reload();
        return;
    }
    // With the default waits the second refusal gives shift 0 and 1000 ms, the third 2000 ms, and
    // the eighth 64000 ms, cut to 60000. The limit of 16 on the shift keeps the 64-bit product
    // from overflowing.
    const uint32_t shift = std::min<uint32_t>(m_refusals - 2, 16);
    const uint32_t waitMs = std::min<uint64_t>(uint64_t{s_firstWaitMs.load()} << shift, s_maxWaitMs.load());
    // A newer wait or a disconnect raises the counter again, which turns this timer into a no-op.
    const uint32_t generation = ++m_retryGeneration;
    const uint64_t persona = m_persona;
    RefObj::Ptr<NetClient> client(m_owner);
    m_owner->addRef();
    // The timer holds the client by reference count but not this manager: it finds the manager
    // again through the persona's resolver, which may be gone when the wait ends.
    ASIO::Timer::startOnce(m_owner->io(), waitMs, [client, persona, generation] {
        if (!client->client())
            return;
        for (Resolver* resolver : client->resolvers())
            if (resolver->owner() == persona)
                resolver->favorites().onRetryTimer(generation);
    });
}

void FavoritesMgr::onRetryTimer(uint32_t generation)
{
    ASSERT_ON(m_owner->io());
    if (generation == m_retryGeneration && m_reloading)
        reload();
}

// Without a connection nothing is requested and m_reloading stays set; flush then declines on the
// next connect, and onPersonaReady asks for the list.
void FavoritesMgr::reload()
{
    DVL::Client* core = m_owner->core();
    if (core && m_channel >= 0)
        core->requestUserData(kUserDataKey, static_cast<uint32_t>(m_channel));
}

void FavoritesMgr::onUserData(uint64_t version, const char* bytes, uint32_t length)
{
    ASSERT_ON(m_owner->io());
    ChatSet old;
    old.swap(m_favorites);
    // Locally deleted chats count as known, so one that the service still lists is not marked as a
    // favourite again.
    old.insert(m_deleted.begin(), m_deleted.end());
    // A trailing piece shorter than an id is ignored: 40 bytes give the ids at 0 and 16.
    for (uint32_t at = 0; at + 16 <= length; at += 16) {
        const ZWT::ChatID chat = ZWT::ChatID::fromBytes(bytes + at);
        if (old.erase(chat) == 0)
            markChat(chat, true);
        m_added.erase(chat);
        m_favorites.insert(chat);
    }
    // What is left in old is missing from the service's list: an unsaved addition, a confirmed
    // deletion, or a removal made elsewhere.
    for (const ZWT::ChatID& chat : old) {
        if (m_added.count(chat))
            continue; // the local addition still has to be saved
        if (m_deleted.erase(chat) == 0)
            markChat(chat, false); // another device removed it
    }
    LOG(Log::EVT, "DVL::FavoritesMgr version updated from %lu to %lu", m_version, version);
    m_version = version;
    // Reapplies the unconfirmed changes. With A and B from the service, C added and B deleted
    // locally, the set becomes A and C, while m_added keeps C and m_deleted keeps B for the next
    // save.
    m_favorites.insert(m_added.begin(), m_added.end());
    for (const ZWT::ChatID& chat : m_deleted)
        m_favorites.erase(chat);
    if (m_reloading) {
        // Cleared first, since flush refuses to send while it is set.
        m_reloading = false;
        flush();
    }
}

} // namespace DVL::UI
