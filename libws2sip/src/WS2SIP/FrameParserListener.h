#pragma once
// WS2SIP::FrameParserListener: what the signalling parser reports, one
// operation per element received. The control channel implements it.
//
// Thread: the session's loop. Ownership: not owned by the parser.

#include "WS2SIP/Types.h"

#include <cstdint>
#include <string>

namespace WS2SIP {

class FrameParserListener
{
public:
    virtual ~FrameParserListener();

    // Default: a PNC line "WS2SIP:: Unexpected redirect [<url>]".
    virtual void onRedirect(const std::string& url);
    virtual void onHello(const HelloInfo& info, uint32_t version) = 0;
    virtual void onWelcome(const WelcomeInfo& info, uint32_t version) = 0;
    virtual void onInvite(const std::string& sdp) = 0;
    virtual void onResponse(int32_t status, const std::string& sdp) = 0;
    virtual void onMessage(const std::string& text) = 0;
    virtual void onChatMsg(const ChatMsg& message) = 0;
    virtual void onStoped(const std::string& reason) = 0;
    virtual void onReplaced() = 0;
    virtual void onDtmf(const std::string& event) = 0;
    virtual void onAsn(bool mode) = 0;
    // Default: nothing.
    virtual void onFsPresent(bool paused);
    // Default: nothing.
    virtual void onVqr(const std::string& text);
    // Defaults: a PNC line each.
    virtual void onVideoCfg(uint32_t version, const std::string& streams, const std::string& slots);
    virtual void onVideoCmd(uint32_t version, const std::string& slots);
};

} // namespace WS2SIP
