#pragma once
// The records of a phone call as the service describes it:
// - PhoneCallInfo: the description of one call (call-info packets, an
//   outgoing call, a call carried by a chat);
// - PhoneCallMoveInfo: what a call-moved packet carries;
// - PCMemberInfo and PCMember: a member of a call;
// - OutCallRequest: what the application gives to place a call or to add a
//   member to one.
//
// Key 48 of a call-info record is one packed value: bits 0-3 the direction
// (1 incoming, 2 outgoing), 4-7 the intent (2 a meeting), 8-11 the call
// mode, 12-15 the call's status, bit 16 the extra bit.
//
// Thread: made on the network thread (or the UI thread), handed over whole
// in a closure; afterwards only the UI thread touches them. Ownership:
// reference counted; the call holds its description and members.

#include "RefObj.h"
#include "Utils/SharedString.h"
#include "ZWT/ChatID.h"

#include <cstdint>
#include <string>

namespace ZWT {
struct PhoneCallInfo;
struct PhoneCallMemberInfo;
struct MemberCallInfo;
} // namespace ZWT

namespace DVL::UI {

class PhoneCallMoveInfo;

class PhoneCallInfo : public RefObj
{
public:
    // Directions (key 48, bits 0-3).
    static constexpr uint32_t INCOMING = 1;
    static constexpr uint32_t OUTGOING = 2;
    // The meeting intent (bits 4-7).
    static constexpr uint32_t MEETING_INTENT = 2;

    PhoneCallInfo() = default;
    // From a decoded call-info record; account is the channel's account.
    PhoneCallInfo(uint64_t callId, uint64_t account, const ZWT::PhoneCallInfo& record);

    // The status carried in bits 12-15 of key 48.
    static uint32_t statusOf(uint64_t value48) noexcept { return static_cast<uint32_t>(value48 >> 12) & 0xF; }

    // Takes the bridge, media endpoint, meeting flags and call mode of a move.
    void applyMove(const PhoneCallMoveInfo& move);

    // Every field but LocalUID and extraBit.
    bool operator==(const PhoneCallInfo& other) const noexcept;
    bool operator!=(const PhoneCallInfo& other) const noexcept { return !(*this == other); }

    uint64_t callId = 0;
    uint64_t bridge = 0;
    uint64_t value139 = 0;
    uint64_t value145 = 0;
    uint64_t value199 = 0;
    uint64_t LocalUID = 0;
    std::string LocalNumber;
    uint64_t RemoteUID = 0;
    std::string RemoteNumber;
    std::string RemoteName;
    ZWT::ChatID PrivateChatID;
    std::string device;
    std::string sbc;
    std::string did;
    std::string ac;
    std::string text140;
    std::string key;
    uint32_t meetingFlags = 0;
    uint32_t callMode = 0;
    uint32_t direction = 0;
    uint32_t intent = 0;
    bool extraBit = false;
};

class PhoneCallMoveInfo : public RefObj
{
public:
    PhoneCallMoveInfo() = default;
    PhoneCallMoveInfo(uint64_t callId, const ZWT::PhoneCallMemberInfo& record, uint32_t callMode);

    uint64_t callId = 0;
    uint64_t bridge = 0;
    uint64_t value145 = 0;
    uint64_t value199 = 0;
    std::string sbc;
    std::string did;
    std::string ac;
    std::string text140;
    uint32_t callMode = 0;
    uint32_t meetingFlags = 0;
};

class PCMemberInfo : public RefObj
{
public:
    PCMemberInfo() = default;
    // Empty texts of the record stay null.
    PCMemberInfo(uint64_t memberId, const ZWT::MemberCallInfo& record);

    // The same user id, number and name.
    bool sameParty(const PCMemberInfo& other) const noexcept
    {
        return userId == other.userId && number == other.number && name == other.name;
    }

    uint64_t memberId = 0;
    uint64_t userId = 0;
    Utils::SharedString number;
    Utils::SharedString name;
    uint32_t intent = 0;
};

class PCMember : public RefObj
{
public:
    PCMember(PCMemberInfo* info, uint32_t status);

    PCMemberInfo& info() const noexcept { return *m_info; }
    // Holds the new information in place of the old.
    void setInfo(PCMemberInfo* info) { m_info = info; }

    // As the service last reported it for this member.
    uint32_t status = 0;
    // Set for every member when the client loses its connection; cleared
    // by every member-info report.
    bool stale = false;

private:
    RefObj::Ptr<PCMemberInfo> m_info;
};

struct OutCallRequest
{
    uint64_t persona = 0;
    std::string LocalNumber;
    uint64_t RemoteUID = 0;
    std::string RemoteNumber;
    std::string RemoteName;
    uint32_t intent = 0;
    bool pstn = false;
};

} // namespace DVL::UI
