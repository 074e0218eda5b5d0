/*
 * Builds completion records from a request's reply. fromOk sets the success status and lets readOk
 * collect the entries, while fromError copies the error record and uses the packet's final flag to
 * choose between FAILED and MORE_ERRORS.
 */
#include "DVL/ProgressStatus.h"

#include "Log/Log.h"
#include "ZWT/PKT/SessionPackets.h"

#include <cstring>

namespace DVL {

ProgressStatus ProgressStatus::fromOk(const ZWT::PKT::Ok& packet, uint64_t owner)
{
    ProgressStatus status;
    status.status = SUCCESS;
    ZWT::KVReader r = packet.entries();
    status.readOk(r, owner);
    return status;
}

// Fields without an entry keep their earlier values, and where two keys share a field, such as 11
// and 13, the later entry wins.
void ProgressStatus::readOk(ZWT::KVReader& cursor, uint64_t ownerUid)
{
    for (; cursor.valid(); cursor.next()) {
        if (cursor.isGroupMarker())
            continue;
        switch (cursor.key()) {
        case 1:
            if (cursor.type() == ZWT::KV_U64)
                value = cursor.getU64();
            else if (cursor.type() == ZWT::KV_U32)
                value = (value & 0xFFFFFFFF00000000ull) | cursor.getU32();
            else
                LOG(Log::PNC, "DVL:: Unsuported Value type in OK packet (0x%08X)", cursor.keyWord());
            break;
        case 4:
            if (cursor.type() == ZWT::KV_U64) {
                const uint64_t id = cursor.getU64();
                // Replaces the first half only and leaves owner alone, since a plain 64-bit id
                // names no chat.
                objectId = ZWT::ChatID(id, objectId.second());
            } else if (cursor.type() == ZWT::KV_CHATID) {
                objectId = cursor.getChatID();
                owner = ownerUid;
            } else {
                LOG(Log::PNC, "DVL:: Unsuported Object ID type in OK packet (0x%08X)", cursor.keyWord());
            }
            break;
        case 11:
        case 13:
            time = cursor.getU64();
            break;
        case 15:
        case 106:
            cursor.getString(text);
            break;
        case 22:
            objectId = cursor.getChatID();
            owner = ownerUid;
            // Adding 1 leaves 0 free to mean that no chat was named; key 4 does not set this
            // field, even with a chat id.
            objectKind = static_cast<int32_t>(objectId.kind()) + 1;
            break;
        default:
            break;
        }
    }
}

ProgressStatus ProgressStatus::fromError(const ZWT::PKT::Error& packet)
{
    ZWT::PKT::Error::Record record;
    packet.read(record);
    ProgressStatus status;
    status.status = (packet.flags() & ZWT::PKT::FLAG_FINAL) ? FAILED : MORE_ERRORS;
    status.code = record.code | kServerCodeMark;
    status.text = record.message.toString();
    status.detail = record.detail.toString();
    return status;
}

} // namespace DVL
