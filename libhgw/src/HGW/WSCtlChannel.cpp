#include "HGW/WSCtlChannel.h"

#include "ASIO/Post.h"
#include "ASIO/ThreadCheck.h"
#include "Log/Log.h"
#include "WS2SIP/FrameWriter.h"

#include <boost/asio/io_context.hpp>

namespace HGW {

WSCtlChannel::WSCtlChannel(AConfCall* owner, const std::string& url)
    : CtlChannel(owner), m_url(url), m_session(true, this), m_connector(&m_session, owner->ioContext()),
      m_ioContext(owner->ioContext())
{
    m_connector.setListener(this);
    LOG(Log::MA1, "HGW::WSCtlChannel[%p]::WSCtlChannel(%.*s)", static_cast<void*>(this), int(m_url.size()),
        m_url.data());
}

WSCtlChannel::~WSCtlChannel()
{
    LOG(Log::MA1, "HGW::WSCtlChannel[%p]::WSCtlChannel(%s)", static_cast<void*>(this), m_url.c_str());
    m_connector.setListener(nullptr);
}

std::string WSCtlChannel::connectionURL(const std::string& url)
{
    std::string result = url;
    if (result.empty() || result.back() != '/')
        result += '/';
    return result + kPathEnd;
}

void WSCtlChannel::start(const std::string& target)
{
    ASSERT_ON(m_ioContext);
    m_connector.connect(connectionURL(m_url));
    WS2SIP::HelloInfo hello;
    hello.to = target;
    if (m_owner) {
        hello.fromName = m_owner->fromName();
        hello.userToken = m_owner->userToken();
    }
    m_session.frameWriter().writeHello(hello);
    flush();
}

void WSCtlChannel::flush()
{
    WS2SIP::FrameWriter& writer = m_session.frameWriter();
    if (writer.hasContent())
        writer.send();
}

void WSCtlChannel::stop()
{
    ASSERT_ON(m_ioContext);
    // The end may be reported from inside close, and the call may let go of
    // the channel there.
    RefObj::Ptr<WSCtlChannel> self;
    self = this;
    m_session.frameWriter().writeStoped("bye");
    flush();
    m_connector.close();
}

void WSCtlChannel::detachOwner()
{
    if (!m_owner)
        return;
    m_owner = nullptr;
    addRef();
    // An open link is closed in order (what is queued, the stoped among it,
    // goes out first) and the channel lives until it has closed: going
    // first, it would cut the link off. A link still connecting is cut off.
    const auto& connection = m_connector.connection();
    const uint32_t state = connection ? connection->getState() : ASIO::IOStream::CLOSED;
    if (state == ASIO::IOStream::CONNECTED || state == ASIO::IOStream::FLUSHING) {
        m_releaseOnLost = true;
        m_connector.close();
        return;
    }
    ASIO::postTo(m_ioContext, [this] { release(); });
}

void WSCtlChannel::sendOffer(const std::string& sdp)
{
    ASSERT_ON(m_ioContext);
    m_session.frameWriter().writeInvite(sdp);
    flush();
}

void WSCtlChannel::sendAnswer(const std::string& sdp)
{
    ASSERT_ON(m_ioContext);
    m_session.frameWriter().writeResponse(200, sdp);
    flush();
}

void WSCtlChannel::onSessionLost()
{
    ASSERT_ON(m_ioContext);
    handleClosed();
    // Not from inside the connector's report: the connector goes with the
    // channel.
    if (m_releaseOnLost) {
        m_releaseOnLost = false;
        ASIO::postTo(m_ioContext, [this] { release(); });
    }
}

void WSCtlChannel::onHello(const WS2SIP::HelloInfo&, uint32_t) {}

void WSCtlChannel::onWelcome(const WS2SIP::WelcomeInfo&, uint32_t) {}

void WSCtlChannel::onInvite(const std::string& sdp)
{
    ASSERT_ON(m_ioContext);
    handleInvite(sdp);
}

void WSCtlChannel::onResponse(int32_t status, const std::string& sdp)
{
    ASSERT_ON(m_ioContext);
    handleResponse(status, sdp);
}

void WSCtlChannel::onMessage(const std::string& text)
{
    ASSERT_ON(m_ioContext);
    handleMessages(text);
}

void WSCtlChannel::onChatMsg(const WS2SIP::ChatMsg&) {}

void WSCtlChannel::onStoped(const std::string&)
{
    ASSERT_ON(m_ioContext);
    handleClosed();
}

void WSCtlChannel::onReplaced() {}

void WSCtlChannel::onDtmf(const std::string&) {}

void WSCtlChannel::onAsn(bool) {}

} // namespace HGW
