/*
 * Reads one guest record from a cursor shared with the caller, leaving the cursor at the start of
 * the next record.
 */
#include "DVL/GuestInfo.h"

#include "Log/Log.h"

namespace DVL {

void GuestInfo::parse(ZWT::KVReader& cursor)
{
    // Fields whose keys are absent keep their old values, so each record needs a fresh object.
    for (; cursor.valid(); cursor.next()) {
        if (cursor.isGroupMarker()) {
            // Without this step each further call would stop at the same marker and a list of
            // records would never advance.
            cursor.next();
            return;
        }
        switch (cursor.key()) {
        case 4:
            uid = cursor.getU64();
            break;
        case 26:
        case 31:
        case 33:
            cursor.getString(name);
            break;
        case 3:
        case 32:
        case 34:
            cursor.getString(secondName);
            break;
        case 65:
            value65 = cursor.getU64();
            break;
        case 66:
            value66 = cursor.getU64();
            break;
        case 5:
        case 11:
            break;
        default:
            LOG(Log::PNC, "DVL:: Skip KV attribute %08X in guest info", cursor.keyWord());
            break;
        }
    }
}

} // namespace DVL
