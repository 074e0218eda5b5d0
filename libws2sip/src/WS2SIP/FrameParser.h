#pragma once
// WS2SIP::FrameParser: reads the signalling elements out of received XFL
// messages and reports each to the listener.
//
// Outside frames: fspresent, replaced, asn, redirect (webmt and video are
// ignored); inside a frame: hello, welcome, invite, response, message,
// chatmsg, stoped, dtmf, asn, vqr, video-cfg and video-cmd. Anything else is
// skipped with the frame layer's log line; children of the attribute-only
// elements are skipped one by one. Required attributes that are missing or
// malformed, and booleans other than "on" and "off", raise XML::XMLException
// (the error text never carries the value of a key).
//
// Thread: the session's loop.
// Ownership: owned by its WS2SIP::Session; the listener is not owned.

#include "WS2SIP/Types.h"
#include "XFL/BaseFrameParser.h"

#include <cstdint>
#include <string>

namespace WS2SIP {

class FrameParserListener;
class Session;

class FrameParser : public XFL::BaseFrameParser
{
public:
    FrameParser(Session& session, FrameParserListener* listener);
    ~FrameParser() override;

    void setListener(FrameParserListener* listener) noexcept { m_listener = listener; }
    FrameParserListener* listener() const noexcept { return m_listener; }

protected:
    XML::Listener* onRootTag(const std::string& name, const XML::AttributesStorage& attributes) override;
    XML::Listener* onFrameTag(const std::string& name, const XML::AttributesStorage& attributes) override;
    void onFrameTagEnd(const std::string& name) override;

private:
    // Collects one chatmsg element (attributes, text and meta children).
    class ChatMsgParser : public XML::Listener
    {
    public:
        explicit ChatMsgParser(FrameParser& owner) : m_owner(owner) {}
        void onBegin(const std::string& name, const XML::AttributesStorage& attributes) override;
        XML::Listener* onStart(const std::string& name, const XML::AttributesStorage& attributes) override;
        bool onEnd(const std::string& name) override;
        void release() override {}

    private:
        FrameParser& m_owner;
        uint32_t m_depth = 0;
        ChatMsg m_message;
    };

    void readHello(const XML::AttributesStorage& attributes);
    void readWelcome(const XML::AttributesStorage& attributes);
    bool handleRoot(const std::string& name, const XML::AttributesStorage& attributes);
    bool handleInFrame(const std::string& name, const XML::AttributesStorage& attributes);

    Session& m_signalling;
    FrameParserListener* m_listener;
    int32_t m_status = 0;
    ChatMsgParser m_chatMsg{*this};
};

} // namespace WS2SIP
