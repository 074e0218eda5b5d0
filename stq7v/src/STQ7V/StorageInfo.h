#pragma once
// STQ7V::StorageInfo: the storage service configuration that the login reply
// carries (group key 84) and the session core hands to its listener; the
// storage client's loaders copy it at construction.
//
// authString is a secret (a bearer token, or user and password): never log
// it.
//
// Thread: any (plain value).

#include <cstdint>
#include <string>

namespace ASIO {
class HTTPLoaderPlugin;
}

namespace STQ7V {

struct StorageInfo
{
    static constexpr uint32_t kDefaultLifecycleTTL = 31536000; // 365 days
    static constexpr uint32_t AUTH_BASIC = 1;
    static constexpr uint32_t AUTH_BEARER = 2;

    std::string url;            // key 85: base URL of every request
    std::string containerSid;   // key 86: sent with every upload
    uint32_t authType = AUTH_BEARER;
    std::string authString;     // key 87: "user:password" (basic) or the token
    uint32_t ttl = kDefaultLifecycleTTL; // key 88: seconds an upload lives

    // The authorisation plug-in of a loader: Auth::BaseHTTP for basic,
    // Auth::BearerHTTP for bearer, null for any other type. The loader that
    // takes it owns it. A basic credential without a user name or a password
    // is logged (without the credential) and sent whole as the user name; a
    // bearer token that cannot go into a header line (a control byte) is
    // logged and gives no plug-in.
    ASIO::HTTPLoaderPlugin* createHTTPAuth() const;
};

} // namespace STQ7V
