#pragma once
// DVL::UI::DefaultResolver: the resolver the main client makes for every
// account. It makes the wire-protocol infos (ZWTUserInfo, ZWTChatInfo, plain
// guest infos) and runs the resolve exchange: one ResolveRequest (type 26)
// at a time carries the ids of the account's unresolved users and chats
// (in guest mode chats and users go in separate requests), and its answer is
// applied to the infos before Resolver::onResolved runs the queue again. An
// answer or failure of a request that is no longer the pending one (it was
// cancelled or superseded) is ignored.
//
// ZWTUserInfo / ZWTChatInfo: the infos as a resolve answer updates them. A
// chat record whose version is not newer than the info's only syncs the
// user flags, global flags and read marks; a user record replaces the
// profile when it differs and takes non-zero attributes.
//
// Thread: network thread, every operation. Ownership: as Resolver; each
// request in flight holds a reference to its resolver.

#include "DVL/UI/Resolver/ANetUserInfo.h"
#include "DVL/UI/Chats/AChatInfo.h"
#include "DVL/UI/Resolver/Resolver.h"

#include <cstdint>

namespace DVL {
struct ProgressStatus;
}

namespace ZWT::PKT {
class Ok;
class ResolveRequest;
}

namespace DVL::UI {

class ResolvePacketWriter;
struct ParsedUser;

class ZWTUserInfo : public ANetUserInfo
{
public:
    // User 0 is the system and resolved at once; with user resolution off
    // (bit 0 of the bridge's option word clear) every user is.
    ZWTUserInfo(uint64_t uid, const RosterContactInfo* entry, NetClient* netClient);

    void update(const ParsedUser& record) { update(*this, record); }
    // Applies a user record to any user info (the own user may be of
    // another class): the profile when it differs, non-zero attributes;
    // the info becomes resolved and unlocked.
    static void update(AUserInfo& info, const ParsedUser& record);
};

class ZWTChatInfo : public AChatInfo
{
public:
    // The info type is the chat kind plus 1, or 0 for an all-zero chat id.
    explicit ZWTChatInfo(const UserChatID& chat);
    ZWTChatInfo(const UserChatID& chat, uint32_t type) : AChatInfo(chat, type) {}

    void update(Record& record, Resolver* resolver, uint64_t lastActivity)
    {
        update(*this, record, resolver, lastActivity);
    }
    // Applies a chat record to any chat info; the record's members and
    // guests may be taken over.
    static void update(AChatInfo& info, Record& record, Resolver* resolver, uint64_t lastActivity);
};

class DefaultResolver : public Resolver
{
public:
    explicit DefaultResolver(NetClient& netClient) : Resolver(netClient) {}

    ANetUserInfo* createUserInfo(uint64_t uid, const RosterContactInfo* entry) override;
    AGuestInfo* createGuestInfo(AChatInfo& chat, uint64_t guestId) override;
    AChatInfo* createChatInfo(const UserChatID& chat) override;
    bool startResolveRequest() override;
    void cancelResolveRequest() override { m_pending = 0; }
    bool updateUserInfo(uint64_t uid, ZWT::KVReader& reader, bool logMissing, bool markStale) override;

    // The request id of the request in flight, 0 for none.
    uint32_t pendingRequest() const noexcept { return m_pending; }

    // Fills a fresh request with this round's users and chats (at most the
    // packet's count of each kind); false when there is nothing to ask.
    bool buildRequest(ZWT::PKT::ResolveRequest& packet);

    // ---- the request's answers (network thread)
    void onAnswer(uint32_t requestId, ZWT::PKT::Ok& answer);
    void onFailure(uint32_t requestId, const ProgressStatus& status);

protected:
    // For a resolver that carries its request another way: the number whose
    // answer onAnswer takes.
    void setPendingRequest(uint32_t number) noexcept { m_pending = number; }

private:
    // Each true when it added anything.
    bool addUsers(ResolvePacketWriter& writer);
    bool addChats(ResolvePacketWriter& writer);
    void applyAnswer(ZWT::PKT::Ok& answer);

    uint32_t m_pending = 0;
};

} // namespace DVL::UI
