/*
 * Sends each tag to the pre-processor first, then to the top listener, while a separate list of
 * open names checks nesting. A listener returned by onStart receives the events from then on,
 * until its onEnd returns true. Set the position before each tag, since errors and the top
 * listener take it from there.
 */
#include "XML/SAXStack.h"

#include "XML/Listener.h"

#include <utility>

namespace XML {

SAXStack::~SAXStack()
{
    const size_t keep = m_strict ? 0 : 1;
    while (m_listeners.size() > keep)
        popListener();
}

void SAXStack::push(Listener* listener)
{
    if (!listener)
        return;
    try {
        m_listeners.push_back(listener);
    } catch (...) {
        // Ownership passed with the call, so a failed insertion must release the listener or it
        // would leak.
        listener->release();
        throw;
    }
}

void SAXStack::popListener()
{
    Listener* top = m_listeners.back();
    m_listeners.pop_back();
    top->release();
}

void SAXStack::setPosition(const Position& position)
{
    m_position = position;
    if (!m_listeners.empty())
        m_listeners.back()->m_position = position;
}

void SAXStack::startTag(const std::string& name, const AttributesStorage& attributes)
{
    // Recorded before the pre-processor runs, so a consumed start tag still needs its matching end
    // tag.
    m_tags.push_back(name);
    if (m_preProcessor && m_preProcessor->onStart(name, attributes))
        return;
    if (m_listeners.empty())
        raise("Handler stack is Empty!");
    if (m_beginPending) {
        m_beginPending = false;
        m_listeners.back()->onBegin(name, attributes);
        return;
    }
    Listener* child = m_listeners.back()->onStart(name, attributes);
    if (!child)
        return;
    // The parent is released before the child's onBegin runs, and the child takes its place on the
    // stack.
    if (child->replacesParent())
        popListener();
    push(child);
    child->onBegin(name, attributes);
}

void SAXStack::endTag(const std::string& name)
{
    if (m_tags.empty())
        Exception::raise("XML:: end tag [%s] found, but SAX stack is empty", name.c_str());
    if (name != m_tags.back())
        raise("Try close tag '" + name + "' but open tag '" + m_tags.back() + "'");
    m_tags.pop_back();
    if (m_preProcessor && m_preProcessor->onEnd(name))
        return;
    if (m_listeners.empty())
        raise("Handler stack is Empty!");
    if (m_listeners.back()->onEnd(name))
        popListener();
}

void SAXStack::onChar(char c)
{
    m_listeners.back()->onChar(c);
}

void SAXStack::raise(std::string message) const
{
    throw XMLException(std::move(message), m_inputName, m_position);
}

} // namespace XML
