// The negotiation of HGW::ASDPController: committing offers, taking the
// server's answers, refusals and offers, and checking the remote media.
#include "HGW/ASDPController.h"

#include "ASIO/ThreadCheck.h"
#include "Log/Log.h"

namespace HGW {

namespace {

// The server's placeholder for an address it has not received yet.
constexpr const char* kPlaceholderIp = "1.1.1.1";

} // namespace

// An early return loses nothing: m_changed stays set, and what blocked the commit leads to another
// one, from onTimer or onAnswer, or after a 491 from the timer that onRequestPending makes sure
// of.
void ASDPController::commit()
{
    ASSERT_ON(m_loop);
    if (!m_changed) {
        LOG(Log::DBG, "%s[%p] nothind to commit", m_name.c_str(), m_owner);
        return;
    }
    if (m_timerArmed) {
        LOG(Log::DBG, "%s[%p] ignore commit, have timmer", m_name.c_str(), m_owner);
        return;
    }
    if (m_offerPending) {
        LOG(Log::DBG, "%s[%p] ignore commit, have pending invite", m_name.c_str(), m_owner);
        return;
    }
    const uint32_t now = uint32_t(m_clock());
    // Both times are the low 32 bits of the clock, and the unsigned difference survives their
    // wrap: from 4294967196 to 300 is 400 ms, so an offer goes out.
    const uint32_t elapsed = now - m_lastOfferTime;
    if (elapsed >= kOfferInterval) {
        m_lastOfferTime = now;
        // Set before sendOffer, so a commit made from inside it is turned away instead of sending
        // a second offer.
        m_offerPending = true;
        sendOffer(buildOffer());
        return;
    }
    // With 100 ms elapsed the wait is 250; with 300 elapsed the remaining 50 is raised to 100.
    const uint32_t delay = kOfferInterval - elapsed;
    armTimer(delay < kMinTimer ? kMinTimer : delay, "reinvite");
}

void ASDPController::armTimer(uint32_t milliseconds, const char* what)
{
    LOG(Log::EVT, "%s[%p] set %s timer to %u", m_name.c_str(), m_owner, what, milliseconds);
    m_timerArmed = true;
    setTimer(milliseconds);
}

// Sets m_changed so that the timer's commit has something to send. A timer already armed keeps its
// own delay, so the offer may go out sooner than kResyncDelay.
void ASDPController::requestResync()
{
    m_changed = true;
    if (!m_timerArmed)
        armTimer(kResyncDelay, "reinvite");
}

void ASDPController::onAnswer(const Utils::EString& remoteSdp)
{
    ASSERT_ON(m_loop);
    const SDP::Parser answer(remoteSdp);
    // The offer still counts as pending while the hooks run, so a commit from one of them is
    // ignored until the whole answer is applied. If a mismatch arms the timer here, that also
    // holds back the commit below.
    applyRemote(answer);
    m_offerPending = false;
    commit();
}

void ASDPController::onRequestPending()
{
    ASSERT_ON(m_loop);
    requestResync();
    m_offerPending = false;
}

void ASDPController::onTimer()
{
    ASSERT_ON(m_loop);
    // Cleared first, or the commit at the end would be ignored as still waiting for the timer.
    m_timerArmed = false;
    // If the remote media came right after the timer was armed and nothing changed here, commit
    // finds nothing to do and no offer is sent.
    if (!m_changed && !verifyRemoteMedias()) {
        LOG(Log::PNC, "%s[%p] - remote media is invalid, setup reinvite", m_name.c_str(), m_owner);
        m_changed = true;
    }
    LOG(Log::DBG, "%s[%p] try commit medias", m_name.c_str(), m_owner);
    commit();
}

void ASDPController::reset()
{
    ASSERT_ON(m_loop);
    // With the id back at 0, applyRemote takes the next non-zero id as a new assignment.
    // m_lastOfferTime is kept, so the next offer still respects the interval.
    m_connectionId = 0;
    for (Media* media : {&m_audio, &m_video, &m_lumaview}) {
        media->remoteIp.clear();
        // Port 0 makes the next endpoint received count as a change even when it equals the old
        // one, so the hook runs again.
        media->remotePort = 0;
    }
    m_changed = true;
    m_offerPending = false;
    m_timerArmed = false;
}

void ASDPController::applyRemote(const SDP::Parser& remote)
{
    const uint32_t id = remote.connectionId();
    if (id != 0 && id != m_connectionId) {
        if (m_connectionId == 0) {
            m_connectionId = id;
            LOG(Log::EVT, "%s[%p] assign connection ID %u", m_name.c_str(), m_owner, id);
            onConnectionId();
        } else {
            LOG(Log::PNC, "%s[%p] try change connection id from %u to %u", m_name.c_str(), m_owner, m_connectionId,
                id);
        }
    }
    if (applyRemoteMedia(m_audio, remote.audio()))
        onRemoteAudio();
    if (applyRemoteMedia(m_video, remote.video()))
        onRemoteVideo();
    const bool lumaviewChanged = applyRemoteMedia(m_lumaview, remote.lumaview());
    const Utils::EString intIp = remote.lumaviewIntIp();
    // The internal address is not part of the Media record, so applyRemoteMedia cannot notice its
    // change. Alone it counts only while the lumaview has a remote port.
    if (lumaviewChanged || (m_lumaview.remotePort != 0 && (intIp != Utils::EString(m_lumaviewIntIp) ||
                                                            remote.lumaviewIntPort() != m_lumaviewIntPort))) {
        m_lumaviewIntIp = intIp.toString();
        m_lumaviewIntPort = remote.lumaviewIntPort();
        onRemoteLumaview();
    }
    // This arms the timer without setting m_changed, so onTimer checks again before offering. A
    // lumaview with a non-zero port but the placeholder address thus gets 1000 ms to receive its
    // real one.
    if (!m_timerArmed && !m_changed && !verifyRemoteMedias())
        armTimer(kResyncDelay, "media verification");
}

// Gives true when the media's hook should run. A mismatch does not keep the remote values from
// being stored, and while m_changed is set it is only logged, because a new offer is due anyway.
bool ASDPController::applyRemoteMedia(Media& local, const SDP::Parser::Media& remote)
{
    const bool found = remote.port != 0;
    if (!found) {
        const bool forgotten = forgetRemote(local);
        if (touches(local)) {
            if (!m_changed) {
                LOG(Log::PNC, "%s[%p] media %u not found in remote SDP", m_name.c_str(), m_owner, local.id);
                requestResync();
            } else {
                LOG(Log::EVT, "%s[%p] media %u not found in remote SDP, sync in progress", m_name.c_str(), m_owner,
                    local.id);
            }
        }
        return forgotten;
    }
    if (touches(local)) {
        // Video and lumaview get here only when enabled; a disabled audio still has its m-line and
        // is expected back as NoVoice.
        const uint32_t expected = local.enabled ? local.payloadType : uint32_t(SDP::NoVoice);
        if (remote.payloadType != expected) {
            const uint32_t level = m_changed ? Log::EVT : Log::PNC;
            LOG(level, "%s[%p] receive codec %u expected %u for media %u", m_name.c_str(), m_owner,
                remote.payloadType, expected, local.id);
            if (level == Log::PNC)
                requestResync();
        }
    } else if (!m_changed) {
        LOG(Log::PNC, "%s[%p] media %u found in remote SDP", m_name.c_str(), m_owner, local.id);
        requestResync();
    } else {
        LOG(Log::EVT, "%s[%p] media %u found in remote SDP, sync in progress", m_name.c_str(), m_owner, local.id);
    }

    bool changed = false;
    if (remote.address != Utils::EString(local.remoteIp) || remote.port != local.remotePort ||
        remote.mode != local.remoteMode) {
        LOG(Log::EVT, "%s[%p] remote changed [%s:%u].%u => [%.*s:%u].%u for media %u", m_name.c_str(), m_owner,
            local.remoteIp.c_str(), local.remotePort, local.remoteMode, remote.address.length(),
            remote.address.data(), remote.port, remote.mode, local.id);
        local.remoteIp = remote.address.toString();
        local.remotePort = remote.port;
        local.remoteMode = remote.mode;
        changed = true;
    }
    if (remote.cryptoKey != Utils::EString(local.remoteCryptoKey)) {
        LOG(Log::DBG, "%s[%p] remote crypto changed for media %u", m_name.c_str(), m_owner, local.id);
        local.remoteCryptoKey = remote.cryptoKey.toString();
        changed = true;
    }
    return changed;
}

// The remote side no longer carries the media: forget its endpoint.
bool ASDPController::forgetRemote(Media& local)
{
    // True only when there was an endpoint to forget, so repeated descriptions without the media
    // do not run the hook again.
    if (local.remotePort == 0)
        return false;
    LOG(Log::EVT, "%s[%p] remote changed [%s:%u].%u => [:0].0 for media %u", m_name.c_str(), m_owner,
        local.remoteIp.c_str(), local.remotePort, local.remoteMode, local.id);
    local.remoteIp.clear();
    local.remotePort = 0;
    local.remoteMode = 0;
    return true;
}

// Only the first failure found is logged. Audio is not checked here: applyRemoteMedia already asks
// for a resync when it is missing.
bool ASDPController::verifyRemoteMedias() const
{
    const char* failure = nullptr;
    if (m_video.enabled && m_video.remotePort == 0)
        failure = "video media not received on remote peer";
    else if (!m_video.enabled && m_video.remotePort != 0)
        failure = "unexpected video media on remote peer";
    else if (m_lumaview.enabled && m_lumaview.remotePort == 0)
        failure = "Lumaview media not received on remote peer";
    else if (m_lumaview.enabled && m_lumaview.remoteIp == kPlaceholderIp)
        failure = "Lumaview real IP not received";
    else if (!m_lumaview.enabled && m_lumaview.remotePort != 0)
        failure = "unexpected Lumaview media on remote peer";
    if (failure) {
        LOG(Log::PNC, "%s[%p] %s", m_name.c_str(), m_owner, failure);
        return false;
    }
    LOG(Log::DBG, "%s[%p] - remote medias is OK", m_name.c_str(), m_owner);
    return true;
}

} // namespace HGW
