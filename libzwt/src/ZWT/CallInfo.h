#pragma once
// The telephony records exchanged in PhoneCall (40) and CallMessage (39)
// packets: the phone call, a call member, starting, transferring and
// member calls. Each is a flat list of keyed fields; the writer emits them
// in the listed order (texts when not empty, numbers when not zero, the chat
// id when not zero) and the reader takes them from a whole packet, logging
// keys it does not know.
//
// Thread: the owner's. Ownership: texts are views.

#include "Utils/EString.h"
#include "ZWT/ChatID.h"

#include <cstdint>

namespace ZWT {

namespace PKT {
class KVPacket;
} // namespace PKT

struct PhoneCallInfo
{
    uint64_t value132 = 0;
    uint64_t value48 = 0;
    uint64_t value139 = 0;
    uint64_t value145 = 0;
    uint64_t value199 = 0;
    uint32_t value177 = 0;
    uint64_t value171 = 0;
    Utils::EString text120;
    uint64_t value133 = 0;
    Utils::EString text134;
    Utils::EString text135;
    ChatID chatId;           // key 22
    Utils::EString text168;
    Utils::EString text136;
    Utils::EString text137;
    Utils::EString text131;
    Utils::EString text140;
    Utils::EString text138;

    void write(PKT::KVPacket& packet) const;
    void read(const PKT::KVPacket& packet);
};

struct PhoneCallMemberInfo
{
    uint64_t value132 = 0;
    uint64_t value145 = 0;
    uint64_t value199 = 0;
    uint32_t value177 = 0;
    Utils::EString text136;
    Utils::EString text137;
    Utils::EString text131;
    Utils::EString text140;

    void write(PKT::KVPacket& packet) const;
    void read(const PKT::KVPacket& packet);
};

struct StartCallInfo
{
    uint32_t value121 = 0;
    Utils::EString text40;
    Utils::EString text120;
    Utils::EString text134;
    Utils::EString text131;
    Utils::EString text168;

    void write(PKT::KVPacket& packet) const;
    void read(const PKT::KVPacket& packet);
};

struct TransferCallInfo
{
    uint64_t targetUid = 0;       // key 37
    Utils::EString targetNumber;  // key 71

    void write(PKT::KVPacket& packet) const;
    void read(const PKT::KVPacket& packet);
};

struct MemberCallInfo
{
    uint64_t memberUid = 0;   // key 65
    Utils::EString number;    // key 71
    Utils::EString name;      // key 3
    uint32_t value121 = 0;
    Utils::EString text45;

    void write(PKT::KVPacket& packet) const;
    void read(const PKT::KVPacket& packet);
};

} // namespace ZWT
