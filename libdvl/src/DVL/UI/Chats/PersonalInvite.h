#pragma once
// DVL::UI::APersonalInvite: one open personal invite of the account - an
// offer between two users named by a UUID, with an optional lifetime. The
// client (AClient) keeps the open invites by UUID and in arrival order; an
// invite with a lifetime runs an expiry timer that removes it from the
// client and tells the service (status 5) when the lifetime ran out here.
//
// Statuses: 1 offered; 2, 3 and 4 the closing answers this side sends
// (finish); 5 sent at a local expiry; 6 reported to the application when
// the expiry removed the invite.
//
// Thread: UI thread; the timer's wait runs on the network thread and its
// tick comes back on the main client's UI thread.
// Ownership: reference counted; the client's invite list holds one
// reference while the invite is open. The invite owns its timer; the timer
// points back without a reference.

#include "DVL/UI/Client/UITimer.h"
#include "RefObj.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace DVL {
struct PersonalInviteRecord;
}

namespace DVL::UI {

class NetClient;

class APersonalInvite : public RefObj
{
public:
    static constexpr uint32_t OFFERED = 1, EXPIRED_HERE = 5, EXPIRED = 6;
    // Seconds added to the lifetime when the creator asks for the grace.
    static constexpr uint32_t GRACE_SECONDS = 2;

    class Timer : public UITimer
    {
    public:
        Timer(NetClient& netClient, APersonalInvite& invite) : UITimer(netClient, true), m_invite(&invite) {}
        void detach() noexcept { m_invite = nullptr; }

    protected:
        bool onTick() override;

    private:
        APersonalInvite* m_invite; // owns this timer
    };

    // withGrace: the timer runs GRACE_SECONDS longer than the lifetime.
    APersonalInvite(NetClient& netClient, const PersonalInviteRecord& invite, bool withGrace = false);
    ~APersonalInvite() override;
    APersonalInvite(const APersonalInvite&) = delete;
    APersonalInvite& operator=(const APersonalInvite&) = delete;

    void stopTimer();
    // Removes the invite from the client; it is released on a later UI turn.
    void close();
    // Closes the invite and sends the closing status (2, 3 or 4).
    void finish(uint32_t status);

    const std::string& uuid() const noexcept { return m_uuid; }
    const std::string& text() const noexcept { return m_text; }
    bool isOutgoing() const noexcept { return m_outgoing; }
    uint64_t peerId() const noexcept { return m_peer; }
    uint64_t senderId() const noexcept;
    uint64_t receiverId() const noexcept;
    uint32_t lifetime() const noexcept { return m_lifetime; }
    // Seconds since process start at construction.
    uint32_t createdAt() const noexcept { return m_created; }
    // The milliseconds the expiry timer was started with; 0 without timer.
    uint32_t expiryMs() const noexcept { return m_expiryMs; }
    bool hasTimer() const noexcept { return static_cast<bool>(m_timer); }
    // Live invites of the process, for the memory report and tests.
    static uint32_t liveCount() noexcept { return s_live.load(); }

    // The client's invite list.
    APersonalInvite* m_next = nullptr;
    APersonalInvite* m_prev = nullptr;

private:
    void onExpired();
    // Hands a status for this invite to the service.
    void sendStatus(uint32_t status) const;

    RefObj::Ptr<NetClient> m_netClient;
    bool m_withGrace;
    bool m_outgoing = false;
    std::string m_uuid;
    uint64_t m_peer = 0;
    std::string m_text;
    uint32_t m_lifetime = 0;
    uint32_t m_created = 0;
    uint32_t m_expiryMs = 0;
    RefObj::Ptr<Timer> m_timer;

    static std::atomic<uint32_t> s_live;
};

} // namespace DVL::UI
