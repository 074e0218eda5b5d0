#pragma once
// The bytes of the resolve exchange, apart from any resolver: the writer of
// a ResolveRequest packet (type 26) and the readers of the records of its
// answer.
//
// Request: a 32-byte fixed part with the u16 chat count at 0 and the u16
// user count at 2, then one group per user (U64 65 id, U64 183 shared key
// when not 0) and one per chat (CHATID 22, U32 82 the owner's channel when
// not 0), in the order they were added. The counts are 16 bits wide, so
// the writer takes at most kMaxPerKind of each kind; whatever is refused
// waits for the next request.
//
// Answer: the key-value area of an Ok packet, a sequence of records each
// closed by a group end; a chat record starts with its CHATID 22, a user
// record with its U64 65. The readers fill the infos' own records (the
// chat info's Record, the user info's ContactInfo with its attributes),
// which the resolver's infos then take over.
//
// Thread: the network thread (guests come from the resolver). Ownership: the
// writer points at a packet its caller owns.

#include "DVL/UI/Chats/AChatInfo.h"
#include "DVL/UI/Contacts/ContactInfo.h"
#include "DVL/UserChatID.h"
#include "ZWT/KVReader.h"

#include <cstdint>
#include <functional>
#include <string>

namespace ZWT::PKT {
class KVPacket;
}

namespace DVL::UI {

class ResolvePacketWriter
{
public:
    // Largest number of users, and of chats, one request can carry.
    static constexpr uint32_t kMaxPerKind = 0xFFFF;

    // The packet must be a fresh ResolveRequest (its fixed part zeroed).
    explicit ResolvePacketWriter(ZWT::PKT::KVPacket& packet) noexcept : m_packet(packet) {}

    // Each appends one group and counts it; false, and nothing written,
    // once kMaxPerKind of that kind are in the packet.
    bool addUser(uint64_t uid, uint64_t sharedKey);
    bool addChat(const ZWT::ChatID& chat, uint32_t ownerChannel);

    uint32_t users() const noexcept { return m_users; }
    uint32_t chats() const noexcept { return m_chats; }
    bool empty() const noexcept { return m_users == 0 && m_chats == 0; }

private:
    ZWT::PKT::KVPacket& m_packet;
    uint32_t m_users = 0;
    uint32_t m_chats = 0;
};

// App flag of a chat record that held nothing but its chat id.
constexpr uint32_t kRecordEmpty = 0x2;

// A user record of the answer: the profile as the user info keeps it (the
// user id in profile.userId) and the two user attributes.
struct ParsedUser
{
    ContactInfo profile;
    uint32_t attribute1 = 0;
    uint32_t attribute2 = 0;

    uint64_t uid() const noexcept { return profile.userId; }
};

// Where the guests of a chat record come from: the resolver's guest info of
// that chat (created when missing; no reference for the caller). Without
// one each guest is a fresh info.
using GuestSource = std::function<AGuestInfo*(const UserChatID& chat, uint64_t guestId)>;

// Reads one chat record from the cursor at its first entry up to and with
// its group end (or the end of the area) into a fresh chat-info record:
// the chat's owner is defaultOwner unless key 83 names one; lastActivity
// gets key 11; a record that held nothing but its chat id gets
// kRecordEmpty in its app flags; each guest of the guest list gets
// its record (AGuestInfo::update) and a place in the record's guest map.
// False when the record has no chat id (all zero). Raises the walk's
// Exception when malformed.
[[nodiscard]] bool parseResolvedChat(ZWT::KVReader& cursor, AChatInfo::Record& out, uint64_t& lastActivity,
                                     uint64_t defaultOwner, const GuestSource& guests = {});

// Reads one user record the same way; the display name falls back to the
// first and last name, and a real account id (not 0, not a phone-number
// id) gets ContactInfo's 0x4 in the profile flags.
void parseResolvedUser(ZWT::KVReader& cursor, ParsedUser& out);

// Walks an answer's key-value area: each chat record with a chat id goes to
// onChat, each user record to onUser (user id 0 is logged and dropped),
// anything else between records is logged and skipped.
struct ResolveAnswerHandlers
{
    std::function<void(AChatInfo::Record&, uint64_t lastActivity)> onChat;
    std::function<void(ParsedUser&)> onUser;
    GuestSource guests;
};
void readResolveAnswer(ZWT::KVReader cursor, uint64_t defaultOwner, const ResolveAnswerHandlers& handlers);

} // namespace DVL::UI
