#pragma once
// DVL::UI::AChatInfo: the object info of one chat of one owner account -
// identity, version, configuration flags, profile, members with their read
// marks and joining times, guests, the owner's read mark, the unread mark
// and the last activity. Versions gate member and title changes; read
// marks and last activity only move forward.
//
// The resolver holds the master on the network thread and keeps it in
// step with resolve answers, the core chat and listener notifications; the
// UI's chat lists and chats hold clones and use touch (without posting),
// the guest map and the profile on them.
//
// Thread: network thread for the master, UI thread for clones. The
// operations given the resolver check that they run on its loop, applyToUI
// that it runs on the main client's thread; touch, the guest map and the
// plain setters run on either side, each on its own copy.
// Ownership: reference counted; the guest map holds one reference per
// guest; the resolver's lists link it without a reference.

#include "ASIO/Fwd.h"
#include "DVL/UI/Resolver/AObjectInfo.h"
#include "DVL/UI/Chats/ChatProfile.h"
#include "Utils/LineAligned.h"
#include "DVL/UI/Resolver/ResolveList.h"
#include "DVL/UserChatID.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace DVL {
class BaseChatImpl;
struct ReadStatusRecord;
} // namespace DVL

namespace DVL::UI {

class AGuestInfo;

// Infos start on a cache line, so a touch and a move read one line of them.
class alignas(64) AChatInfo : public AObjectInfo
{
    // First, beside the base's flags: what a touch reads and writes.
    uint64_t m_lastActivity = 0;

public:
    static constexpr uint32_t LOADED = 0x100;       // data from the service or the core chat
    static constexpr uint32_t REMOVED = 0x200;      // removed or dropped; activity clears it
    static constexpr uint32_t DISCONNECTED = 0x400; // set while the client is disconnected
    static constexpr uint32_t RESOLVE_AGAIN = 0x800;

    struct Member
    {
        uint64_t mrsValue = 0;
        uint64_t mrsTime = 0;
        uint64_t joined = 0;
        friend bool operator==(const Member&, const Member&) = default;
    };
    using Members = std::map<uint64_t, Member>;
    using Guests = std::map<uint64_t, RefObj::Ptr<AGuestInfo>>;

    // The chat-info record: what a resolve answer parses and assignRecord
    // takes over.
    struct Record
    {
        // What a chats list reads on every move, first.
        uint32_t appFlags = 0; // bit 0 favourite, bit 2 created on demand
        uint32_t type = 0;
        UserChatID chat;
        uint32_t globalFlags = 0; // bit 0 also marks an on-demand chat
        uint32_t userFlags = 0;   // bits 0-7 config value, 8-9 config mode
        uint32_t subType = 0;
        uint64_t version = 0;
        std::string uuid;
        ChatProfile profile;
        uint64_t hubId = 0;
        Members members;
        Guests guests;
        uint64_t ownMrsValue = 0;
        uint64_t ownMrsTime = 0;
        uint64_t unreadMark = 0;
    };

private:
    // Beside the activity time, in the object's first 64 bytes: the
    // favourite flag, the type and the ids a move reads.
    Record m_record;

public:
    // On a cache line of their own, by one allocation (LineAligned).
    static void* operator new(std::size_t size, std::align_val_t) { return Utils::LineAligned::allocate(size); }
    static void operator delete(void* object, std::align_val_t) noexcept { Utils::LineAligned::release(object); }

    AChatInfo(const UserChatID& chat, uint32_t type);
    ~AChatInfo() override;

    const UserChatID& chat() const noexcept { return m_record.chat; }
    const Record& record() const noexcept { return m_record; }
    // The record of a UI clone, which its chat keeps in step (UI thread).
    Record& uiRecord() noexcept { return m_record; }
    uint64_t version() const noexcept { return m_record.version; }
    const Members& members() const noexcept { return m_record.members; }
    const Guests& guests() const noexcept { return m_record.guests; }
    const ChatProfile& profile() const noexcept { return m_record.profile; }
    ChatProfile& profile() noexcept { return m_record.profile; }
    uint64_t lastActivity() const noexcept { return m_lastActivity; }
    bool isRemoved() const noexcept { return (flags() & REMOVED) != 0; }
    bool isConference() const noexcept { return m_record.chat.chat.kind() == 3; }
    void setSubType(uint32_t subType) noexcept { m_record.subType = subType; }
    uint32_t uiListWord = 0; // written by the UI chat lists

    // ---- network thread
    bool touch(uint64_t time, bool postToUI, NetClient* netClient);
    bool syncWithDVLChat(const BaseChatImpl& chat, Resolver* resolver);
    bool syncGuests(const BaseChatImpl& chat, Resolver* resolver);
    bool setTitle(const std::string& title, const std::string& appMeta, uint64_t version);
    bool addMember(uint64_t uid, uint64_t version, bool force);
    bool delMember(uint64_t uid, uint64_t version);
    void updateMemberJoined(uint64_t uid, uint64_t joined);
    void onMRS(const ReadStatusRecord& status, Resolver* resolver);
    void setUnreadMark(uint64_t time, Resolver* resolver);
    void setFavorite(bool on, Resolver* resolver);
    void setFlags(uint32_t globalFlags, Resolver* resolver);
    void setConfigValue(uint32_t value, bool wholeWord, Resolver* resolver);
    void setConfigMode(uint32_t mode, Resolver* resolver);
    void markOnDemand();
    bool removeOnDemand();
    bool isOnDemand() const noexcept { return (m_record.globalFlags & 0x1) != 0; }
    void markDropped() { setFlagBits(REMOVED); }
    void markClosed()
    {
        setFlagBits(REMOVED);
        clearFlagBits(UI_IN_STEP);
    }
    bool invalidate();
    void requestMembers(Resolver* resolver);
    bool allMembersResolved(Resolver* resolver);
    bool allGuestsResolved() const;
    virtual void forceSyncUI2(Resolver* resolver);
    void onRemoveConfirmed(NetClient& netClient);
    static void postDropChat(NetClient& netClient, const UserChatID& chat);
    // The resolver gave the chat up: its list lets it go.
    static void postNotResolved(NetClient& netClient, const UserChatID& chat);
    // Takes over the parsed record's data (see the .cpp); the caller drops
    // the parsed record with the old members and guests.
    void assignRecord(Record& parsed);

    // ---- guest map (either side, on its own copy)
    void addGuest(AGuestInfo& guest);
    void addGuestEntry(AGuestInfo& guest);
    bool dropGuest(uint64_t guestId);
    AGuestInfo* findGuest(uint64_t guestId) const;
    // The removed guest with the map's reference, or null.
    AGuestInfo* takeGuest(uint64_t guestId);
    void collectNewMembers(std::set<uint64_t>& out) const;
    void clear();

    // ---- object info
    void doSyncUI1(Resolver* resolver) override;
    void doSyncUI2(Resolver* resolver) override;
    bool needsResolve() const override { return (flags() & LOADED) == 0; }
    void checkResolved(Resolver* resolver) override;
    AObjectInfo* clone() override;
    void applyToUI(NetClient& netClient, uint64_t owner) override;
    virtual void dumpHeader(std::string& out) const;
    virtual void dump(std::string& out) const;

    ResolveLink<AChatInfo> resolveLink; // the resolver's unresolved chats

private:
    // The copy constructor shares the guests; the deep one clones them.
    AChatInfo(const AChatInfo& other, bool deep);
    bool insertGuest(AGuestInfo& guest);
    void postMemberMRS(NetClient& netClient, uint64_t uid, uint64_t value, uint64_t time) const;
    // Bit 0 of the bridge's clients for this chat: the main client gets it.
    bool forMainClient(const NetClient& netClient) const;
    // Bit 2 cleared on a real change, then syncUI.
    void changed(Resolver* resolver);
    std::string logName() const { return m_record.chat.toLogString(); }
    // The resolver's loop (null without a resolver: any thread passes).
    static boost::asio::io_context* loopOf(Resolver* resolver) noexcept;
};

} // namespace DVL::UI
