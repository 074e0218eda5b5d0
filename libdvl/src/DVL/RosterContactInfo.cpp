/*
 * Walks one contact's entries, keeping the uid, until a group end or the cursor's end.
 */
#include "DVL/RosterContactInfo.h"

#include "Log/Log.h"

namespace DVL {

void RosterContactInfo::parse(ZWT::KVReader& cursor, bool nested)
{
    while (cursor.valid()) {
        if (cursor.isGroupEnd()) {
            if (nested)
                cursor.next();
            return;
        }
        // A group marker gets 0, which matches neither 4 nor 5, so it is logged and skipped.
        const uint32_t key = cursor.isGroupMarker() ? 0 : cursor.key();
        if (key == 4)
            uid = cursor.getU64();
        else if (key != 5)
            LOG(Log::PNC, "DVL:: skip entry 0x%08x in RosterContactInfo", cursor.keyWord());
        cursor.skip();
    }
}

} // namespace DVL
