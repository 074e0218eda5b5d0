/*
 * Drives one call's media leg: start opens the streams on the channel's local address, passes
 * address and ports to the SDP controller and commits an offer, and onMessage turns the server's
 * text lines into switches of the lumaview media, again followed by a commit. Without a channel,
 * start does nothing, so createCtlChannel comes first. The conference numbers must arrive before
 * the end-of-joining line, which hands them to the lumaview handler. After stop the channel is
 * still attached; reset detaches it and makes room for a new one.
 */
#include "HGW/AConfCall.h"

#include "ASIO/ThreadCheck.h"
#include "Exception.h"
#include "HGW/RTPCrypto.h"
#include "HGW/WSCtlChannel.h"
#include "Log/Log.h"
#include "Utils/Random.h"

namespace HGW {

namespace {

// Draws the streams' ports when the application gives no generator.
Utils::Random& libraryRandom()
{
    // One generator serves all calls that were given none, so it must outlive them; it is created
    // on first use.
    static Utils::Random random;
    return random;
}

} // namespace

AConfCall::AConfCall(boost::asio::io_context& ioContext, Utils::Random* random)
    : m_ioContext(ioContext), m_random(random ? *random : libraryRandom()), m_client(*this),
      m_timer(new ASIO::Timer(ioContext))
{
    LOG(Log::MA1, "HGW::AConfCall[%p]::AConfCall()", static_cast<void*>(this));
}

AConfCall::~AConfCall()
{
    LOG(Log::MA1, "HGW::AConfCall[%p]::~AConfCall()", static_cast<void*>(this));
    m_timer->stop();
    // Someone else may still hold the channel, and its pointer to this call is not counted, so it
    // has to be cleared before the call goes away.
    if (m_ctlChannel)
        m_ctlChannel->detachOwner();
    releaseStream(m_audioStream);
    releaseStream(m_videoStream);
    m_lumaviewHandler.reset();
}

void AConfCall::releaseStream(RefObj::Ptr<RTPStream>& stream)
{
    if (!stream)
        return;
    // A count of 1 here means that the reset below frees the stream.
    LOG(Log::MA1, "Release stream %p %i", static_cast<void*>(stream.get()), stream->refCount());
    stream.reset();
}

void AConfCall::createCtlChannel(const std::string& url)
{
    ASSERT_ON(m_ioContext);
    if (m_ctlChannel)
        Exception::raise("Control channel already created for AConfCall[%p]", static_cast<void*>(this));
    const Utils::EString text(url);
    if (!text.startsWith("wss://") && !text.startsWith("ws://"))
        Exception::raise("Unsuported CALL URL [%s]", url.c_str());
    m_ctlChannel = RefObj::Ptr<CtlChannel>(new WSCtlChannel(this, url));
}

void AConfCall::start(const std::string& target)
{
    ASSERT_ON(m_ioContext);
    if (!m_ctlChannel)
        return;
    const RefObj::Ptr<CtlChannel> channel = m_ctlChannel;
    channel->start(target);
    // The address is read after the channel's start and set before the commit, since the offer
    // carries it.
    m_client.setLocalIp(channel->localIp());
    if (m_audioStream)
        openStream(*m_audioStream, m_client.audio());
    if (m_videoStream) {
        openStream(*m_videoStream, m_client.video());
        // A key set on a disabled media does not mark the description as changed; the enabling
        // below does.
        if (RTPCrypto* crypto = m_videoStream->crypto())
            m_client.setCrypto(m_client.video(), crypto->localKey());
        m_client.setMediaEnabled(m_client.video(), true);
    }
    m_client.commit();
}

void AConfCall::openStream(RTPStream& stream, ASDPController::Media& media)
{
    // The port is known only once the stream is open, so the order of these two calls matters.
    stream.open(m_ctlChannel->localIp().c_str(), m_random);
    m_client.setLocalPort(media, stream.localPort());
}

void AConfCall::stop(bool closeStreams)
{
    ASSERT_ON(m_ioContext);
    // What stop sets off may drop the application's last reference.
    RefObj::Ptr<AConfCall> self;
    self = this;
    m_timer->stop();
    if (closeStreams) {
        if (m_audioStream)
            m_audioStream->close();
        if (m_videoStream)
            m_videoStream->close();
    }
    if (m_lumaviewHandler)
        m_lumaviewHandler->stop();
    if (m_ctlChannel && !m_ended) {
        const RefObj::Ptr<CtlChannel> channel = m_ctlChannel;
        channel->stop();
    }
}

void AConfCall::reset()
{
    ASSERT_ON(m_ioContext);
    m_timer->stop();
    m_ended = false;
    m_confNumber1 = 0;
    m_confNumber2 = 0;
    if (m_ctlChannel) {
        m_ctlChannel->detachOwner();
        m_ctlChannel.reset();
    }
    m_client.reset();
}

// Signalling messages ----------------------------------------------------------

void AConfCall::onMessage(const Utils::EString& line)
{
    ASSERT_ON(m_ioContext);
    // The prefixes are cut from this copy, so that line stays whole for the exact comparison
    // further down.
    Utils::EString rest = line;
    if (rest.skipPrefix("NOTIFY-BROADCAST-START ")) {
        onBroadcastStart(rest.leadingUInt());
    } else if (rest.skipPrefix("NOTIFY-BROADCAST-REJECT ")) {
        // A reject that says "Cancelled" is dropped, which leaves the lumaview media as it was.
        if (!rest.contains("Cancelled"))
            onBroadcastReject(rest.leadingUInt());
    } else if (line == "NOTIFY-ENDOFJOINING") {
        onEndOfJoining();
    } else if (rest.skipPrefix("NOTIFY-CONFERENCE")) {
        // Each take consumes its digits, so "NOTIFY-CONFERENCE 12 34" stores 12 and then 34.
        m_confNumber1 = rest.trimLeft().takeUInt64();
        m_confNumber2 = rest.trimLeft().takeUInt64();
    }
}

void AConfCall::switchLumaview(bool accepted, bool on)
{
    if (!accepted)
        return;
    m_client.setMediaEnabled(m_client.lumaview(), on);
    m_client.commit();
}

void AConfCall::onBroadcastStart(uint32_t number)
{
    if (m_lumaviewHandler)
        switchLumaview(m_lumaviewHandler->acceptBroadcastStart(number), true);
}

void AConfCall::onBroadcastReject(uint32_t number)
{
    if (m_lumaviewHandler)
        switchLumaview(m_lumaviewHandler->acceptBroadcastReject(number), false);
}

void AConfCall::onEndOfJoining()
{
    if (m_lumaviewHandler)
        switchLumaview(
            m_lumaviewHandler->acceptEndOfJoining(m_confNumber1, m_confNumber2, m_client.connectionId()), true);
}

} // namespace HGW
