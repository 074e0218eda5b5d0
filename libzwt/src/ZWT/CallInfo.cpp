/*
 * Maps the call records to and from keyed packet entries through one table per record, each row
 * pairing a key with a member. Writing hands the table to writeFields; reading walks the packet's
 * entries and lets readField find the row for each key. To add a field, add the member and its
 * row; the write and read methods stay as they are.
 */
#include "ZWT/CallInfo.h"

#include "Log/Log.h"
#include "ZWT/RecordFields.h"

namespace ZWT {

namespace {

using detail::Field;

// Row order is the order on the wire, and it differs from numeric key order. The type of the
// member pointer tells the shared helpers how to handle the value, so a row must name a member
// whose type fits its key.
const Field<PhoneCallInfo> kPhoneCall[] = {
    {132, &PhoneCallInfo::value132}, {48, &PhoneCallInfo::value48},   {139, &PhoneCallInfo::value139},
    {145, &PhoneCallInfo::value145}, {199, &PhoneCallInfo::value199}, {177, &PhoneCallInfo::value177},
    {171, &PhoneCallInfo::value171}, {120, &PhoneCallInfo::text120},  {133, &PhoneCallInfo::value133},
    {134, &PhoneCallInfo::text134},  {135, &PhoneCallInfo::text135},  {22, &PhoneCallInfo::chatId},
    {168, &PhoneCallInfo::text168},  {136, &PhoneCallInfo::text136},  {137, &PhoneCallInfo::text137},
    {131, &PhoneCallInfo::text131},  {140, &PhoneCallInfo::text140},  {138, &PhoneCallInfo::text138},
};

const Field<PhoneCallMemberInfo> kMember[] = {
    {132, &PhoneCallMemberInfo::value132}, {145, &PhoneCallMemberInfo::value145},
    {199, &PhoneCallMemberInfo::value199}, {177, &PhoneCallMemberInfo::value177},
    {136, &PhoneCallMemberInfo::text136},  {137, &PhoneCallMemberInfo::text137},
    {131, &PhoneCallMemberInfo::text131},  {140, &PhoneCallMemberInfo::text140},
};

const Field<StartCallInfo> kStart[] = {
    {121, &StartCallInfo::value121}, {40, &StartCallInfo::text40},   {120, &StartCallInfo::text120},
    {134, &StartCallInfo::text134},  {131, &StartCallInfo::text131}, {168, &StartCallInfo::text168},
};

// A key has its meaning within one table: 71 fills targetNumber here and number in a member call.
const Field<TransferCallInfo> kTransfer[] = {
    {37, &TransferCallInfo::targetUid},
    {71, &TransferCallInfo::targetNumber},
};

const Field<MemberCallInfo> kMemberCall[] = {
    {65, &MemberCallInfo::memberUid}, {71, &MemberCallInfo::number},   {3, &MemberCallInfo::name},
    {121, &MemberCallInfo::value121}, {45, &MemberCallInfo::text45},
};

} // namespace

void PhoneCallInfo::write(PKT::KVPacket& packet) const
{
    detail::writeFields(*this, kPhoneCall, packet);
}

void PhoneCallInfo::read(const PKT::KVPacket& packet)
{
    // Nothing is reset before the loop, so a member whose key is absent keeps its earlier value;
    // read into a fresh record to avoid mixing two calls. An unknown key is logged and skipped,
    // and the entries after it are still read.
    for (KVReader r = packet.entries(); r.valid(); r.next())
        if (!detail::readField(*this, kPhoneCall, r))
            LOG(Log::PNC, "DVL::UI unsuported key %08X in phone call info", r.keyWord());
}

void PhoneCallMemberInfo::write(PKT::KVPacket& packet) const
{
    detail::writeFields(*this, kMember, packet);
}

void PhoneCallMemberInfo::read(const PKT::KVPacket& packet)
{
    for (KVReader r = packet.entries(); r.valid(); r.next())
        if (!detail::readField(*this, kMember, r))
            LOG(Log::PNC, "DVL::UI unsuported key %08X in phone call info", r.keyWord());
}

void StartCallInfo::write(PKT::KVPacket& packet) const
{
    detail::writeFields(*this, kStart, packet);
}

void StartCallInfo::read(const PKT::KVPacket& packet)
{
    // Entries may come in any order, since each one is looked up by its key and not by its
    // position.
    for (KVReader r = packet.entries(); r.valid(); r.next())
        if (!detail::readField(*this, kStart, r))
            LOG(Log::PNC, "DVL::UI unsuported key %08X in start call info", r.keyWord());
}

void TransferCallInfo::write(PKT::KVPacket& packet) const
{
    detail::writeFields(*this, kTransfer, packet);
}

void TransferCallInfo::read(const PKT::KVPacket& packet)
{
    for (KVReader r = packet.entries(); r.valid(); r.next())
        if (!detail::readField(*this, kTransfer, r))
            LOG(Log::PNC, "DVL::UI unsuported key %08X in transfer call info", r.keyWord());
}

void MemberCallInfo::write(PKT::KVPacket& packet) const
{
    detail::writeFields(*this, kMemberCall, packet);
}

void MemberCallInfo::read(const PKT::KVPacket& packet)
{
    for (KVReader r = packet.entries(); r.valid(); r.next())
        if (!detail::readField(*this, kMemberCall, r))
            LOG(Log::PNC, "DVL::UI unsuported key %08X in member call info", r.keyWord());
}

} // namespace ZWT
