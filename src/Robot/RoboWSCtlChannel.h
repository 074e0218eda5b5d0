#pragma once
// RoboWSCtlChannel: the control channel of a robot call's VoIP leg. It
// greets the media server with the leg's target and user token and can send
// a text message (RT) on the leg's signalling.
//
// Thread: the UI thread (the leg's event loop). Ownership: reference
// counted, held by its leg (HGW::AConfCall); the leg detaches it when it
// stops.

#include "HGW/WSCtlChannel.h"

#include <string>

class RoboWSCtlChannel : public HGW::WSCtlChannel
{
public:
    RoboWSCtlChannel(HGW::AConfCall* owner, const std::string& url);
    ~RoboWSCtlChannel() override;

    // Connects to the URL extended by "ws2sip.new" and sends the hello for
    // the target.
    void start(const std::string& target) override;
    // Sends the text as a message element at once.
    void sendRT(const std::string& text);

private:
    // The leg's event loop (the owner may be detached before the channel goes).
    boost::asio::io_context& m_io;
};
