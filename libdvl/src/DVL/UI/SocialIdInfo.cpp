/*
 * Fills a social id record by dispatching on each entry's key; nothing is cleared first, so a
 * field whose key is absent keeps its earlier value.
 */
#include "DVL/UI/SocialIdInfo.h"

#include "DVL/UI/PersonaProfileInfo.h"
#include "Log/Log.h"
#include "ZWT/KVReader.h"

namespace DVL::UI {

void SocialIdInfo::read(ZWT::KVReader& reader)
{
    readKVGroup(reader, [this](ZWT::KVReader& entry) {
        switch (entry.key()) {
        case 1: entry.getString(id); break;
        case 108: entry.getString(text1); break;
        case 109: entry.getString(text2); break;
        case 102: value = entry.getU32(); break;
        default: LOG(Log::PNC, "skip entry 0x%08X in social id info", entry.keyWord()); break;
        }
    });
}

} // namespace DVL::UI
