#pragma once
// XML::SkipTag: a listener that swallows one element with everything inside.
//
// Return it from onStart for an element of no interest; it counts nested
// elements and reports itself done at the element's own end tag.
//
// Ownership: with autoDelete (the default) release() deletes it; without,
// release() only resets it so that the same object can be handed out again
// (its owner then keeps it alive). Thread: the parser's thread.

#include "XML/Listener.h"

namespace XML {

class SkipTag : public Listener
{
public:
    SkipTag() = default;
    SkipTag(bool autoDelete, int32_t depth) : m_depth(depth), m_autoDelete(autoDelete) {}

    Listener* onStart(const std::string& name, const AttributesStorage& attributes) override;
    bool onEnd(const std::string& name) override;
    void release() override;

private:
    int32_t m_depth = 1;
    bool m_autoDelete = true;
};

} // namespace XML
