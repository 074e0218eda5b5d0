#include "Robot/RoboWSCtlChannel.h"

#include "ASIO/ThreadCheck.h"
#include "WS2SIP/FrameWriter.h"

RoboWSCtlChannel::RoboWSCtlChannel(HGW::AConfCall* owner, const std::string& url) : HGW::WSCtlChannel(owner, url) {}

RoboWSCtlChannel::~RoboWSCtlChannel() = default;

void RoboWSCtlChannel::start(const std::string& target)
{
    connector().connect(connectionURL(url()));
    WS2SIP::HelloInfo hello;
    hello.to = target;
    if (HGW::AConfCall* call = owner()) {
        ASSERT_ON(call->ioContext());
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
    session().frameWriter().writeMessage(text);
    flush();
}
