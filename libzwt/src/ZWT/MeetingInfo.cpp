/*
 * Maps meeting entries to members through one table used for both writing and reading. A whole
 * packet is read to its end, while a nested record stops at a group marker, begin or end, and
 * hands the shared cursor back to the caller.
 */
#include "ZWT/MeetingInfo.h"

#include "Log/Log.h"
#include "ZWT/RecordFields.h"

namespace ZWT {

namespace {

const detail::Field<MeetingInfo> kFields[] = {
    {14, &MeetingInfo::subject},   {146, &MeetingInfo::text146},  {147, &MeetingInfo::value147},
    {157, &MeetingInfo::value157}, {156, &MeetingInfo::value156}, {155, &MeetingInfo::value155},
    {83, &MeetingInfo::value83},   {141, &MeetingInfo::text141},  {85, &MeetingInfo::text85},
    {13, &MeetingInfo::value13},   {149, &MeetingInfo::value149}, {111, &MeetingInfo::value111},
    {190, &MeetingInfo::text190},
};

} // namespace

void MeetingInfo::write(PKT::KVPacket& packet) const
{
    detail::writeFields(*this, kFields, packet);
}

void MeetingInfo::read(KVReader& cursor, bool nested)
{
    for (; cursor.valid(); cursor.next()) {
        if (nested && cursor.isGroupMarker()) {
            // Returning skips the loop's own next(), so the marker is passed here and the caller
            // resumes at the entry after it.
            cursor.next();
            return;
        }
        if (!detail::readField(*this, kFields, cursor))
            LOG(Log::PNC, "Ignore entry 0x%08X in meeting info", cursor.keyWord());
    }
}

void MeetingInfo::readPacket(const PKT::KVPacket& packet)
{
    KVReader r = packet.entries();
    read(r, false);
}

} // namespace ZWT
