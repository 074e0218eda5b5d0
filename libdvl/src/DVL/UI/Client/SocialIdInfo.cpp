/*
 * Fills a social id from the numbered entries of its key-value group and maps type words to the
 * numbers kept in type.
 */
#include "DVL/UI/Client/SocialIdInfo.h"

#include "DVL/UI/Client/PersonaProfileInfo.h"
#include "Log/Log.h"
#include "ZWT/KVReader.h"

namespace DVL::UI {

void SocialIdInfo::read(ZWT::KVReader& reader)
{
    readKVGroup(reader, [this](ZWT::KVReader& entry) {
        switch (entry.key()) {
        case 1: entry.getString(value); break;
        case 108: entry.getString(protocol); break;
        case 109: entry.getString(label); break;
        case 102: type = entry.getU32(); break;
        default: LOG(Log::PNC, "skip entry 0x%08X in social id info", entry.keyWord()); break;
        }
    });
}

uint32_t SocialIdInfo::typeFromText(const std::string& text)
{
    if (text == "mobile")
        return 1;
    if (text == "home")
        return 2;
    // The match is exact and case-sensitive: "Home" gives 0, as an empty text does.
    return text == "work" ? 3 : 0;
}

} // namespace DVL::UI
