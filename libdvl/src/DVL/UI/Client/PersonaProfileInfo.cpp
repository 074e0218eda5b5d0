/*
 * Decodes a profile answer from a key/value reader into a record and merges such a record into a
 * stored one. PersonaProfileInfo::read walks the top-level entries, passing list groups to the
 * element readers and single values to readValue. The element readers share readKVGroup, which
 * owns all movement of the reader inside a group, so their callbacks only look at the current
 * entry. update then moves the differences into the stored record and tells whether there were
 * any.
 */
#include "DVL/UI/Client/PersonaProfileInfo.h"

#include "Log/Log.h"
#include "ZWT/KVReader.h"

#include <utility>

namespace DVL::UI {

void readKVGroup(ZWT::KVReader& reader, const std::function<void(ZWT::KVReader&)>& readEntry)
{
    // The callback must leave the reader on its entry, because skip() below does the advancing; a
    // callback that moved on would lose the following entry.
    reader.next(); // into the group
    while (reader.valid() && !reader.isGroupEnd()) {
        readEntry(reader);
        reader.skip();
    }
    // Input that ends before the end marker leaves the reader invalid, and there is nothing to
    // step over.
    if (reader.valid())
        reader.next(); // past the end marker
}

void PersonaShareInfo::read(ZWT::KVReader& reader)
{
    readKVGroup(reader, [this](ZWT::KVReader& entry) {
        if (entry.key() == 65)
            userId = entry.getU64();
        else if (entry.key() == 49)
            value = entry.getU32();
        else
            LOG(Log::PNC, "DVL::UI skip entry 0x%08x in persona profile share info", entry.keyWord());
    });
}

void PersonaNumberInfo::read(ZWT::KVReader& reader)
{
    readKVGroup(reader, [this](ZWT::KVReader& entry) {
        switch (entry.key()) {
        case 173: id = entry.getU64(); break;
        case 92: entry.getString(number); break;
        case 97: entry.getString(text2); break;
        case 101: entry.getString(text3); break;
        case 102: value1 = entry.getU32(); break;
        case 94: value2 = entry.getU32(); break;
        default: LOG(Log::PNC, "DVL::UI skip entry 0x%08x in persona profile number info", entry.keyWord()); break;
        }
    });
}

namespace {

// The text field of a key, or null.
std::string* textField(PersonaProfileInfo& info, uint32_t key)
{
    // The position in kTextKeys is the index in texts: key 197 stands at position 4, so it fills
    // texts[4], which is kRingtone. The two arrays must keep the same order and length.
    for (size_t i = 0; i < PersonaProfileInfo::kTextKeys.size(); ++i)
        if (PersonaProfileInfo::kTextKeys[i] == key)
            return &info.texts[i];
    return nullptr;
}

} // namespace

uint64_t PersonaProfileInfo::read(ZWT::KVReader& reader)
{
    uint64_t account = 0;
    while (reader.valid()) {
        // A known group has been read past its end marker, so skipping here would drop the next
        // entry. An unknown group falls through to readValue, which logs it, and is then skipped.
        if (reader.isGroupBegin() && readGroup(reader))
            continue;
        readValue(reader, account);
        reader.skip();
    }
    return account;
}

bool PersonaProfileInfo::readGroup(ZWT::KVReader& reader)
{
    switch (reader.key()) {
    // Each group appends one element, so reading into a record already filled would add to its
    // lists rather than replace them.
    case 71: numbers.emplace_back().read(reader); return true;
    case 107: socialIds.emplace_back().read(reader); return true;
    case 221: shareInfo.emplace_back().read(reader); return true;
    default: return false;
    }
}

void PersonaProfileInfo::readValue(ZWT::KVReader& reader, uint64_t& account)
{
    // Group markers are kept away from the value keys, so a group with key 65, say, is logged and
    // not taken for the account id.
    if (std::string* text = reader.isGroupMarker() ? nullptr : textField(*this, reader.key())) {
        reader.getString(*text);
        return;
    }
    switch (reader.isGroupMarker() ? 0 : reader.key()) {
    case 173: value1 = reader.getU64(); break;
    case 83: value2 = reader.getU64(); break;
    case 176: value128 = reader.getUINT128(); break;
    case 162: value162 = reader.getU32(); break;
    case 175: value175 = reader.getU32(); break;
    case 56: value56 = reader.getU32(); break;
    case 65: account = reader.getU64(); break;
    case 182:
        // Digits left by an earlier entry with this key are dropped first.
        defaultNumber.clear();
        reader.getStringRef().normalizePhone(defaultNumber, false);
        break;
    default: LOG(Log::PNC, "DVL::UI skip entry 0x%08x in persona profile response", reader.keyWord()); break;
    }
}

bool PersonaProfileInfo::update(PersonaProfileInfo& incoming)
{
    bool changed = false;
    // Swapping spares copying strings and lists. An entry absent from the answer arrives as its
    // default value and replaces the stored one, so incoming has to be a complete profile.
    // defaultIndex is left out on purpose of the comparison: it does not come from the answer.
    auto take = [&changed](auto& mine, auto& theirs) {
        if (!(mine == theirs)) {
            std::swap(mine, theirs);
            changed = true;
        }
    };
    take(value1, incoming.value1);
    take(value2, incoming.value2);
    for (size_t i = 0; i < kTextKeys.size(); ++i)
        take(texts[i], incoming.texts[i]);
    take(value128, incoming.value128);
    take(value162, incoming.value162);
    take(value175, incoming.value175);
    take(value56, incoming.value56);
    take(numbers, incoming.numbers);
    take(defaultNumber, incoming.defaultNumber);
    take(socialIds, incoming.socialIds);
    take(shareInfo, incoming.shareInfo);
    return changed;
}

} // namespace DVL::UI
