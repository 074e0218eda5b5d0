#pragma once
// DVL::UI::ConnectionSettings: where the client connects and how it logs in.
// The client model keeps the record; the network bridge, the core client and
// its transport get copies of it.
//
// The password and the tokens are secrets: nothing that logs connection
// settings may write them.
//
// Thread: any (plain value, copied across threads).

#include <cstdint>
#include <string>

namespace DVL::UI {

struct ConnectionSettings
{
    std::string serviceUrl;
    bool loginFlag = false;        // bit 0 of the login packet's flag word
    std::string login;             // login name
    std::string password;          // credential
    std::string accessToken;
    std::string refreshToken;
    std::string tokenServiceUrl;
    std::string tokenClientId;
    std::string tokenClientSecret;
    uint32_t tokenExpiry = 0;
    std::string applicationId;     // device text 1
    std::string deviceUid;         // device text 2
    std::string deviceText3;
    std::string deviceText4;
    std::string deviceName;        // device text 5, never sent at login
    uint32_t options = 0;          // login option word
};

} // namespace DVL::UI

namespace DVL {

// The five device texts of a connection (the last, the device name, is kept
// but never sent).
struct DeviceTexts
{
    std::string applicationId;
    std::string deviceUid;
    std::string text3;
    std::string text4;
    std::string deviceName;
};

} // namespace DVL
