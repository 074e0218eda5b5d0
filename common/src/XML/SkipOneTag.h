#pragma once
// XML::SkipOneTag: stands for one element whose content is of no interest.
//
// Push it for an element (return it from onStart); every child element is
// logged and swallowed by an XML::SkipTag, and it is done at the element's
// own end tag.
//
// Ownership: release() deletes it (make it with new). Thread: the parser's thread.

#include "XML/Listener.h"

namespace XML {

class SkipOneTag : public Listener
{
public:
    // message: an optional log text in which the one "%s" stands for the
    // skipped child's name (null: the default "Skip tag ..." line); level:
    // the log level bits of those lines.
    SkipOneTag(std::string tagName, const char* message, uint32_t level);

    Listener* onStart(const std::string& name, const AttributesStorage& attributes) override;
    bool onEnd(const std::string& name) override;
    void release() override;

private:
    std::string m_tagName;
    std::string m_message;
    uint32_t m_level;
};

} // namespace XML
