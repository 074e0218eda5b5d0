#pragma once
// The favourites part a resolver holds for its account (the phone-call side
// is DVL/UI/Calls/NetPCM.h).
//
// Thread: network thread. Ownership: members of their Resolver.

#include "DVL/UserChatID.h"

#include <cstdint>

namespace DVL::UI {

// The account's favourite chats. Stand-in: logs what it is given.
class FavoritesMgr
{
public:
    void setFavorite(const UserChatID& chat, bool add);
    void onUserData(uint64_t version, const char* bytes, uint32_t length);
    void onSaveProgress(uint32_t number, uint32_t status);
};

} // namespace DVL::UI
