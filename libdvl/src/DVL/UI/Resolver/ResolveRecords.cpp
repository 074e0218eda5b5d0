/*
 * Writes the ids to be resolved into a request packet and turns the key-value answer back into
 * chat and user records. readResolveAnswer picks a reader by the first key of each record, and
 * that reader moves the shared cursor past the record's group end, so the walk resumes at the next
 * record. Values that depend on several entries, such as a user's display name, are settled only
 * after the record's last entry. Unknown entries are logged and skipped, so they do not stop the
 * walk.
 */
#include "DVL/UI/Resolver/ResolveRecords.h"

#include "DVL/GuestInfo.h"
#include "DVL/UI/Resolver/AGuestInfo.h"
#include "Log/Log.h"
#include "Utils/LittleEndian.h"
#include "ZWT/PKT/BasePacket.h"

#include <algorithm>

namespace DVL::UI {

namespace {

constexpr uint32_t kChatCountOffset = 0;
constexpr uint32_t kUserCountOffset = 2;

// Key 50 carries 24-byte members, key 143 32-byte members with the joined
// time; a trailing partial entry is ignored and a repeated id keeps its
// first entry.
void readMembers(const Utils::EString& bytes, uint32_t entrySize, AChatInfo::Members& out)
{
    const char* p = bytes.data();
    // Comparing before subtracting keeps the unsigned count from wrapping: 70 bytes of 32-byte
    // entries are read at left = 70 and 38, and the loop stops at 6.
    for (size_t left = bytes.length(); left >= entrySize; left -= entrySize, p += entrySize) {
        AChatInfo::Member member;
        member.mrsValue = Utils::loadLE<uint64_t>(p + 8);
        member.mrsTime = Utils::loadLE<uint64_t>(p + 16);
        // A 24-byte entry ends before this field, so joined keeps its default there.
        if (entrySize == 32)
            member.joined = Utils::loadLE<uint64_t>(p + 24);
        // Keys 50 and 143 fill the same map, so an id present under both keeps the entry that came
        // first in the record.
        out.emplace(Utils::loadLE<uint64_t>(p), member);
    }
}

RefObj::Ptr<AGuestInfo> guestOf(const UserChatID& chat, uint64_t guestId, const GuestSource& source)
{
    RefObj::Ptr<AGuestInfo> made;
    if (source) {
        made = source(chat, guestId); // borrowed: the record takes a reference of its own
        return made;
    }
    // attach takes over the reference the new info starts with; an assignment as above would add
    // another that nobody releases.
    made.attach(new AGuestInfo(chat, guestId));
    return made;
}

// The guest list: guest records, each up to its group end, closed by one
// more group end. The cursor is inside the list group.
void readGuests(ZWT::KVReader& cursor, AChatInfo::Record& out, bool haveChat, const GuestSource& source)
{
    while (cursor.valid()) {
        // Each guest's own group end is read by its parse, so one met here closes the list. It is
        // consumed to leave the caller at the next chat entry.
        if (cursor.isGroupEnd()) {
            cursor.next();
            return;
        }
        GuestInfo record;
        // Parsed even when the guest will be discarded, because this is what moves the cursor; a
        // continue before it would meet the same entry forever.
        record.parse(cursor);
        if (!haveChat) {
            LOG(Log::PNC, "DVL::UI::ZWTResolveRequest guests list before chat ID");
            continue;
        }
        RefObj::Ptr<AGuestInfo> guest = guestOf(out.chat, record.uid, source);
        // A source may return null; the guest is then left out, with its record already read.
        if (!guest)
            continue;
        out.guests.try_emplace(record.uid, guest);
        guest->update(record);
    }
}

void readProperty(const std::string& name, const Utils::EString& value, AChatInfo::Record& out)
{
    if (name == "hub_id") {
        out.hubId = value.toUInt64();
        return;
    }
    LOG(Log::WRN, "DVL::UI Ignore chat propery [%.*s] => [%.*s]", static_cast<int>(name.size()), name.data(),
        static_cast<int>(value.length()), value.data());
}

// One entry of a chat record; false for a key it does not know.
bool readChatEntry(ZWT::KVReader& cursor, AChatInfo::Record& out, uint64_t& lastActivity, std::string& propertyName)
{
    // Reads the value but leaves the cursor on the entry: the caller moves on with next(), or with
    // skip() when the key is unknown.
    switch (cursor.key()) {
    case 83: out.chat.owner = cursor.getU64(); break;
    case 11: lastActivity = cursor.getU64(); break;
    case 13: out.version = cursor.getU64(); break;
    case 14: cursor.getString(out.profile.title); break;
    case 64: cursor.getString(out.profile.appMeta); break;
    case 40: cursor.getString(out.uuid); break;
    case 111: out.globalFlags = cursor.getU32(); break;
    case 79: out.userFlags = cursor.getU32(); break;
    case 24: out.ownMrsValue = cursor.getU64(); break;
    case 51: out.ownMrsTime = cursor.getU64(); break;
    case 227: out.unreadMark = cursor.getU64(); break;
    case 50: readMembers(cursor.getString(), 24, out.members); break;
    case 143: readMembers(cursor.getString(), 32, out.members); break;
    // A property is spread over two entries, its name under 114 and its value under 115, so the
    // caller holds the name between calls. It stays in force until the next 114.
    case 114: cursor.getString(propertyName); break;
    case 115: readProperty(propertyName, cursor.getString(), out); break;
    default: return false;
    }
    return true;
}

// The names and the profile text wait for the end of the record.
struct UserTexts
{
    std::string first, last, json;
    bool haveJSON = false;
};

bool readUserEntry(ZWT::KVReader& cursor, ParsedUser& out, UserTexts& texts)
{
    ContactInfo& p = out.profile;
    switch (cursor.key()) {
    case 65: p.userId = cursor.getU64(); break;
    case 3: cursor.getString(p.name); break;
    case 8: cursor.getString(texts.first); break;
    case 9: cursor.getString(texts.last); break;
    case 67:
        cursor.getString(texts.json);
        // Records that the entry was present, which an empty text alone would not show; the phone
        // flags set at the end of the record depend on it.
        texts.haveJSON = true;
        break;
    case 56: p.flags = cursor.getU32(); break;
    case 76: p.value76 = cursor.getU64(); break;
    case 117: p.value117 = cursor.getU64(); break;
    case 179: p.value179 = cursor.getU64(); break;
    case 110: p.value110 = cursor.getU32(); break;
    case 176: {
        // The 128-bit value is read through the chat id type only to split it into two 64-bit
        // halves.
        const ZWT::ChatID value = cursor.getUINT128();
        p.value176[0] = value.first();
        p.value176[1] = value.second();
        break;
    }
    case 129: out.attribute1 = cursor.getU32(); break;
    case 130: out.attribute2 = cursor.getU32(); break;
    // Accepted without being stored; returning false would have them logged as unknown.
    case 10:
    case 72: break;
    default: return false;
    }
    return true;
}

// The top byte 0x01 marks a phone-number id: 0x0100000000000005 >> 56 is 1 and gives false, while
// 5 gives true.
bool isAccountId(uint64_t uid) noexcept { return uid != 0 && (uid >> 56) != 0x01; }

// The packet grows by a small step per entry; a round of many ids doubles
// the room instead, so building a request stays linear in its ids.
void makeRoom(ZWT::PKT::KVPacket& packet, uint32_t bytes)
{
    // Computed in 64 bits so that neither the sum nor the doubling can wrap. With capacity 1000
    // and size 990, 28 more bytes need 1018, and 2000 are reserved.
    const uint64_t needed = uint64_t(packet.size()) + bytes;
    if (needed > packet.capacity())
        packet.reserve(std::max<uint64_t>(needed, uint64_t(packet.capacity()) * 2));
}

// The largest group of each kind: U64 65, U64 183, group end; CHATID 22,
// U32 82, group end.
constexpr uint32_t kUserGroupMax = 12 + 12 + 4;
// Each value entry counts a 4-byte key word plus its value: 4 + 16 for the chat id, 4 + 4 for the
// U32; the group end is a key word alone. That makes 32 bytes here and 28 for a user.
constexpr uint32_t kChatGroupMax = 20 + 8 + 4;

} // namespace

bool ResolvePacketWriter::addUser(uint64_t uid, uint64_t sharedKey)
{
    // Tested before anything is written, because the count is stored in 16 bits: 0xFFFF + 1 would
    // be stored as 0.
    if (m_users >= kMaxPerKind)
        return false;
    makeRoom(m_packet, kUserGroupMax);
    m_packet.addU64(65, uid);
    if (sharedKey != 0)
        m_packet.addU64(183, sharedKey);
    m_packet.endGroup();
    // The count is rewritten with every group, so the fixed part matches the groups after each
    // call. Repeated ids are not detected; each is written and counted.
    m_packet.setFixed<uint16_t>(kUserCountOffset, static_cast<uint16_t>(++m_users));
    return true;
}

bool ResolvePacketWriter::addChat(const ZWT::ChatID& chat, uint32_t ownerChannel)
{
    if (m_chats >= kMaxPerKind)
        return false;
    makeRoom(m_packet, kChatGroupMax);
    m_packet.addChatID(22, chat);
    if (ownerChannel != 0)
        m_packet.addU32(82, ownerChannel);
    m_packet.endGroup();
    m_packet.setFixed<uint16_t>(kChatCountOffset, static_cast<uint16_t>(++m_chats));
    return true;
}

bool parseResolvedChat(ZWT::KVReader& cursor, AChatInfo::Record& out, uint64_t& lastActivity, uint64_t defaultOwner,
                       const GuestSource& guests)
{
    // Set before the walk so that a key 83 in the record can replace it.
    out.chat.owner = defaultOwner;
    bool haveChat = false;
    bool content = false;
    std::string propertyName;
    while (cursor.valid()) {
        if (cursor.isGroupEnd()) {
            cursor.next();
            break;
        }
        const uint32_t key = cursor.key();
        if (key == 22 && !cursor.isGroupMarker()) {
            out.chat.chat = cursor.getChatID();
            haveChat = !out.chat.chat.isZero();
            cursor.next();
            continue;
        }
        // Set by any entry other than the chat id, even one skipped below as unknown, so such a
        // record does not get kRecordEmpty.
        content = true;
        if (key == 30 && cursor.isGroupBegin()) {
            cursor.next();
            // Guests are looked up under out.chat as read so far, so the chat id and an owner from
            // key 83 take effect only if they precede the list.
            readGuests(cursor, out, haveChat, guests);
            continue;
        }
        // The marker test comes first so that readChatEntry never reads a value from a group
        // marker.
        if (cursor.isGroupMarker() || !readChatEntry(cursor, out, lastActivity, propertyName)) {
            LOG(Log::WRN, "DVL::UI::ZWTResolveRequest skip entry 0x%x (chat)", cursor.keyWord());
            cursor.skip();
            continue;
        }
        cursor.next();
    }
    // The record has been read to its end by now, so after false the caller can go straight on to
    // the next one.
    if (out.chat.chat.isZero())
        return false;
    if (!content)
        out.appFlags |= kRecordEmpty;
    // Waits for the end of the walk because key 64 may stand anywhere in the record.
    out.profile.parseAppMeta();
    return true;
}

void parseResolvedUser(ZWT::KVReader& cursor, ParsedUser& out)
{
    UserTexts texts;
    while (cursor.valid()) {
        if (cursor.isGroupEnd()) {
            cursor.next();
            break;
        }
        if (cursor.isGroupMarker() || !readUserEntry(cursor, out, texts)) {
            LOG(Log::WRN, "DVL::UI::ZWTResolveRequest skip entry 0x%x (user)", cursor.keyWord());
            cursor.skip();
            continue;
        }
        cursor.next();
    }
    ContactInfo& profile = out.profile;
    if (texts.haveJSON)
        profile.parseProfileJSON(texts.json);
    // A full name wins: first and last name are used only when it is empty. If both forms are
    // present, the conflict is logged and the full name stays.
    if (profile.name.empty())
        profile.setName(texts.first, texts.last);
    else if (!texts.first.empty() || !texts.last.empty())
        LOG(Log::PNC, "DVL:: Name, First Name and Last Name defined in user %lu", profile.userId);
    if (isAccountId(profile.userId)) {
        profile.flags |= 0x4;
        if (texts.haveJSON)
            for (PhoneNumberInfo& phone : profile.phones)
                phone.flags |= 0x1;
    }
    // Comes after the name fallback, so the key is updated with the final name in place.
    profile.updateSortKey();
}

// The cursor is taken by value, so the caller's own position does not move; the record readers
// share this copy by reference.
void readResolveAnswer(ZWT::KVReader cursor, uint64_t defaultOwner, const ResolveAnswerHandlers& handlers)
{
    while (cursor.valid()) {
        const bool marker = cursor.isGroupMarker();
        if (!marker && cursor.key() == 22) {
            AChatInfo::Record chat;
            uint64_t lastActivity = 0;
            // The parse stands first in the condition because it must move the cursor past the
            // record even when no onChat is set.
            if (parseResolvedChat(cursor, chat, lastActivity, defaultOwner, handlers.guests) && handlers.onChat)
                handlers.onChat(chat, lastActivity);
        } else if (!marker && cursor.key() == 65) {
            ParsedUser user;
            parseResolvedUser(cursor, user);
            if (user.uid() == 0)
                LOG(Log::PNC, "DVL::UI unknown UID received in resolve response");
            else if (handlers.onUser)
                handlers.onUser(user);
        } else {
            // Markers land here too, so a group end or an opened group between records is skipped,
            // not taken for a record.
            LOG(Log::PNC, "DVL::UI skip entry 0x%08x in resolve response", cursor.keyWord());
            cursor.skip();
        }
    }
}

} // namespace DVL::UI
