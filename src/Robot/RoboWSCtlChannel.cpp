/*
 * Opens a leg's signalling and sends on it: start() connects, then writes the hello through the
 * session's frame writer, and sendRT() writes later texts the same way, each write followed by a
 * flush.
 */
#include "Robot/RoboWSCtlChannel.h"

#include "ASIO/ThreadCheck.h"
#include "WS2SIP/FrameWriter.h"

// The owner is dereferenced here, so it must not be null.
RoboWSCtlChannel::RoboWSCtlChannel(HGW::AConfCall* owner, const std::string& url)
    : HGW::WSCtlChannel(owner, url), m_io(owner->ioContext())
{
}

RoboWSCtlChannel::~RoboWSCtlChannel() = default;

void RoboWSCtlChannel::start(const std::string& target)
{
    ASSERT_ON(m_io);
    connector().connect(connectionURL(url()));
    WS2SIP::HelloInfo hello;
    hello.to = target;
    // With the owner already detached, the hello still goes out, carrying only the target.
    if (HGW::AConfCall* call = owner()) {
        // The robot sets no user name: the writer then uses the "to" form.
        hello.fromName = call->fromName();
        hello.userNumber = call->fromName();
        hello.userToken = call->userToken();
    }
    session().frameWriter().writeHello(hello);
    flush();
}

void RoboWSCtlChannel::sendRT(const std::string& text)
{
    ASSERT_ON(m_io);
    session().frameWriter().writeMessage(text);
    flush();
}
