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
#include <map>
#include <set>
#include <string>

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
};

// A guest of a chat. Stand-in until the infos come: it keeps the guest
// record and the flags.
class AGuestInfo : public AObjectInfo
{
public:
    AGuestInfo(const UserChatID& chat, uint64_t id) : m_chat(chat), m_id(id) {}
    const UserChatID& chat() const noexcept { return m_chat; }
    uint64_t id() const noexcept { return m_id; }
    const std::string& name() const noexcept { return m_name; }
    // Takes the guest record; true when something changed.
    bool update(const std::string& name, const std::string& secondName, uint64_t a, uint64_t b);
    // Unlocked for the UI; true when a UI copy is due.
    bool unlock();

private:
    const UserChatID m_chat;
    const uint64_t m_id;
    std::string m_name, m_secondName;
    uint64_t m_a = 0, m_b = 0;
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

    // Chat state of the chat event tasks. Stand-in until the chat info
    // comes: members, guests, title and last activity, without versions.
    static constexpr uint32_t ON_DEMAND = 0x1, HIDDEN = 0x2;
    static constexpr uint32_t CONFERENCE_TYPE = 4;
    uint32_t globalFlags() const noexcept { return m_globalFlags; }
    void setGlobalFlags(uint32_t flags) noexcept { m_globalFlags = flags; }
    uint32_t type() const noexcept { return m_type; }
    void setType(uint32_t type) noexcept { m_type = type; }
    bool isShown() const noexcept { return (m_globalFlags & (ON_DEMAND | HIDDEN)) == 0 && m_type != CONFERENCE_TYPE; }
    bool isOnDemand() const noexcept { return (m_globalFlags & ON_DEMAND) != 0; }
    uint64_t lastActivity() const noexcept { return m_lastActivity; }
    const std::set<uint64_t>& members() const noexcept { return m_members; }
    const std::string& title() const noexcept { return m_title; }
    // Last activity only moves forward.
    static void touch(AChatInfo& info, uint64_t time);
    static bool removeOnDemand(AChatInfo& info);
    bool addMember(uint64_t uid, uint64_t time, bool forced);
    bool delMember(uint64_t uid, uint64_t time);
    void updateMemberJoined(uint64_t uid, uint64_t joined);
    bool setTitle(const std::string& title, const std::string& appMeta, uint64_t time);
    AGuestInfo* findGuest(uint64_t id) const;
    void addGuest(AGuestInfo& guest);
    RefObj::Ptr<AGuestInfo> takeGuest(uint64_t id);

private:
    const UserChatID m_chat;
    uint32_t m_globalFlags = 0;
    uint32_t m_type = 0;
    uint64_t m_lastActivity = 0;
    uint64_t m_titleTime = 0;
    std::string m_title, m_appMeta;
    std::set<uint64_t> m_members;
    std::map<uint64_t, uint64_t> m_joined;
    std::map<uint64_t, RefObj::Ptr<AGuestInfo>> m_guests;
    bool m_removing = false;
    bool m_dropped = false;
    bool m_closed = false;
};

// The client model's roster entry record.
class UIRosterContactInfo : public RosterContactInfo
{
};

} // namespace DVL::UI
