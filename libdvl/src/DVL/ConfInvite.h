#pragma once
// DVL::ConfInvite: a conference-call invite as the core reports it, filled
// by the session core from a received CnfInvite packet; and the names of
// the conference member states and reasons.
//
// Thread: the owner's; reference counted.

#include "DVL/UserChatID.h"
#include "RefObj.h"
#include "Utils/EString.h"

#include <cstdint>
#include <string>

namespace DVL {

class ConfInvite : public RefObj
{
public:
    ConfInvite();
    ConfInvite(const ConfInvite& other);
    ConfInvite& operator=(const ConfInvite&) = default;
    ~ConfInvite() override;

    // Member states 1 "DECLINED", 2 "JOINED", 3 "LEAVE", 4 "MISSING", other
    // "UNKNOWN"; from a name (exact case and length) 0 when unknown.
    static const char* memberStateName(uint32_t code) noexcept;
    static uint32_t memberStateFromName(const Utils::EString& name) noexcept;
    // Reasons 1 "REJECTED", 2 "UNANSWERED", other "UNKNOWN".
    static const char* reasonName(uint32_t code) noexcept;
    static uint32_t reasonFromName(const Utils::EString& name) noexcept;

    UserChatID chat;          // packet chat id and the channel's account
    uint64_t inviterUid = 0;  // fixed part 32
    std::string text3;
    std::string text14;
    std::string text2;
    std::string text15;
    std::string text106;
    uint64_t callId = 0;      // fixed part 40
    uint64_t value44 = 0;
    uint64_t value48 = 0;     // fixed part 48
    ZWT::ChatID confChatId;   // key 38
    bool stopFlag = false;    // header flag 0x4
    bool ownFlag = false;     // the inviter is the own account
    bool thirdFlag = false;   // set by the client model's copy
    bool flag20 = false;      // the u16 at fixed part 20 is not zero
};

} // namespace DVL
