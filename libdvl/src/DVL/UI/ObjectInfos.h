#pragma once
// Cached information objects of users and chats on the network side, as
// the core listener and the bridge use them. Stand-ins until the resolver's
// subsystem fills them: they keep their flags and report no change.
//
// Thread: network thread. Ownership: reference counted, cached by their
// resolver.

#include "DVL/RosterContactInfo.h"
#include "DVL/UI/ResolveList.h"
#include "DVL/UserChatID.h"
#include "RefObj.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace DVL {
class BaseChatImpl;
class ContactStatus;
struct ReadStatusRecord;
}

namespace DVL::UI {

class NetClient;
class Resolver;

class AObjectInfo : public RefObj
{
public:
    static constexpr uint32_t RESOLVED = 0x1, HAS_UI = 0x2, FORCE_UI2 = 0x4;

    uint32_t flags() const noexcept { return m_flags; }
    void setFlags(uint32_t flags) noexcept { m_flags = flags; }
    static void syncUI(AObjectInfo& info, Resolver& resolver);
    // What the resolver asks of every info.
    virtual bool needsResolve() const { return (m_flags & RESOLVED) == 0; }
    virtual void checkResolved(Resolver* resolver) {}
    // Releases the info to the UI; true when a copy is due.
    bool unlock() noexcept
    {
        m_flags |= HAS_UI;
        return (m_flags & FORCE_UI2) == 0;
    }
    void syncUI(Resolver* resolver) { syncUI(*this, *resolver); }

    // The second client's copy, when resolved and a second client exists.
    virtual void syncUI2(Resolver* resolver);

private:
    uint32_t m_flags = 0;
};

class AUserInfo : public AObjectInfo
{
public:
    explicit AUserInfo(uint64_t uid) : m_uid(uid) {}
    uint64_t uid() const noexcept { return m_uid; }
    bool removeGroup(uint64_t groupId) { return false; }
    // Waiting for the user info's own unit: its profile name, roster groups
    // and debug text.
    const std::string& displayName() const noexcept { return m_displayName; }
    const std::vector<uint64_t>& groups() const noexcept { return m_groups; }
    void dump(std::string& out) const;

private:
    const uint64_t m_uid;
    std::string m_displayName;
    std::vector<uint64_t> m_groups;
};

class ANetUserInfo : public AUserInfo
{
public:
    using AUserInfo::AUserInfo;
    ResolveLink<ANetUserInfo> resolveLink; // the resolver's unresolved users
    uint64_t sharedKey() const noexcept { return m_sharedKey; }
    void setSharedKey(uint64_t key) noexcept { m_sharedKey = key; }
    bool setDeviceStatus(uint32_t location, ContactStatus& status) { return false; }
    bool removeDeviceStatus(uint32_t location) { return false; }
    bool syncFromRoster(RosterContactInfo& entry, bool own, uint8_t added) { return false; }
    // Waiting for the user infos: a roster sync starts; clears the
    // sync-running flag and empties the collected groups.
    void startRosterSync() {}

private:
    uint64_t m_sharedKey = 0;
};

class AChatInfo;

// The guest of one chat. Waiting for the object infos' own unit; the least
// the resolver needs.
class AGuestInfo : public AObjectInfo
{
public:
    AGuestInfo(const UserChatID& chat, uint64_t guestId) : m_chat(chat), m_guestId(guestId) {}
    ~AGuestInfo() override;
    const UserChatID& chat() const noexcept { return m_chat; }
    uint64_t guestId() const noexcept { return m_guestId; }
    ResolveLink<AGuestInfo> resolveLink; // the resolver's unresolved guests
    Resolver* list = nullptr;            // the resolver whose list holds it

private:
    const UserChatID m_chat;
    const uint64_t m_guestId;
};

class AChatInfo : public AObjectInfo
{
public:
    // Chat flag bits (with the base's).
    static constexpr uint32_t LOADED = 0x100, REMOVED = 0x200, INSYNC = 0x400, RERESOLVE = 0x800;

    explicit AChatInfo(const UserChatID& chat) : m_chat(chat) {}
    const UserChatID& chat() const noexcept { return m_chat; }
    ResolveLink<AChatInfo> resolveLink; // the resolver's unresolved chats
    uint64_t version() const noexcept { return m_version; }
    // Waiting for the chat info's own unit: the guests of the chat, the
    // activity time and the reset of its service data.
    AGuestInfo* findGuest(uint64_t guestId) const;
    void addGuest(AGuestInfo* guest);
    void touch(uint64_t lastActivity, bool postToUI, NetClient* netClient) {}
    void invalidate() {}
    bool isBeingRemoved() const noexcept { return m_removing; }
    void setBeingRemoved(bool on) noexcept { m_removing = on; }

    bool syncWithDVLChat(BaseChatImpl& chat, Resolver& resolver) { return false; }
    void onMRS(const ReadStatusRecord& status, Resolver& resolver) {}
    void setUnreadMark(uint64_t time, Resolver& resolver) {}
    void setConfigValue(uint32_t value, uint32_t zero, Resolver& resolver) {}
    void setConfigMode(uint32_t value, Resolver& resolver) {}
    void setFlagsValue(uint32_t value, Resolver& resolver) {}
    void onRemoveConfirmed(NetClient& netClient);
    static void postHistoryUpdate(NetClient& netClient, const UserChatID& chat);
    void markDropped() noexcept { m_dropped = true; }
    void markClosed() noexcept { m_closed = true; }
    void markOnDemand() noexcept { m_onDemand = true; }
    bool isOnDemand() const noexcept { return m_onDemand; }
    // Whether the chat was on demand; the caller syncs its UI when it was.
    bool removeOnDemand();
    // The second client's copy without any condition.
    virtual void forceSyncUI2(Resolver* resolver);

private:
    const UserChatID m_chat;
    bool m_removing = false;
    bool m_dropped = false;
    bool m_closed = false;
    uint64_t m_version = 0;
    std::map<uint64_t, RefObj::Ptr<AGuestInfo>> m_guests;
    bool m_onDemand = false;
};

// The client model's roster entry record.
class UIRosterContactInfo : public RosterContactInfo
{
};

} // namespace DVL::UI
