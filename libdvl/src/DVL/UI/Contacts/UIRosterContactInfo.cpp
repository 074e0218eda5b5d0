/*
 * Reads one roster contact from a key-value stream into a profile, then settles what depends on
 * several entries: the name, the phone flags and the sort key. These wait until the loop ends
 * because entries may come in any order.
 */
#include "DVL/UI/Contacts/UIRosterContactInfo.h"

#include "Log/Log.h"

#include <string>

namespace DVL::UI {

void UIRosterContactInfo::parse(ZWT::KVReader& cursor, bool nested)
{
    std::string firstName, lastName, profileJSON;
    bool haveUid = false;
    while (cursor.valid()) {
        // A nested record consumes its own end marker; otherwise the marker is left for the
        // caller.
        if (cursor.isGroupEnd()) {
            if (nested)
                cursor.next();
            break;
        }
        switch (cursor.isGroupMarker() ? 0 : cursor.key()) {
        case 4: uid = profile.userId = cursor.getU64(); haveUid = true; break;
        case 65:
            // Key 65 is only a fallback: key 4 wins whichever comes first.
            if (!haveUid) {
                uid = profile.userId = cursor.getU64();
                haveUid = true;
            }
            break;
        case 3: cursor.getString(profile.name); break;
        case 8: cursor.getString(firstName); break;
        case 9: cursor.getString(lastName); break;
        case 67: cursor.getString(profileJSON); break;
        case 117: profile.value117 = cursor.getU64(); break;
        case 176: {
            const ZWT::ChatID words = cursor.getUINT128();
            profile.value176[0] = words.first();
            profile.value176[1] = words.second();
            break;
        }
        case 5: case 10: case 22: case 83: case 110: break;
        default: LOG(Log::PNC, "DVL:: skip entry 0x%08x in contact info", cursor.keyWord());
        }
        cursor.skip();
    }
    if (profile.name.empty())
        profile.setName(firstName, lastName);
    else if (!firstName.empty() || !lastName.empty())
        LOG(Log::PNC, "DVL:: Name, First Name and Last Name defined in roster contact %lu", uid);
    if (!profileJSON.empty()) {
        profile.parseProfileJSON(profileJSON);
        // Phones are flagged unless the id is 0 or its top byte is 1: id 5 gives 0 and is flagged,
        // 0x0100000000000005 gives 1 and is not.
        if (uid != 0 && (uid >> 56) != 1)
            for (PhoneNumberInfo& number : profile.phones)
                number.flags |= 0x1;
    }
    profile.flags |= 0x4;
    profile.updateSortKey();
}

} // namespace DVL::UI
