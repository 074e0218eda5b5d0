// The SDP controller and the control channel of a conference call: how the
// controller's decisions reach the streams, the channel and the timer, and
// how what the channel receives reaches the call.

#include "HGW/AConfCall.h"

#include "HGW/RTPCrypto.h"
#include "Log/Log.h"
#include "Utils/functions.h"

namespace HGW {

// HGWClient --------------------------------------------------------------------

AConfCall::HGWClient::HGWClient(AConfCall& owner)
    : ASDPController(&owner, "AConfCall", {}, &owner.ioContext()), m_owner(owner)
{
}

void AConfCall::HGWClient::onRemoteAudio()
{
    LOG(Log::DBG, "On Remote audio: %s:%u", audio().remoteIp.c_str(), audio().remotePort);
    if (m_owner.m_audioStream)
        m_owner.m_audioStream->setRemote(audio().remoteIp, audio().remotePort);
}

void AConfCall::HGWClient::onRemoteVideo()
{
    LOG(Log::DBG, "On Remote video: %s:%u", video().remoteIp.c_str(), video().remotePort);
    RTPStream* stream = m_owner.m_videoStream.get();
    if (!stream)
        return;
    stream->setRemote(video().remoteIp, video().remotePort);
    if (RTPCrypto* crypto = stream->crypto())
        crypto->setRemoteKey(video().remoteCryptoKey);
}

void AConfCall::HGWClient::onRemoteLumaview()
{
    LOG(Log::DBG, "On Remote lumaview: %s:%u", lumaview().remoteIp.c_str(), lumaview().remotePort);
    // "1.1.1.1" is the server's placeholder for an address it has not got yet.
    if (!m_owner.m_lumaviewHandler || lumaview().remoteIp == "1.1.1.1")
        return;
    m_owner.m_lumaviewHandler->setRemote(Utils::textToIpv4(lumaview().remoteIp.c_str()), lumaview().remotePort,
                                         Utils::textToIpv4(lumaviewIntIp().c_str()), lumaviewIntPort());
}

void AConfCall::HGWClient::onConnectionId()
{
    m_owner.onCallIdAssigned();
}

void AConfCall::HGWClient::sendOffer(const std::string& sdp)
{
    if (m_owner.m_ctlChannel)
        m_owner.m_ctlChannel->sendOffer(sdp);
}

void AConfCall::HGWClient::setTimer(uint32_t milliseconds)
{
    const uint32_t delay = m_owner.m_timerDelay ? m_owner.m_timerDelay(milliseconds) : milliseconds;
    // The call stops the timer before it goes, so the callback never outlives it.
    m_owner.m_timer->start(delay, [this] { onTimer(); });
}

// CtlChannel -------------------------------------------------------------------

AConfCall::CtlChannel::CtlChannel(AConfCall* owner) : m_owner(owner), m_localIp(localIpAddress) {}

RefObj::Ptr<AConfCall> AConfCall::CtlChannel::heldOwner() const
{
    RefObj::Ptr<AConfCall> owner;
    owner = m_owner;
    return owner;
}

void AConfCall::CtlChannel::handleInvite(const std::string& sdp)
{
    if (const RefObj::Ptr<AConfCall> owner = heldOwner())
        sendAnswer(owner->m_client.buildAnswer(sdp));
}

void AConfCall::CtlChannel::handleResponse(int32_t status, const std::string& sdp)
{
    const RefObj::Ptr<AConfCall> owner = heldOwner();
    if (!owner)
        return;
    if (status == 200) {
        owner->m_client.onAnswer(sdp);
        owner->on200OkReceived();
    } else if (status == 491) {
        owner->m_client.onRequestPending();
    } else {
        LOG(Log::PNC, "Unsuported response code %i", status);
    }
}

void AConfCall::CtlChannel::handleMessages(const std::string& text)
{
    Utils::EString rest(text);
    // The call may let go of the channel while it takes a line.
    while (!rest.empty()) {
        const RefObj::Ptr<AConfCall> owner = heldOwner();
        if (!owner)
            return;
        const Utils::EString line = rest.takeLine();
        if (!line.empty())
            owner->onMessage(line);
    }
}

void AConfCall::CtlChannel::handleClosed()
{
    const RefObj::Ptr<AConfCall> owner = heldOwner();
    if (!owner)
        return;
    // The end of the server's stoped is followed by the end of the
    // connection: the call hears of its end once.
    if (owner->m_ended) {
        LOG(Log::DBG, "HGW::AConfCall[%p] already closed", static_cast<void*>(owner.get()));
        return;
    }
    owner->m_ended = true;
    owner->onCallClosed();
}

} // namespace HGW
