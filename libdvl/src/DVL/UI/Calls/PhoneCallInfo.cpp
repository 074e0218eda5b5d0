/*
 * Converts decoded service records into the descriptions that calls and members keep. The
 * constructors copy the texts out of the record, so a description does not depend on the packet it
 * came from. A full record builds a PhoneCallInfo, a later move replaces part of it through
 * applyMove, and operator== tells whether two descriptions differ.
 */
#include "DVL/UI/Calls/PhoneCallInfo.h"

#include "ZWT/CallInfo.h"

namespace DVL::UI {

namespace {

std::string textOf(const Utils::EString& view) { return std::string(view.data(), static_cast<size_t>(view.length())); }

Utils::SharedString sharedOf(const Utils::EString& view)
{
    Utils::SharedString out;
    out.assign(view.data(), view.length());
    return out;
}

} // namespace

// value48 packs four fields: direction in bits 0 to 3, intent in bits 4 to 7, callMode in bits 8
// to 11 and extraBit in bit 16. For example, 0x10231 gives direction 1, intent 3, callMode 2 and
// extraBit true. A value145 of 1 is stored as 0.
PhoneCallInfo::PhoneCallInfo(uint64_t id, uint64_t account, const ZWT::PhoneCallInfo& record)
    : callId(id), bridge(record.value132), value139(record.value139),
      value145(record.value145 == 1 ? 0 : record.value145), value199(record.value199), LocalUID(account),
      LocalNumber(textOf(record.text120)), RemoteUID(record.value133), RemoteNumber(textOf(record.text134)),
      RemoteName(textOf(record.text135)), PrivateChatID(record.chatId), device(textOf(record.text168)),
      sbc(textOf(record.text136)), did(textOf(record.text137)), ac(textOf(record.text131)),
      text140(textOf(record.text140)), key(textOf(record.text138)), meetingFlags(record.value177),
      callMode(static_cast<uint32_t>(record.value48 >> 8) & 0xF), direction(static_cast<uint32_t>(record.value48) & 0xF),
      intent(static_cast<uint32_t>(record.value48 >> 4) & 0xF), extraBit((record.value48 & 0x10000) != 0)
{
}

// Replaces only what a move carries; numbers, direction, intent and key stay. An empty text in the
// move clears the old one. The move's callId is not compared here, so the caller must pick the
// matching call.
void PhoneCallInfo::applyMove(const PhoneCallMoveInfo& move)
{
    bridge = move.bridge;
    value145 = move.value145;
    value199 = move.value199;
    meetingFlags = move.meetingFlags;
    sbc = move.sbc;
    did = move.did;
    ac = move.ac;
    text140 = move.text140;
    callMode = move.callMode;
}

bool PhoneCallInfo::operator==(const PhoneCallInfo& o) const noexcept
{
    return callId == o.callId && bridge == o.bridge && value139 == o.value139 && value145 == o.value145 &&
           value199 == o.value199 && meetingFlags == o.meetingFlags && RemoteUID == o.RemoteUID &&
           callMode == o.callMode && direction == o.direction && intent == o.intent && LocalNumber == o.LocalNumber &&
           RemoteNumber == o.RemoteNumber && RemoteName == o.RemoteName && PrivateChatID == o.PrivateChatID &&
           device == o.device && sbc == o.sbc && did == o.did && ac == o.ac && text140 == o.text140 && key == o.key;
}

// The mode is a separate argument because it is not taken from the member record.
PhoneCallMoveInfo::PhoneCallMoveInfo(uint64_t id, const ZWT::PhoneCallMemberInfo& record, uint32_t mode)
    : callId(id), bridge(record.value132), value145(record.value145), value199(record.value199),
      sbc(textOf(record.text136)), did(textOf(record.text137)), ac(textOf(record.text131)),
      text140(textOf(record.text140)), callMode(mode), meetingFlags(record.value177)
{
}

PCMemberInfo::PCMemberInfo(uint64_t id, const ZWT::MemberCallInfo& record)
    : memberId(id), userId(record.memberUid), number(sharedOf(record.number)), name(sharedOf(record.name)),
      intent(record.value121)
{
}

PCMember::PCMember(PCMemberInfo* info, uint32_t memberStatus) : status(memberStatus)
{
    m_info = info;
}

} // namespace DVL::UI
