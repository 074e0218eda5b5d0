#pragma once
// DVL::UI::DefaultResolver: the resolver the main client makes for every
// account. Until the resolve exchange with the service is in place, every
// info it creates counts as resolved at once (as with user resolution off),
// so no task ever waits for the service and no request is sent.
//
// Thread: network thread. Ownership: as Resolver.

#include "DVL/UI/Resolver.h"

namespace DVL::UI {

class DefaultResolver : public Resolver
{
public:
    using Resolver::Resolver;

    ANetUserInfo* createUserInfo(uint64_t uid, const RosterContactInfo* entry) override;
    AGuestInfo* createGuestInfo(AChatInfo& chat, uint64_t guestId) override;
    AChatInfo* createChatInfo(const UserChatID& chat) override;
    bool startResolveRequest() override { return false; }
    void cancelResolveRequest() override {}
    bool updateUserInfo(uint64_t uid, ZWT::KVReader& reader, bool logMissing, bool markStale) override
    {
        return false;
    }
};

} // namespace DVL::UI
