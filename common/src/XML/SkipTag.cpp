/*
 * Tracks depth, not names: from 1, a child goes to 2 and back, the own end reaches 0.
 */
#include "XML/SkipTag.h"

namespace XML {

Listener* SkipTag::onStart(const std::string&, const AttributesStorage&)
{
    ++m_depth;
    return nullptr;
}

bool SkipTag::onEnd(const std::string&)
{
    return --m_depth == 0;
}

void SkipTag::release()
{
    if (m_autoDelete)
        delete this;
    else
        m_depth = 1;
}

} // namespace XML
