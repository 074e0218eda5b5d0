#pragma once
// DVL::UI::AUser: one user as a persona sees it on the UI thread - the
// user's info (a UI clone), the favourite and profile-subscription flags and
// the number of watches on the user's profile. Users outside the roster are
// subscribed to the service's profile updates while the application wants
// or watches them; roster members never are (the roster keeps them current).
//
// Thread: UI (the thread that made it: its users list's). Ownership:
// reference counted; the persona's users list holds it (prev/next are the
// links of its roster or temporary list, managed by the list); members,
// contacts and watches hold more references.

#include "ASIO/ThreadCheck.h"
#include "RefObj.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace DVL {
class ContactStatus;
}

namespace DVL::UI {

class APersonalInvite;
class AUserInfo;
class NetClient;

class AUser : public RefObj
{
public:
    static constexpr uint32_t FAVORITE = 0x1, PROFILE_WANTED = 0x2, SYNCED = 0x4, PROFILE_SUBSCRIBED = 0x8;

    AUser(AUserInfo* info, NetClient* netClient, uint64_t ownerId);
    ~AUser() override;
    AUser(const AUser&) = delete;
    AUser& operator=(const AUser&) = delete;

    // Called by setFavorite when asked; empty.
    virtual void onChanged() {}
    // Replaces the info (a reference to the new one is taken).
    virtual void setInfo(AUserInfo* info);
    // Takes the status into the info when it differs field by field.
    virtual bool setStatus(ContactStatus& status);

    uint64_t uid() const;
    AUserInfo* info() const noexcept { return m_info.get(); }
    uint64_t ownerId() const noexcept { return m_ownerId; }
    uint32_t flags() const noexcept { return m_flags; }
    uint32_t watchCount() const noexcept { return m_watchCount; }
    bool isMe() const;
    // The users list's roster test: any roster group, or the own user.
    bool inRoster() const;
    // The stricter test: two groups or more, or one that is not group 0.
    bool isRosterMember() const;
    bool profileWanted() const noexcept { return (m_flags & PROFILE_WANTED) != 0; }
    bool profileSubscribed() const noexcept { return (m_flags & PROFILE_SUBSCRIBED) != 0; }
    bool isSynced() const noexcept { return (m_flags & SYNCED) != 0; }
    bool isFavorite() const noexcept { return (m_flags & FAVORITE) != 0; }
    void markSynced() noexcept { m_flags |= SYNCED; }
    // Clears profile wanted and profile subscribed (a lost connection).
    void clearProfileFlags() noexcept { m_flags &= ~(PROFILE_WANTED | PROFILE_SUBSCRIBED); }

    // ---- profile subscription
    void subscribeProfile();
    void unsubscribeProfile();
    void setProfileWanted(bool subscribeNow);
    void addProfileWatch(bool subscribeNow);
    void releaseProfileWatch();

    void setFavorite(bool favorite, bool notify);
    APersonalInvite* sendPersonalInvite(const std::string& text, uint32_t inviteKind);
    void dump(std::string& out) const;

    // Live users of the process, for the memory report.
    static uint32_t liveCount() noexcept { return s_live.load(); }

    AUser* prev = nullptr;
    AUser* next = nullptr;

private:
    RefObj::Ptr<NetClient> m_netClient;
    RefObj::Ptr<AUserInfo> m_info;
    const uint64_t m_ownerId;
    uint32_t m_flags = 0;
    uint32_t m_watchCount = 0;
    [[no_unique_address]] ASIO::ThreadMark m_thread;

    static std::atomic<uint32_t> s_live;
};

} // namespace DVL::UI
