#pragma once
// DVL::UI::TokensAPIInfo: the token service settings of a NetClient (base
// URL, client id and secret, device id and name), taken from the connection
// settings at the first connect and kept for the NetClient's life.
//
// The client secret is a secret: never logged.
//
// Thread: network thread. Ownership: reference counted; held by the token
// collection and by each token manager.

#include "RefObj.h"

#include <string>

namespace DVL::UI {

struct ConnectionSettings;

class TokensAPIInfo : public RefObj
{
public:
    // Copies the five fields when none are stored yet; later changes are
    // ignored (logged).
    void init(const ConnectionSettings& settings);
    bool configured() const noexcept { return !baseUrl.empty(); }

    std::string baseUrl;
    std::string clientId;
    std::string clientSecret;
    std::string deviceId;
    std::string deviceName;
};

} // namespace DVL::UI
