#pragma once
// WS2SIP::FrameWriter: writes the signalling elements into the frame under
// construction, one element per call, without line breaks; attributes in a
// fixed order, texts and values escaped. Each writer first sends the frame
// when it already holds more than 24576 bytes; the caller sends the frame
// (send()) when it wants the elements to go.
//
// Thread: the session's loop.
// Ownership: owned by its WS2SIP::Session.

#include "WS2SIP/Types.h"
#include "XFL/BaseFrameWriter.h"

#include <cstdint>
#include <string>

namespace WS2SIP {

class Session;

class FrameWriter : public XFL::BaseFrameWriter
{
public:
    static constexpr size_t kSendAbove = 0x6000;

    explicit FrameWriter(Session& session);

    // Classic form when userNumber is empty (to, fromName, fromNumber,
    // version 65543), else the extended form.
    void writeHello(const HelloInfo& info);
    // The rtpKey form for peers above 65542, else the gateway-URL form.
    void writeWelcome(const WelcomeInfo& info);
    void writeInvite(const std::string& sdp);
    // "reInvite" in place of "response" for peers below 65537.
    void writeResponse(int32_t status, const std::string& sdp);
    void writeMessage(const std::string& text);
    void writeChatMsg(const ChatMsg& message);
    void writeVideoCfg(uint32_t version, const std::string& streams, const std::string& slots);
    void writeVideoCmd(uint32_t version, const std::string& command);
    void writeStoped(const std::string& reason);
    void writeVqr(const std::string& text);

private:
    void sendIfFull();
    void textElement(const char* name, const std::string& text);
    void closeTextElement(const char* name, const std::string& text);
    void optionalText(const char* head, const std::string& value);

    Session& m_signalling;
};

} // namespace WS2SIP
