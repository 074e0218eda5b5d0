/*
 * Turns XML parser events for one message into envelope handling and subclass hooks. onStart
 * routes by m_level: a frame's id and ack go to the session, which decides whether its children
 * are delivered, and a standalone ack goes straight to onAck. parse() resets the state first,
 * since an exception may have left the previous message half read.
 */
#include "XFL/BaseFrameParser.h"

#include "ASIO/ThreadCheck.h"
#include "Log/Log.h"
#include "XFL/BaseSession.h"
#include "XML/AttributesStorage.h"
#include "XML/Parser.h"
#include "XML/SkipOneTag.h"

namespace XFL {

BaseFrameParser::BaseFrameParser(BaseSession& session) : m_session(session) {}

BaseFrameParser::~BaseFrameParser() = default;

void BaseFrameParser::parse(const char* data, uint32_t length)
{
    ASSERT_ON(m_session.loop());
    m_level = 0;
    // Set by a frame's start tag only, so that nothing inside a standalone
    // ack is ever read as frame content.
    m_inFrame = false;
    m_text.clear();
    XML::Parser parser;
    parser.parse(data, length, this);
}

XML::Listener* BaseFrameParser::onStart(const std::string& name, const XML::AttributesStorage& attributes)
{
    XML::Listener* handler = nullptr;
    if (m_level == 0) {
        if (name == "frame")
            return onFrameStart(attributes);
        if (name == "ack") {
            m_session.onAck(attributes.getUInt("lrfId"));
            ++m_level;
            return nullptr;
        }
        handler = onRootTag(name, attributes);
    } else if (m_level == 1) {
        handler = m_inFrame ? onFrameTag(name, attributes) : onOutOfFrameTag(name, attributes);
    } else {
        handler = skip(name);
    }
    // Count just the elements kept here. One handed to another listener ends there, so onEnd would
    // never take its level back.
    if (!handler)
        ++m_level;
    return handler;
}

XML::Listener* BaseFrameParser::onFrameStart(const XML::AttributesStorage& attributes)
{
    const uint32_t id = attributes.getUInt("id");
    const uint32_t ack = attributes.getUInt("ack");
    // An id of 0 with a nonzero ack is not out-of-band: the session applies the ack, then refuses
    // the frame as already received.
    if (id == 0 && ack == 0) {
        LOG(Log::DBG, "XFL::BaseFrameParser accept OOB frame");
    } else if (!m_session.onFrameReceived(id, ack)) {
        return &m_skip;
    }
    m_inFrame = true;
    ++m_level;
    return nullptr;
}

bool BaseFrameParser::onEnd(const std::string& name)
{
    if (m_level > 0)
        --m_level;
    // Tested after the decrement: a kept child of the frame takes the level from 2 to 1 and is
    // reported, while the frame's own end takes it to 0.
    if (m_inFrame && m_level == 1)
        onFrameTagEnd(name);
    return m_level == 0;
}

XML::Listener* BaseFrameParser::onRootTag(const std::string& name, const XML::AttributesStorage&)
{
    return skip(name);
}

XML::Listener* BaseFrameParser::onOutOfFrameTag(const std::string& name, const XML::AttributesStorage&)
{
    return skip(name);
}

XML::Listener* BaseFrameParser::onFrameTag(const std::string& name, const XML::AttributesStorage&)
{
    return skip(name);
}

void BaseFrameParser::onFrameTagEnd(const std::string&) {}

XML::Listener* BaseFrameParser::skip(const std::string& name)
{
    LOG(Log::PNC, "XFL::FrameParser skip tag [%s] on doc level %u (session %p)", name.c_str(), m_level,
        static_cast<void*>(&m_session));
    return &m_skip;
}

XML::Listener* BaseFrameParser::skipChildren(const std::string& name)
{
    return new XML::SkipOneTag(name, nullptr, Log::WRN);
}

} // namespace XFL
