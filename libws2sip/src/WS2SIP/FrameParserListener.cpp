/*
 * Default bodies for the callbacks a listener may leave alone: redirect, video-cfg and video-cmd
 * leave a PNC line and change nothing, while fspresent and vqr are dropped without a trace.
 */
#include "WS2SIP/FrameParserListener.h"

#include "Log/Log.h"

namespace WS2SIP {

FrameParserListener::~FrameParserListener() = default;

void FrameParserListener::onRedirect(const std::string& url)
{
    LOG(Log::PNC, "WS2SIP:: Unexpected redirect [%s]", url.c_str());
}

void FrameParserListener::onFsPresent(bool) {}

void FrameParserListener::onVqr(const std::string&) {}

void FrameParserListener::onVideoCfg(uint32_t, const std::string&, const std::string&)
{
    LOG(Log::PNC, "KRV:: unexpected VIDEO-CFG command");
}

void FrameParserListener::onVideoCmd(uint32_t, const std::string&)
{
    LOG(Log::PNC, "KRV:: unexpected VIDEO-CMD command");
}

} // namespace WS2SIP
