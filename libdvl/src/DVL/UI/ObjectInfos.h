#pragma once
// Cached information objects of users and chats on the network side, as
// the core listener and the bridge use them. Stand-ins until the resolver's
// subsystem fills them: they keep their flags and report no change.
//
// Thread: network thread. Ownership: reference counted, cached by their
// resolver.

#include "DVL/RosterContactInfo.h"
#include "DVL/UserChatID.h"
#include "RefObj.h"

#include <cstdint>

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

private:
    uint32_t m_flags = 0;
};

class AUserInfo : public AObjectInfo
{
public:
    explicit AUserInfo(uint64_t uid) : m_uid(uid) {}
    uint64_t uid() const noexcept { return m_uid; }
    bool removeGroup(uint64_t groupId) { return false; }

private:
    const uint64_t m_uid;
};

class ANetUserInfo : public AUserInfo
{
public:
    using AUserInfo::AUserInfo;
    bool setDeviceStatus(uint32_t location, ContactStatus& status) { return false; }
    bool removeDeviceStatus(uint32_t location) { return false; }
    bool syncFromRoster(RosterContactInfo& entry, bool own, uint8_t added) { return false; }
    // Waiting for the user infos: a roster sync starts; clears the
    // sync-running flag and empties the collected groups.
    void startRosterSync() {}
};

class AChatInfo : public AObjectInfo
{
public:
    explicit AChatInfo(const UserChatID& chat) : m_chat(chat) {}
    const UserChatID& chat() const noexcept { return m_chat; }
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

private:
    const UserChatID m_chat;
    bool m_removing = false;
    bool m_dropped = false;
    bool m_closed = false;
};

// The client model's roster entry record.
class UIRosterContactInfo : public RosterContactInfo
{
};

} // namespace DVL::UI
