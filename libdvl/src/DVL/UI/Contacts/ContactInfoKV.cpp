// ContactInfo: the key-value form of a record, its numbers and social ids.
#include "DVL/UI/Contacts/ContactInfo.h"

#include "Log/Log.h"
#include "ZWT/KVReader.h"
#include "ZWT/PKT/BasePacket.h"

#include <functional>

namespace DVL::UI {

namespace {

// Walks one record: steps into its group when the reader stands on a begin,
// hands every entry to readEntry (which answers whether it moved past the
// entry itself, as a nested record does), skips the rest, and stops at the
// group end or the end of the data; with leaveGroup past the group end.
void walkRecord(ZWT::KVReader& reader, bool leaveGroup, const std::function<bool(ZWT::KVReader&)>& readEntry)
{
    // A reader already inside the group, or on a packet's plain entries, starts reading where it
    // stands.
    if (reader.valid() && reader.isGroupBegin())
        reader.next();
    while (reader.valid() && !reader.isGroupEnd()) {
        // A callback that answers true must really have moved the reader: skipping again would
        // lose the next entry, and not moving at all would loop forever.
        if (!readEntry(reader))
            reader.skip();
    }
    // A reader still valid here stands on the group end, so one step leaves the group; at the end
    // of the data there is nothing to step over.
    if (leaveGroup && reader.valid())
        reader.next();
}

void readSocialId(SocialIdInfo& id, ZWT::KVReader& reader, bool leaveGroup)
{
    walkRecord(reader, leaveGroup, [&id](ZWT::KVReader& entry) {
        switch (entry.key()) {
        case 1: entry.getString(id.value); break;
        case 108: entry.getString(id.protocol); break;
        case 109: entry.getString(id.label); break;
        case 102: id.type = entry.getU32(); break;
        default: LOG(Log::PNC, "DVL::UI skip entry 0x%08X in social id info", entry.keyWord()); break;
        }
        return false;
    });
}

void writeSocialId(const SocialIdInfo& id, ZWT::PKT::KVPacket& packet)
{
    // The keys have to stay in step with readSocialId, and the caller opens and closes the group.
    packet.addU32(102, id.type);
    packet.addString(108, id.protocol);
    packet.addString(109, id.label);
    packet.addString(1, id.value);
}

} // namespace

// ---- a number

void PhoneNumberInfo::read(ZWT::KVReader& reader, bool leaveGroup)
{
    walkRecord(reader, leaveGroup, [this](ZWT::KVReader& entry) {
        switch (entry.key()) {
        case 91: entry.getString(number); break;
        case 92: entry.getString(e164); break;
        case 94: flags = entry.getU32(); break;
        case 97: {
            std::string text;
            entry.getString(text);
            // Goes through setCountry so that a text of any other length than two leaves the
            // country empty, which readKV relies on for ordering.
            setCountry(text);
            break;
        }
        case 98: entry.getString(global); break;
        case 99: entry.getString(local); break;
        case 101: entry.getString(name); break;
        case 102: type = entry.getU32(); break;
        default: LOG(Log::PNC, "DVL::UI skip entry 0x%08X in phone number info", entry.keyWord()); break;
        }
        return false;
    });
    // Done after the walk because entries may come in any order. A global form "+1 202-555-0100"
    // gives e164 "12025550100", which findPhone and matchNumber need since they look at e164 only.
    if (e164.empty() && !global.empty())
        e164 = digitsOnly(global);
}

void PhoneNumberInfo::write(ZWT::PKT::KVPacket& packet) const
{
    packet.addU32(94, flags);
    packet.addU32(102, type);
    // A number without a country goes out with the default one, so it reads back with a country it
    // did not have here.
    packet.addString(97, country.size() == 2 ? country : ContactInfo::defaultCountry());
    packet.addString(91, number);
    packet.addString(101, name);
    packet.addString(92, e164);
    packet.addString(98, global);
    packet.addString(99, local);
}

// ---- a record

void ContactInfo::readKV(ZWT::KVReader& reader, bool leaveGroup)
{
    // Held until the walk ends, so the order of the entries does not matter. The record is not
    // cleared first: fields without an entry keep their value, and numbers and social ids are
    // added to those present.
    std::string first, last, json;
    // Numbers with a country come first, in arrival order; the first one
    // without a country is at noCountry.
    size_t noCountry = SIZE_MAX;
    walkRecord(reader, leaveGroup, [&](ZWT::KVReader& entry) {
        switch (entry.key()) {
        case 8: entry.getString(first); break;
        case 9: entry.getString(last); break;
        case 13: value13 = entry.getU64(); break;
        case 22: chatId = entry.getChatID(); break;
        case 26: contactId = entry.getU64(); break;
        case 56: flags = entry.getU32(); break;
        case 65: userId = entry.getU64(); break;
        case 67: entry.getString(json); break;
        case 71: {
            if (!entry.isGroupBegin())
                break;
            PhoneNumberInfo& number = phones.emplace_back();
            number.read(entry, true);
            const size_t at = phones.size() - 1;
            if (number.country.empty()) {
                if (noCountry == SIZE_MAX)
                    noCountry = at;
            } else if (noCountry != SIZE_MAX) {
                // Example: countries US, none, none, GB. The second number sets noCountry to 1;
                // the fourth swaps with it, giving US, GB, none, none, and noCountry becomes 2.
                // Numbers without a country may change places among themselves.
                std::swap(phones[at], phones[noCountry]);
                ++noCountry;
            }
            return true;
        }
        case 76: value76 = entry.getU64(); break;
        case 83: value83 = entry.getU64(); break;
        case 89: entry.getString(bio); break;
        case 90: entry.getString(avatar); break;
        // A known key whose value is not kept; listing it avoids the log line for unknown entries.
        case 95: break;
        case 107:
            if (!entry.isGroupBegin())
                break;
            readSocialId(socialIds.emplace_back(), entry, true);
            return true;
        case 110: value110 = entry.getU32(); break;
        case 116: confirmStatus = entry.getU32(); break;
        case 117: value117 = entry.getU64(); break;
        case 176: {
            const ZWT::ChatID value = entry.getUINT128();
            value176[0] = value.first();
            value176[1] = value.second();
            break;
        }
        case 179: value179 = entry.getU64(); break;
        default: LOG(Log::PNC, "DVL::UI skip entry 0x%08X in contact info", entry.keyWord()); break;
        }
        return false;
    });
    // Comes after the walk because entry 56 overwrites the whole flag word. A number-based user id
    // alone does not set the bit, but any contact id does.
    if (contactId != 0 || (userId != 0 && !isNumberBased(userId)))
        flags |= 0x04;
    // The order matters: the JSON may override the avatar, bio and verified bit read above and may
    // add numbers, and the sort key falls back to the first number when there is no name, so it
    // comes last.
    setName(first, last);
    parseProfileJSON(json);
    updateSortKey();
}

void ContactInfo::readPacket(const ZWT::PKT::KVPacket& packet)
{
    ZWT::KVReader reader = packet.entries();
    readKV(reader, false);
}

void ContactInfo::writeKV(ZWT::PKT::KVPacket& packet) const
{
    // Zero ids and flags are left out, so a contact that has no contact id yet sends none.
    if (contactId != 0)
        packet.addU64(26, contactId);
    if (flags != 0)
        packet.addU32(56, flags);
    if (userId != 0)
        packet.addU64(65, userId);
    // The full name goes out under the first-name key with no last name, and setName restores it
    // unchanged on reading. The sort key is not written because readKV builds it anew.
    packet.addString(8, name);
    packet.addString(89, bio);
    packet.addString(90, avatar);
    for (const PhoneNumberInfo& number : phones) {
        packet.beginGroup(71);
        number.write(packet);
        packet.endGroup();
    }
    for (const SocialIdInfo& id : socialIds) {
        packet.beginGroup(107);
        writeSocialId(id, packet);
        packet.endGroup();
    }
}

} // namespace DVL::UI
