#pragma once
// DVL::AccountAuthInfo: the tokens of one account (main or additional).
// The tokens are secrets: never logged.
//
// Thread: any (plain value).

#include <cstdint>
#include <string>

namespace DVL {

struct AccountAuthInfo
{
    uint64_t account = 0;
    std::string accessToken;
    std::string refreshToken;
    uint32_t expiry = 0;
};

namespace UI {
using AccountAuthInfo = DVL::AccountAuthInfo;
}

} // namespace DVL
