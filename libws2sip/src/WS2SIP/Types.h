#pragma once
// The records of the signalling elements: the greeting (hello), its answer
// (welcome) and a chat message (chatmsg), and the protocol versions.
//
// Thread: any (plain values).

#include <cstdint>
#include <string>

namespace WS2SIP {

// Protocol versions, compared as numbers.
constexpr uint32_t kVersionDefault = 65536;   // a peer that states none
constexpr uint32_t kVersionResponse = 65537;  // from here on "response", below "reInvite"
constexpr uint32_t kVersionGwDirect = 65542;  // up to here welcome carries the gateway URLs
constexpr uint32_t kVersionClassic = 65543;   // announced in the classic hello; above: extended form

// Chat modes of a hello.
enum ChatMode : int32_t { CHAT_ON = 1, CHAT_OFF = 2, CHAT_RT = 3 };

struct HelloInfo
{
    uint32_t version = 0;
    std::string to;         // extended form: toNumber
    std::string fromName;   // extended form: userName
    std::string fromNumber; // extended form: userEmail
    std::string userNumber; // empty: the classic form
    std::string userToken;
    std::string ua;
    bool rtp = true;
    int32_t chat = CHAT_RT;
};

struct WelcomeInfo
{
    uint32_t version = 0;
    uint32_t sid = 0;
    uint32_t key = 0;
    uint32_t rtpKey = 0;
    std::string sbcURL;
    std::string gwURL;
    std::string vqr;
    std::string stun;
};

struct ChatMsg
{
    std::string fromSID;
    std::string fromName;
    std::string toSID;
    std::string text;
    std::string meta;
};

} // namespace WS2SIP
