/*
 * Writes and reads conference-invite entries through one shared key table, so both directions
 * agree on which key fills which member.
 */
#include "ZWT/ConfInviteInfo.h"

#include "Log/Log.h"
#include "ZWT/RecordFields.h"

namespace ZWT {

namespace {

const detail::Field<ConfInviteInfo> kFields[] = {
    {3, &ConfInviteInfo::text3},   {14, &ConfInviteInfo::text14},      {2, &ConfInviteInfo::text2},
    {15, &ConfInviteInfo::text15}, {106, &ConfInviteInfo::text106},    {38, &ConfInviteInfo::confChatId},
    {44, &ConfInviteInfo::value44},
};

constexpr uint32_t kPassedKey = 39;

} // namespace

void ConfInviteInfo::write(PKT::KVPacket& packet) const
{
    detail::writeFields(*this, kFields, packet);
}

void ConfInviteInfo::read(const PKT::KVPacket& packet)
{
    for (KVReader r = packet.entries(); r.valid(); r.next()) {
        if (detail::readField(*this, kFields, r))
            continue;
        // key() drops the type byte, so a group marker numbered 39 would match too; the marker
        // test sends it to the log instead.
        if (!r.isGroupMarker() && r.key() == kPassedKey)
            continue;
        LOG(Log::PNC, "Ignore KV Entry 0x%08X in ConfInvite", r.keyWord());
    }
}

} // namespace ZWT
