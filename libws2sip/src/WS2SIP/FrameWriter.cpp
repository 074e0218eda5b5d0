/*
 * Turns the signalling records into XML appended to m_buffer, the frame the base class is
 * building. Each public writer checks the loop thread, lets sendIfFull flush what earlier calls
 * left, then appends one whole element, so no element is split between two frames. The session's
 * peer version, 0 until one is set, picks the form of welcome and response. Whatever is appended
 * last waits in the buffer for send().
 */
#include "WS2SIP/FrameWriter.h"

#include "ASIO/ThreadCheck.h"
#include "WS2SIP/Session.h"
#include "XML/Escaping.h"

namespace WS2SIP {

FrameWriter::FrameWriter(Session& session) : XFL::BaseFrameWriter(session), m_signalling(session) {}

void FrameWriter::sendIfFull()
{
    // The size counts the 64-byte prefix, so a send needs more than 24512 bytes of content. The
    // test runs before an element is appended, not after, so one large element can carry a frame
    // past the limit.
    if (m_buffer.size() > kSendAbove)
        send();
}

void FrameWriter::optionalText(const char* head, const std::string& value)
{
    // Leaves the attribute out altogether when empty, where attrText would write it with empty
    // quotes.
    if (!value.empty())
        attrText(head, value);
}

// <name>escaped text</name>
void FrameWriter::textElement(const char* name, const std::string& text)
{
    sendIfFull();
    m_buffer += '<';
    m_buffer += name;
    m_buffer += '>';
    closeTextElement(name, text);
}

// The escaped text and the end tag of an element whose start tag is written.
void FrameWriter::closeTextElement(const char* name, const std::string& text)
{
    // No size check here: a send between start and end tag would cut the element in two.
    XML::appendEscaped(m_buffer, text);
    m_buffer += "</";
    m_buffer += name;
    m_buffer += '>';
}

void FrameWriter::writeHello(const HelloInfo& info)
{
    ASSERT_ON(m_signalling.loop());
    sendIfFull();
    const bool classic = info.userNumber.empty();
    if (classic) {
        attrText("<hello to=\"", info.to);
        attrText(" fromName=\"", info.fromName);
        attrText(" fromNumber=\"", info.fromNumber);
    } else {
        attrText("<hello toNumber=\"", info.to);
        attrText(" userName=\"", info.fromName);
        optionalText(" userEmail=\"", info.fromNumber);
        attrText(" userNumber=\"", info.userNumber);
    }
    optionalText(" userToken=\"", info.userToken);
    // CHAT_RT, the default, matches neither branch and writes no chat attribute.
    if (info.chat == CHAT_ON)
        m_buffer += " chat=\"on\"";
    else if (info.chat == CHAT_OFF)
        m_buffer += " chat=\"off\"";
    if (!info.rtp)
        m_buffer += " rtp=\"off\"";
    // The classic form announces 65543 whatever info.version holds.
    attrUInt(" version=\"", classic ? kVersionClassic : info.version);
    attrText(" ua=\"", info.ua);
    m_buffer += " />";
}

void FrameWriter::writeWelcome(const WelcomeInfo& info)
{
    ASSERT_ON(m_signalling.loop());
    sendIfFull();
    attrUInt("<welcome sid=\"", info.sid);
    attrUInt(" key=\"", info.key);
    // Strictly above: 65542 still gets the URL form, 65543 gets rtpKey. A peer version of 0 also
    // takes the URL form, in which gwURL and sbcURL each go out twice, under an additional name.
    if (m_signalling.peerVersion() > kVersionGwDirect) {
        attrUInt(" rtpKey=\"", info.rtpKey);
    } else {
        attrText(" gwDirectURL=\"", info.gwURL);
        attrText(" mySBCURL=\"", info.sbcURL);
        m_buffer += " gwWEBPath=\"\"";
    }
    attrText(" gwURL=\"", info.gwURL);
    attrText(" sbcURL=\"", info.sbcURL);
    attrUInt(" version=\"", info.version);
    attrText(" vqr=\"", info.vqr);
    optionalText(" stun=\"", info.stun);
    m_buffer += " />";
}

void FrameWriter::writeInvite(const std::string& sdp)
{
    ASSERT_ON(m_signalling.loop());
    textElement("invite", sdp);
}

void FrameWriter::writeResponse(int32_t status, const std::string& sdp)
{
    ASSERT_ON(m_signalling.loop());
    sendIfFull();
    // Kept in a variable because the end tag must match. 65536, or 0 before a greeting, gives
    // reInvite; 65537 gives response.
    const char* name = m_signalling.peerVersion() < kVersionResponse ? "reInvite" : "response";
    m_buffer += '<';
    m_buffer += name;
    attrInt(" status=\"", status);
    m_buffer += '>';
    closeTextElement(name, sdp);
}

void FrameWriter::writeMessage(const std::string& text)
{
    ASSERT_ON(m_signalling.loop());
    textElement("message", text);
}

void FrameWriter::writeChatMsg(const ChatMsg& message)
{
    ASSERT_ON(m_signalling.loop());
    sendIfFull();
    m_buffer += "<chatmsg";
    optionalText(" fromSID=\"", message.fromSID);
    optionalText(" fromName=\"", message.fromName);
    optionalText(" toSID=\"", message.toSID);
    m_buffer += '>';
    if (!message.text.empty()) {
        m_buffer += "<text>";
        closeTextElement("text", message.text);
    }
    if (!message.meta.empty()) {
        m_buffer += "<meta>";
        closeTextElement("meta", message.meta);
    }
    m_buffer += "</chatmsg>";
}

void FrameWriter::writeVideoCfg(uint32_t version, const std::string& streams, const std::string& slots)
{
    ASSERT_ON(m_signalling.loop());
    sendIfFull();
    attrUInt("<video-cfg version=\"", version);
    attrText(" streams=\"", streams);
    attrText(" slots=\"", slots);
    m_buffer += " />";
}

void FrameWriter::writeVideoCmd(uint32_t version, const std::string& command)
{
    ASSERT_ON(m_signalling.loop());
    sendIfFull();
    attrUInt("<video-cmd version=\"", version);
    attrText(" cmd=\"", command);
    m_buffer += " />";
}

void FrameWriter::writeStoped(const std::string& reason)
{
    ASSERT_ON(m_signalling.loop());
    sendIfFull();
    attrText("<stoped reason=\"", reason);
    m_buffer += " />";
}

void FrameWriter::writeVqr(const std::string& text)
{
    ASSERT_ON(m_signalling.loop());
    sendIfFull();
    m_buffer += "<vqr>";
    XML::appendEscapedText(m_buffer, text);
    m_buffer += "</vqr>";
}

} // namespace WS2SIP
