/*
 * Turns the XML elements of the signalling protocol into calls on a FrameParserListener. onRootTag
 * takes elements outside a frame and onFrameTag those inside one. Elements that carry only
 * attributes are reported at their start tag, while those with text are reported by onFrameTagEnd,
 * once m_text is complete. A chatmsg has children of its own and goes to the nested ChatMsgParser.
 * hello and welcome also give the session the peer's version before the listener hears of them.
 */
#include "WS2SIP/FrameParser.h"

#include "Log/Log.h"
#include "WS2SIP/FrameParserListener.h"
#include "WS2SIP/Session.h"
#include "XML/AttributesStorage.h"
#include "XML/Escaping.h"

namespace WS2SIP {

namespace {

// Stands in for a missing listener: every element is read and dropped.
class NullListener : public FrameParserListener
{
public:
    // onFsPresent, onRedirect, onVqr and the two video calls are not overridden here, so for them
    // a missing listener gets the base class behaviour.
    void onHello(const HelloInfo&, uint32_t) override {}
    void onWelcome(const WelcomeInfo&, uint32_t) override {}
    void onInvite(const std::string&) override {}
    void onResponse(int32_t, const std::string&) override {}
    void onMessage(const std::string&) override {}
    void onChatMsg(const ChatMsg&) override {}
    void onStoped(const std::string&) override {}
    void onReplaced() override {}
    void onDtmf(const std::string&) override {}
    void onAsn(bool) override {}
};

FrameParserListener& orNull(FrameParserListener* listener)
{
    // One instance serves all parsers, which works because it holds no data of its own.
    static NullListener none;
    return listener ? *listener : none;
}

bool onOff(const XML::AttributesStorage& attributes, const char* name)
{
    return attributes.getBool(name, "on", "off");
}

// A key attribute: a malformed value is reported without the value itself,
// which would otherwise reach the log with the error.
uint32_t keyValue(const XML::AttributesStorage& attributes, const char* name, const uint32_t* fallback)
{
    // A null fallback makes the attribute mandatory. If it is missing, the error has no value to
    // hide and is passed on unchanged; if it is malformed, a new error names the attribute and
    // keeps the original type and position.
    try {
        return fallback ? attributes.getUInt(name, *fallback) : attributes.getUInt(name);
    } catch (const XML::XMLException& e) {
        if (!attributes.has(name))
            throw;
        throw XML::XMLException(std::string("Bad unsigned number format of attribute ") + name, e.type(), e.line(),
                                e.linePos(), e.absPos());
    }
}

} // namespace

// The listener may be null, since calls to it go through orNull.
FrameParser::FrameParser(Session& session, FrameParserListener* listener)
    : XFL::BaseFrameParser(session), m_signalling(session), m_listener(listener)
{
}

FrameParser::~FrameParser() = default;

// Outside frames -----------------------------------------------------------------

XML::Listener* FrameParser::onRootTag(const std::string& name, const XML::AttributesStorage& attributes)
{
    if (name == "webmt" || name == "video") {
        LOG(Log::DBG, "Ignore incoming tag '%s'", name.c_str());
        return skipChildren(name);
    }
    // The listener has already been called when handleRoot returns true, so what is left of the
    // element is skipped.
    if (handleRoot(name, attributes))
        return skipChildren(name);
    return skip(name);
}

// True when the element was one of the attribute-only elements outside frames.
bool FrameParser::handleRoot(const std::string& name, const XML::AttributesStorage& attributes)
{
    // asn is accepted here and in handleInFrame, so a mode change arrives either way.
    FrameParserListener& listener = orNull(m_listener);
    if (name == "fspresent")
        listener.onFsPresent(onOff(attributes, "paused"));
    else if (name == "replaced")
        listener.onReplaced();
    else if (name == "asn")
        listener.onAsn(onOff(attributes, "mode"));
    else if (name == "redirect")
        listener.onRedirect(attributes.get("url"));
    else
        return false;
    return true;
}

// Inside a frame -----------------------------------------------------------------

XML::Listener* FrameParser::onFrameTag(const std::string& name, const XML::AttributesStorage& attributes)
{
    if (name == "vqr" || name == "message" || name == "invite") {
        // Clearing at the start tag keeps earlier text out of this element; the listener is called
        // only at the end tag.
        m_text.clear();
        return nullptr;
    }
    if (name == "chatmsg")
        return &m_chatMsg;
    if (name == "response") {
        // The end tag has no attributes, so the status is held in m_status until onFrameTagEnd
        // reports it with the text.
        m_status = attributes.getInt("status");
        m_text.clear();
        return nullptr;
    }
    if (name == "video-cfg") {
        orNull(m_listener).onVideoCfg(attributes.getUInt("version"), attributes.get("streams"),
                                      attributes.get("slots"));
        return nullptr;
    }
    if (name == "video-cmd") {
        orNull(m_listener).onVideoCmd(attributes.getUInt("version"), attributes.get("slots"));
        return nullptr;
    }
    if (handleInFrame(name, attributes))
        return skipChildren(name);
    return skip(name);
}

bool FrameParser::handleInFrame(const std::string& name, const XML::AttributesStorage& attributes)
{
    FrameParserListener& listener = orNull(m_listener);
    if (name == "hello")
        readHello(attributes);
    else if (name == "welcome")
        readWelcome(attributes);
    else if (name == "stoped")
        listener.onStoped(attributes.get("reason"));
    else if (name == "dtmf")
        listener.onDtmf(attributes.get("event"));
    else if (name == "asn")
        listener.onAsn(onOff(attributes, "mode"));
    else
        return false;
    return true;
}

void FrameParser::readHello(const XML::AttributesStorage& attributes)
{
    static const std::string empty;
    HelloInfo info;
    // The version is read first because it decides which attribute names apply. Above
    // kVersionClassic only toNumber is read without a fallback, and the user fields may be empty;
    // otherwise to, fromName and fromNumber all lack one, and userNumber is not read.
    info.version = attributes.getUInt("version", kVersionDefault);
    if (info.version > kVersionClassic) {
        info.to = attributes.get("toNumber");
        info.fromName = attributes.get("userName", empty);
        info.fromNumber = attributes.get("userEmail", empty);
        info.userNumber = attributes.get("userNumber", empty);
    } else {
        info.to = attributes.get("to");
        info.fromName = attributes.get("fromName");
        info.fromNumber = attributes.get("fromNumber");
    }
    info.ua = attributes.get("ua", empty);
    info.userToken = attributes.get("userToken", empty);
    info.rtp = attributes.getBool("rtp", "on", "off", true);
    // The fallback is a static string because chat is bound by reference and must not outlive what
    // it refers to.
    static const std::string rt = "rt";
    const std::string& chat = attributes.get("chat", rt);
    // Any value other than "on" or "off", and a missing attribute too, selects CHAT_RT without an
    // error.
    info.chat = chat == "on" ? CHAT_ON : chat == "off" ? CHAT_OFF : CHAT_RT;
    // All attributes are read by now, so a bad one raises before the session changes. The listener
    // comes last and can already rely on the peer version if it answers from within the call.
    m_signalling.setPeerVersion(info.version);
    orNull(m_listener).onHello(info, info.version);
}

void FrameParser::readWelcome(const XML::AttributesStorage& attributes)
{
    static const std::string empty;
    WelcomeInfo info;
    info.version = attributes.getUInt("version", kVersionDefault);
    info.sid = attributes.getUInt("sid");
    info.key = keyValue(attributes, "key", nullptr);
    // The key has to be read before this line, as it is the fallback: key="7" without rtpKey gives
    // 7 for both.
    info.rtpKey = keyValue(attributes, "rtpKey", &info.key);
    // One name of the first pair is enough to choose that pair, and the two are never mixed: with
    // gwURL and mySBCURL present, sbcURL stays empty.
    if (attributes.has("sbcURL") || attributes.has("gwURL")) {
        info.sbcURL = attributes.get("sbcURL", empty);
        info.gwURL = attributes.get("gwURL", empty);
    } else {
        info.sbcURL = attributes.get("mySBCURL", empty);
        info.gwURL = attributes.get("gwDirectURL", empty);
    }
    info.vqr = attributes.get("vqr", empty);
    info.stun = attributes.get("stun", empty);
    m_signalling.setPeerVersion(info.version);
    orNull(m_listener).onWelcome(info, info.version);
}

void FrameParser::onFrameTagEnd(const std::string& name)
{
    if (name != "vqr" && name != "message" && name != "invite" && name != "response")
        return;
    // The text is unescaped once as a whole, so an entity that arrived in two pieces is still
    // recognised. The member is emptied before the listener runs and stays empty even if that call
    // raises.
    const std::string text = XML::unescape(m_text);
    m_text.clear();
    FrameParserListener& listener = orNull(m_listener);
    if (name == "vqr")
        listener.onVqr(text);
    else if (name == "message")
        listener.onMessage(text);
    else if (name == "invite")
        listener.onInvite(text);
    else
        listener.onResponse(m_status, text);
}

// Chat messages --------------------------------------------------------------------

void FrameParser::ChatMsgParser::onBegin(const std::string&, const XML::AttributesStorage& attributes)
{
    static const std::string empty;
    // The same parser object serves one chatmsg after another, so everything is reset here. Depth
    // 1 means directly inside chatmsg.
    m_depth = 1;
    m_text.clear();
    m_message = ChatMsg();
    m_message.fromSID = attributes.get("fromSID", empty);
    m_message.fromName = attributes.get("fromName", empty);
    m_message.toSID = attributes.get("toSID", empty);
}

XML::Listener* FrameParser::ChatMsgParser::onStart(const std::string& name, const XML::AttributesStorage&)
{
    // Only direct children count. A tag inside text, or one with another name, is logged but still
    // raises the depth, so that its end tag balances.
    if (m_depth == 1 && (name == "text" || name == "meta"))
        m_text.clear();
    else
        LOG(Log::WRN, "Skip tag [%s] in chatmsg (deep: %u)", name.c_str(), m_depth);
    ++m_depth;
    return nullptr;
}

bool FrameParser::ChatMsgParser::onEnd(const std::string& name)
{
    // The depth drops first, so an end tag sees the level its start tag saw. For a chatmsg with
    // one text child it goes 1, 2, then 1 at the end of text, where the text is stored, and 0 at
    // the end of chatmsg, where the message is reported. Repeated text elements are joined: "a"
    // and "b" give "ab".
    --m_depth;
    if (m_depth == 1 && name == "text")
        XML::appendUnescaped(m_message.text, m_text);
    else if (m_depth == 1 && name == "meta")
        XML::appendUnescaped(m_message.meta, m_text);
    if (m_depth != 0)
        return false;
    orNull(m_owner.m_listener).onChatMsg(m_message);
    return true;
}

} // namespace WS2SIP
