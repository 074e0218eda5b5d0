#pragma once
// DVL::BaseChatImpl: the session core's state of one chat the connection
// has seen - identity, channel, chat tag, members with their marks, guests
// and the session attribute sent with every chat message. Subclasses:
// DVL::PrivateChatImpl (two parties) and DVL::GroupChatImpl (a room).
//
// Packets are applied here (under the chat mutex) by the chat registry
// DVL::ChatManagerImpl; applications reach a chat only through the handles
// of DVL/BaseChat.h.
//
// Thread: applied on the network thread; readers may call from any thread
// (they copy out under the chat mutex). Id and channel never change; the
// tag is atomic because dropping the chat rewrites it from another thread.
// Ownership: reference counted - the registry's table, handles and posted
// closures hold it. It holds a counted reference to its DVL::ClientImpl;
// the registry's clear() on disconnection breaks that cycle.

#include "DVL/ClientImpl.h"
#include "DVL/GuestInfo.h"
#include "DVL/UserChatID.h"
#include "RefObj.h"
#include "Utils/EString.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ZWT {
class KVReader;
} // namespace ZWT

namespace DVL {

class BaseChatImpl : public RefObj
{
public:
    static constexpr uint32_t kDroppedTag = 0xFFFFFFFF;

    // A member's mark (two halves) and the version since which it belongs.
    struct Member
    {
        uint64_t first = 0;
        uint64_t second = 0;
        uint64_t since = 0;
        friend bool operator==(const Member&, const Member&) = default;
    };
    using Members = std::map<uint64_t, Member>;

    BaseChatImpl(ClientImpl& client, const UserChatID& id, uint32_t channel, uint32_t tag);
    ~BaseChatImpl() override;
    BaseChatImpl(const BaseChatImpl&) = delete;
    BaseChatImpl& operator=(const BaseChatImpl&) = delete;

    virtual bool isGroup() const noexcept = 0;

    ClientImpl& client() const noexcept { return *m_client; }
    const UserChatID& id() const noexcept { return m_id; }
    uint32_t channel() const noexcept { return m_channel; }
    uint32_t tag() const noexcept { return m_tag.load(std::memory_order_relaxed); }
    // The chat left the table: its packets carry the unknown tag from now on.
    void markDropped() noexcept { m_tag.store(kDroppedTag, std::memory_order_relaxed); }
    // "%c:%lX:%lX@%lu".
    std::string logName() const { return m_id.toLogString(); }

    uint64_t time() const;
    // Adds every member uid to the set; copyMembers empties it first.
    void getMembers(std::set<uint64_t>& out) const;
    void copyMembers(std::set<uint64_t>& out) const;
    Members members() const;

    // A copy of the guest; an empty record (logged) for an unknown uid.
    GuestInfo getGuest(uint64_t uid) const;
    void getGuestUIDs(std::vector<uint64_t>& out) const;
    // out = the second name of the first guest (uid order) named name;
    // unchanged when none is.
    void findGuestName(const std::string& name, std::string& out) const;
    void addGuest(const GuestInfo& guest);
    void removeGuests(uint64_t uid);

    std::string sessionAttribute() const;
    void setSessionAttribute(const std::string& text);

protected:
    // The following run with m_mutex held by the caller.
    // Reads the guest list at the cursor (key 30: a U32 count, then guest
    // records) into an emptied guest table; the cursor ends after the last
    // record read. The count is only an upper bound: reading stops at the
    // end of the entries.
    void setGuests(ZWT::KVReader& cursor);
    // Applies member records of key 50 (24 bytes: uid, first, second) or
    // key 143 (32 bytes: the same and since); a trailing part is ignored.
    void applyMemberRecords(const Utils::EString& records, bool withSince);
    // A record for a uid that is not a member.
    virtual void onUnknownMember(uint64_t uid, const Member& record) = 0;
    // Passes over up to n entries (fewer when the entries end).
    static void skipEntries(ZWT::KVReader& cursor, uint32_t n);

    mutable std::mutex m_mutex;
    Members m_members;
    std::map<uint64_t, GuestInfo> m_guests;
    uint64_t m_time = 0;

private:
    ClientImpl::Ptr m_client;
    const UserChatID m_id;
    const uint32_t m_channel;
    std::atomic<uint32_t> m_tag;
    std::string m_sessionAttribute;
};

} // namespace DVL
