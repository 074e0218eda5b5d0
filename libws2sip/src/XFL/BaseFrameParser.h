#pragma once
// XFL::BaseFrameParser: reads one received XFL message, a frame or a
// standalone acknowledgement, checks the envelope with its session and hands
// the elements of an accepted frame to the subclass.
//
// Levels: 0 outside any element, 1 directly inside a frame (or inside an
// ack), 2 and deeper below. Accepted frames and out-of-band frames (id 0,
// ack 0) deliver their elements to onFrameTag; a duplicate frame is skipped
// whole. Elements at level 0 other than frame and ack go to onRootTag;
// elements at level 1 outside a frame (children of an ack) to onOutOfFrameTag;
// deeper elements are skipped.
//
// A hook that keeps an element itself returns null (its text then collects
// in the listener's text buffer and onFrameTagEnd tells when it closes); a
// hook that returns a listener hands the element, end tag included, to it.
//
// Errors: XML errors and missing or malformed envelope attributes raise
// XML::XMLException out of parse(); elements before the fault have been
// delivered.
//
// Thread: the session's loop.
// Ownership: owned by its session; release() is empty because the XML
// parser's listener stack does not own it.

#include "XML/Listener.h"
#include "XML/SkipTag.h"

#include <cstdint>
#include <string>

namespace XFL {

class BaseSession;

class BaseFrameParser : public XML::Listener
{
public:
    explicit BaseFrameParser(BaseSession& session);
    ~BaseFrameParser() override;

    // Reads one message of length bytes.
    void parse(const char* data, uint32_t length);

    XML::Listener* onStart(const std::string& name, const XML::AttributesStorage& attributes) override;
    bool onEnd(const std::string& name) override;
    void release() override {}

    uint32_t level() const noexcept { return m_level; }

protected:
    // An element at level 0 other than frame and ack. Default: skip.
    virtual XML::Listener* onRootTag(const std::string& name, const XML::AttributesStorage& attributes);
    // An element at level 1 outside a frame. Default: skip.
    virtual XML::Listener* onOutOfFrameTag(const std::string& name, const XML::AttributesStorage& attributes);
    // An element directly inside a frame. Default: skip.
    virtual XML::Listener* onFrameTag(const std::string& name, const XML::AttributesStorage& attributes);
    // An element kept by onFrameTag has closed. Default: nothing.
    virtual void onFrameTagEnd(const std::string& name);

    // Logs the skip (PNC) and hands the element with its children to the
    // skip listener.
    XML::Listener* skip(const std::string& name);
    // A listener that consumes the rest of a handled element, logging every
    // child it skips.
    static XML::Listener* skipChildren(const std::string& name);

    BaseSession& m_session;

private:
    // The skip listener of the session: kept, so it drops the character data
    // it sees instead of collecting it for the session's lifetime.
    class Skipper : public XML::SkipTag
    {
    public:
        Skipper() : SkipTag(false, 1) {}
        void onChar(char) override {}
    };

    XML::Listener* onFrameStart(const XML::AttributesStorage& attributes);

    uint32_t m_level = 0;
    bool m_inFrame = false;
    Skipper m_skip;
};

} // namespace XFL
