#pragma once
// STQ7V::StorageInfo: the storage service configuration that the login reply
// carries (group key 84) and the session core hands to its listener; the
// storage client of the client model takes it over.
//
// authString is a secret (a bearer token): never log it.
//
// Thread: any (plain value).

#include <cstdint>
#include <string>

namespace STQ7V {

struct StorageInfo
{
    static constexpr uint32_t kDefaultLifecycleTTL = 31536000; // 365 days
    static constexpr uint32_t AUTH_BASIC = 1;
    static constexpr uint32_t AUTH_BEARER = 2;

    std::string url;            // key 85
    std::string containerSid;   // key 86
    uint32_t authType = AUTH_BEARER;
    std::string authString;     // key 87
    uint32_t lifecycleTTL = kDefaultLifecycleTTL; // key 88
};

} // namespace STQ7V
