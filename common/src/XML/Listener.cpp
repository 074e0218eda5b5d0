/*
 * Default reactions of a listener: gather text, ignore onBegin, keep the parent, delete itself.
 */
#include "XML/Listener.h"

namespace XML {

void Listener::onChar(char c)
{
    m_text += c;
}

void Listener::onBegin(const std::string&, const AttributesStorage&) {}

bool Listener::replacesParent()
{
    return false;
}

void Listener::release()
{
    delete this;
}

} // namespace XML
