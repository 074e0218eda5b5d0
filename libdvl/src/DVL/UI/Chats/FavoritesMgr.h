#pragma once
// DVL::UI::FavoritesMgr: a persona's favourite chats, kept at the service
// as a versioned block of user data (key 1): the chats' 16-byte ids in
// ascending order. Local changes go to the chat infos at once and are
// saved as a whole new list; the service's list and the local changes not
// yet confirmed are merged so that neither loses a change.
//
// A save that the service refuses (the version it names is out of date)
// makes the manager load the service's list, merge it and save again with
// the new version; repeated refusals wait longer each time before the next
// load (1 s, doubling, at most 60 s by default).
//
// Thread: network thread (the resolver, the listener's user-data slots and
// the bridge's post of setFavorite call it there).
// Ownership: a member of its persona's Resolver.

#include "ZWT/ChatID.h"

#include <cstdint>
#include <set>
#include <vector>

namespace DVL {
struct ProgressStatus;
}

namespace DVL::UI {

class NetClient;

class FavoritesMgr
{
public:
    static constexpr uint32_t kUserDataKey = 1;

    // Chat ids by their first 64-bit half, then the second (both unsigned):
    // the order of the saved list.
    struct ChatOrder
    {
        bool operator()(const ZWT::ChatID& a, const ZWT::ChatID& b) const noexcept
        {
            return a.first() != b.first() ? a.first() < b.first() : a.second() < b.second();
        }
    };
    using ChatSet = std::set<ZWT::ChatID, ChatOrder>;

    // Waits before loading the list again after the n-th refused save in a
    // row (n from 2; the first reloads at once).
    struct Backoff
    {
        uint32_t firstMs = 1000;
        uint32_t maxMs = 60000;
    };

    explicit FavoritesMgr(NetClient& owner);
    FavoritesMgr(const FavoritesMgr&) = delete;
    FavoritesMgr& operator=(const FavoritesMgr&) = delete;
    ~FavoritesMgr();

    // The resolver's client connected: the persona's account (0 in guest
    // mode) and its server channel.
    void onPersonaReady(uint64_t persona, int32_t channel);
    void onDisconnected();
    void setFavorite(const ZWT::ChatID& chat, bool favorite);
    // Whether a save was sent.
    bool flush();
    // The service's block: version and bytes.
    void onUserData(uint64_t version, const char* bytes, uint32_t length);
    void onSaveProgress(uint32_t number, const ProgressStatus& status);
    void doAddChat(const ZWT::ChatID& chat);
    void doDelChat(const ZWT::ChatID& chat);
    // A backoff wait of that generation ended.
    void onRetryTimer(uint32_t generation);

    const ChatSet& favorites() const noexcept { return m_favorites; }
    const ChatSet& added() const noexcept { return m_added; }
    const ChatSet& deleted() const noexcept { return m_deleted; }
    uint64_t version() const noexcept { return m_version; }
    uint32_t pendingRequest() const noexcept { return m_pendingRequest; }
    bool isReloading() const noexcept { return m_reloading; }
    uint32_t refusals() const noexcept { return m_refusals; }

    // The waits of every manager of the process (tests shorten them).
    static void setBackoff(const Backoff& backoff);

private:
    void markChat(const ZWT::ChatID& chat, bool favorite);
    void reload();
    void onRefused();

    NetClient* m_owner;
    ChatSet m_favorites;
    uint64_t m_version = 0;
    ChatSet m_added;
    ChatSet m_deleted;
    std::vector<ZWT::ChatID> m_saveBuffer;
    uint64_t m_persona = 0;
    uint32_t m_pendingRequest = 0;
    int32_t m_channel = -1;
    // A refused save: the list is loaded again before the next save.
    bool m_reloading = false;
    uint32_t m_refusals = 0;
    uint32_t m_retryGeneration = 0;
};

} // namespace DVL::UI
