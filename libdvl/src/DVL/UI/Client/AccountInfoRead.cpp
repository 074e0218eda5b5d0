// The reader of the account-information answer: plain key-value parsing with
// no client around it, so fuzzing links it alone.
#include "DVL/UI/Client/AccountInfo.h"
#include "Log/Log.h"
#include "ZWT/KVReader.h"

namespace DVL::UI {

namespace {

// Key of the group entries that each hold one connected service; the group can occur more than
// once.
constexpr uint32_t kServiceKey = 215;

void readText(ZWT::KVReader& reader, Utils::SharedString& out)
{
    const Utils::EString text = reader.getString();
    out.assign(text.data(), text.length());
}

AccountInfo::Service readService(ZWT::KVReader& reader)
{
    AccountInfo::Service service;
    // Stops at the group's end or when the data runs out, so a group that is cut short still gives
    // the fields read so far. If a key repeats, the last one wins.
    while (reader.valid() && !reader.isGroupEnd()) {
        if (reader.key() == 26)
            readText(reader, service.name);
        else if (reader.key() == 1)
            readText(reader, service.value);
        else
            LOG(Log::PNC, "DVL::UI skip entry 0x%08x in account service info", reader.keyWord());
        reader.skip();
    }
    if (reader.valid())
        reader.next(); // the group's end
    return service;
}

} // namespace

AccountInfo::Info AccountInfo::Info::read(ZWT::KVReader& reader)
{
    Info info;
    while (reader.valid()) {
        // A group is switched on as 0, so that its key is not taken for a plain field: a group
        // with key 56 goes to the default branch and is skipped, not read as a number.
        switch (reader.isGroupBegin() ? 0 : reader.key()) {
        case 56: info.value56 = reader.getU32(); break;
        case 92: readText(reader, info.text92); break;
        case 97: readText(reader, info.text97); break;
        case 102: readText(reader, info.text102); break;
        case 175: readText(reader, info.text175); break;
        case 220: readText(reader, info.text220); break;
        default:
            if (reader.isGroupBegin() && reader.key() == kServiceKey) {
                reader.next();
                info.services.push_back(readService(reader));
                // readService() has already moved past the group's end; the skip() after the
                // switch would lose the entry that follows.
                continue;
            }
            LOG(Log::PNC, "DVL::UI skip entry 0x%08x in account info", reader.keyWord());
        }
        reader.skip();
    }
    return info;
}

} // namespace DVL::UI
