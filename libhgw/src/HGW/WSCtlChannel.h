#pragma once
// HGW::WSCtlChannel: a conference call's control channel over a WebSocket
// (XFL::WSConnector) that carries the signalling elements (WS2SIP) in
// numbered XML frames. It connects to the call URL extended by "ws2sip.new",
// greets the server with a hello, sends the call's offers and answers and a
// stoped at the end, and hands what the server sends (offers, responses,
// message lines, stoped, the loss of the session) to its call.
//
// Each element travels in a frame of its own. Frames written before the
// WebSocket is open wait in the session's queue. No restore URL is set, so a
// lost connection ends the session at once.
//
// Thread: the owning call's event loop (also the connector's).
// Ownership: reference counted, held by its call; detachOwner keeps the
// channel alive until the loop has finished what is under way and, when
// its link is open, closes the link and keeps the channel until it has
// closed.

#include "HGW/AConfCall.h"
#include "WS2SIP/FrameParserListener.h"
#include "WS2SIP/Session.h"
#include "XFL/WSConnector.h"

#include <string>

namespace HGW {

class WSCtlChannel : public AConfCall::CtlChannel,
                     public XFL::WSConnector::Listener,
                     public WS2SIP::FrameParserListener
{
public:
    static constexpr const char* kPathEnd = "ws2sip.new";

    WSCtlChannel(AConfCall* owner, const std::string& url);
    ~WSCtlChannel() override;

    // Connects and queues a hello that names the target.
    void start(const std::string& target) override;
    // Sends stoped ("bye") and closes; the end is reported as a lost session.
    void stop() override;
    void detachOwner() override;
    void sendOffer(const std::string& sdp) override;
    void sendAnswer(const std::string& sdp) override;

    void onSessionLost() override;

    void onHello(const WS2SIP::HelloInfo& info, uint32_t version) override;
    void onWelcome(const WS2SIP::WelcomeInfo& info, uint32_t version) override;
    void onInvite(const std::string& sdp) override;
    void onResponse(int32_t status, const std::string& sdp) override;
    void onMessage(const std::string& text) override;
    void onChatMsg(const WS2SIP::ChatMsg& message) override;
    void onStoped(const std::string& reason) override;
    void onReplaced() override;
    void onDtmf(const std::string& event) override;
    void onAsn(bool mode) override;

    // The URL the connector opens: url, "/" unless it ends with one, kPathEnd.
    static std::string connectionURL(const std::string& url);

    const std::string& url() const { return m_url; }
    WS2SIP::Session& session() { return m_session; }
    XFL::WSConnector& connector() { return m_connector; }

protected:
    // Sends the frame under construction, when it holds an element.
    void flush();

private:
    std::string m_url;
    WS2SIP::Session m_session;
    XFL::WSConnector m_connector;
    boost::asio::io_context& m_ioContext;
    // Detached with its link open: the end of the link releases the
    // reference detachOwner took.
    bool m_releaseOnLost = false;
};

} // namespace HGW
