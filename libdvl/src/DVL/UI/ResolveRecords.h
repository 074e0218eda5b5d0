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
// record with its U64 65. The readers fill plain records (ResolvedChat,
// ResolvedUser) that the resolver then applies to its infos.
//
// Thread: any (plain values); used on the network thread. Ownership: the
// writer points at a packet its caller owns.

#include "DVL/GuestInfo.h"
#include "DVL/UserChatID.h"
#include "ZWT/KVReader.h"

#include <cstdint>
#include <functional>
#include <map>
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

// One member of a chat record: read mark value and time, joined time.
struct ResolvedMember
{
    uint64_t readValue = 0;
    uint64_t readTime = 0;
    uint64_t joined = 0;
};

// A chat record of the answer.
struct ResolvedChat
{
    static constexpr uint32_t APP_EMPTY = 0x2;

    UserChatID chat;
    uint64_t version = 0;
    std::string title;
    std::string appMeta;
    std::string uuid;
    uint32_t globalFlags = 0;
    uint32_t userFlags = 0;
    uint32_t appFlags = 0;
    uint64_t ownReadValue = 0;
    uint64_t ownReadTime = 0;
    uint64_t unreadMark = 0;
    uint64_t hubId = 0;
    std::map<uint64_t, ResolvedMember> members;
    std::map<uint64_t, GuestInfo> guests;

    bool isEmpty() const noexcept { return (appFlags & APP_EMPTY) != 0; }
};

// A user record of the answer, with the profile values of the contact
// reader's keys.
struct ResolvedUser
{
    static constexpr uint32_t PROFILE_ACCOUNT = 0x4;

    uint64_t uid = 0;
    std::string name;
    std::string firstName;
    std::string lastName;
    std::string profileJSON;
    uint32_t profileFlags = 0;
    uint64_t value76 = 0;
    uint64_t value117 = 0;
    uint64_t value179 = 0;
    uint32_t value110 = 0;
    ZWT::ChatID value176;
    uint32_t attribute1 = 0;
    uint32_t attribute2 = 0;
};

// Reads one chat record from the cursor at its first entry up to and with
// its group end (or the end of the area). The chat's owner is defaultOwner
// unless key 83 names one; lastActivity gets key 11. False when the record
// has no chat id (all zero). Raises the walk's Exception when malformed.
[[nodiscard]] bool parseResolvedChat(ZWT::KVReader& cursor, ResolvedChat& out, uint64_t& lastActivity,
                                     uint64_t defaultOwner);

// Reads one user record the same way; the display name falls back to the
// first and last name, and a real account id (not 0, not a phone-number
// id) gets PROFILE_ACCOUNT in the profile flags.
void parseResolvedUser(ZWT::KVReader& cursor, ResolvedUser& out);

// Walks an answer's key-value area: each chat record with a chat id goes to
// onChat, each user record to onUser (user id 0 is logged and dropped),
// anything else between records is logged and skipped.
struct ResolveAnswerHandlers
{
    std::function<void(ResolvedChat&, uint64_t lastActivity)> onChat;
    std::function<void(ResolvedUser&)> onUser;
};
void readResolveAnswer(ZWT::KVReader cursor, uint64_t defaultOwner, const ResolveAnswerHandlers& handlers);

} // namespace DVL::UI
