/*
 * Merges the service's answers into one number entry and reports whether anything changed. Both
 * update paths share updateCommon for the identity fields, then store their own prices and time,
 * and mirror them to the other kind when no account stands behind the number.
 */
#include "DVL/UI/Calls/NLCEntry.h"

#include "Log/Log.h"
#include "Utils/AssignIfChanged.h"

namespace DVL::UI {

std::atomic<uint64_t> NLCEntry::s_serial{0};
std::atomic<uint32_t> NLCEntry::s_live{0};

NLCEntry::NLCEntry() : serial(++s_serial) { ++s_live; }

NLCEntry::~NLCEntry() { --s_live; }

using Utils::assignIfChanged;

bool NLCEntry::updateCommon(const NLAnswer& answer)
{
    bool changed = assignIfChanged(userId, answer.userId);
    changed |= assignIfChanged(number, answer.number);
    changed |= assignIfChanged(country, answer.country);
    changed |= assignIfChanged(name, answer.name);
    return changed;
}

bool NLCEntry::update(const NLAnswer& answer, int64_t now)
{
    bool changed = updateCommon(answer);
    changed |= assignIfChanged(callPrice, answer.callPrice);
    changed |= assignIfChanged(msgPrice, answer.msgPrice);
    // Tested before the time is overwritten, so a first answer that equals the defaults (price -1)
    // still counts as a change.
    changed |= infoTime == 0;
    infoTime = now;
    // Has to follow updateCommon, because hasAccount judges the user id just stored.
    if (!hasAccount()) {
        pstnInfoTime = now;
        pstnCallPrice = callPrice;
        pstnMsgPrice = msgPrice;
    }
    return changed;
}

bool NLCEntry::updatePSTN(const NLAnswer& answer, int64_t now)
{
    bool changed = updateCommon(answer);
    changed |= assignIfChanged(pstnCallPrice, answer.callPrice);
    changed |= assignIfChanged(pstnMsgPrice, answer.msgPrice);
    changed |= pstnInfoTime == 0;
    pstnInfoTime = now;
    if (!hasAccount()) {
        infoTime = now;
        callPrice = pstnCallPrice;
        msgPrice = pstnMsgPrice;
    }
    return changed;
}

} // namespace DVL::UI
