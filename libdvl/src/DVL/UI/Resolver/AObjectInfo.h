#pragma once
// DVL::UI::AObjectInfo: the network-side record of one user, chat guest or
// chat of one account, and the protocol that hands copies of it to the UI.
//
// The resolver of the account owns the master records. The UI never shares
// one: whenever an info is resolved (bit 0), unlocked for the UI (bit 1)
// and changed since the last copy (bit 2 clear), syncUI() clones it on the
// network thread and posts the clone to the UI thread, where applyToUI()
// gives it to the UI objects. Every change clears bit 2; syncUI() sets it,
// so one change yields exactly one copy.
//
// Thread: network thread for the master records; clones are used on the UI
// thread only. Ownership: reference counted; the resolver holds the
// masters, the posted closures and then the UI objects hold the clones.

#include "RefObj.h"

#include <atomic>
#include <cstdint>

namespace DVL::UI {

class NetClient;
class Resolver;

class AObjectInfo : public RefObj
{
public:
    enum Type : uint32_t { USER = 1, GUEST = 2, CHAT = 3 };
    static constexpr uint32_t RESOLVED = 0x1;   // holds the service's data
    static constexpr uint32_t UNLOCKED = 0x2;   // the UI may get copies; never cleared
    static constexpr uint32_t UI_IN_STEP = 0x4; // the UI holds a copy of the current state

    ~AObjectInfo() override;

    uint32_t type() const noexcept { return m_type; }
    uint32_t serial() const noexcept { return m_serial; }
    uint32_t flags() const noexcept { return m_flags; }
    bool isResolved() const noexcept { return (m_flags & RESOLVED) != 0; }
    bool isUnlocked() const noexcept { return (m_flags & UNLOCKED) != 0; }
    bool isInStep() const noexcept { return (m_flags & UI_IN_STEP) != 0; }
    void setFlagBits(uint32_t bits) noexcept { m_flags |= bits; }
    void clearFlagBits(uint32_t bits) noexcept { m_flags &= ~bits; }

    // Posts a copy when resolved, unlocked and not in step; also to the
    // second client when there is one.
    void syncUI(Resolver* resolver);
    // A copy to the second client when resolved and unlocked, in step or not.
    virtual void syncUI2(Resolver* resolver);

    virtual void doSyncUI1(Resolver* resolver);
    virtual void doSyncUI2(Resolver* resolver) = 0;
    virtual bool needsResolve() const { return !isResolved(); }
    // Re-evaluates bit 0 from what this info depends on.
    virtual void checkResolved(Resolver* resolver) = 0;
    // Sets bit 1; true when a copy is due (bit 2 clear).
    virtual bool unlock();
    // A deep copy with one reference for the caller.
    virtual AObjectInfo* clone() = 0;
    // UI thread, on a clone: hands it to the UI objects of the main client.
    virtual void applyToUI(NetClient& netClient, uint64_t owner) = 0;

    // Live infos of the process, clones included.
    static uint32_t liveCount() noexcept { return s_live.load(); }

protected:
    explicit AObjectInfo(uint32_t type);
    // Copies type, serial and flags.
    AObjectInfo(const AObjectInfo& other);
    AObjectInfo& operator=(const AObjectInfo&) = delete;

    // The bridge has a second UI client. None is attached in this build:
    // the second client is still to come, and with it this answer.
    static bool hasClient2(const NetClient& netClient) noexcept;
    // Clones this info and posts the clone to the main client, where
    // applyToUI() runs while the bridge still has its client.
    void postCloneToUI(Resolver& resolver);

private:
    const uint32_t m_type;
    const uint32_t m_serial;
    uint32_t m_flags = 0;

    static std::atomic<uint32_t> s_serial;
    static std::atomic<uint32_t> s_live;
};

} // namespace DVL::UI
