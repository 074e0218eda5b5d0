/*
 * Routes parser events to member functions chosen by the top frame of a stack, so one listener can
 * treat each nesting level differently. push() puts a set of handlers on top; onValue(),
 * onObject() and onArray() call the matching one, and a null handler ignores the event. onEnd()
 * counts the top frame's depth down and pops it at zero. m_current points at the top frame and is
 * null while the stack is empty.
 */
#include "JSON/Parser.h"

#include "Exception.h"

#include <algorithm>

namespace JSON {

namespace {

// The key's text for the messages below; arrays may hand no key.
inline Utils::EString keyText(const Utils::EString* key) noexcept
{
    return key ? *key : Utils::EString("", 0);
}

} // namespace

Parser::FStackListener::~FStackListener()
{
    if (m_frames != m_inner)
        delete[] m_frames;
}

void Parser::FStackListener::push(ValueHandler value, ContainerHandler object, ContainerHandler array)
{
    if (m_count == m_capacity) {
        // The first growth leaves the inner frames for a heap block of 16;
        // later growths add 8 frames at a time.
        const uint32_t capacity = m_frames == m_inner ? 2 * InnerFrames : m_capacity + InnerFrames;
        // Allocated before any field changes, so a failed allocation leaves the stack as it was.
        Frame* frames = new Frame[capacity];
        std::copy(m_frames, m_frames + m_count, frames);
        if (m_frames != m_inner)
            delete[] m_frames;
        m_frames = frames;
        m_capacity = capacity;
    }
    // Set afresh on each push, since growing moves the frames and would leave the old pointer
    // dangling.
    m_current = &m_frames[m_count++];
    *m_current = Frame{value, object, array, 1};
}

void Parser::FStackListener::onValue(const Utils::EString& text, int32_t type, const Utils::EString* key)
{
    if (m_current && m_current->value)
        (this->*(m_current->value))(text, type, key);
}

Parser::Listener* Parser::FStackListener::onObject(const Utils::EString* key)
{
    if (m_current && m_current->object)
        (this->*(m_current->object))(key);
    return nullptr;
}

Parser::Listener* Parser::FStackListener::onArray(const Utils::EString* key)
{
    if (m_current && m_current->array)
        (this->*(m_current->array))(key);
    return nullptr;
}

bool Parser::FStackListener::onEnd()
{
    if (!m_current)
        return true;
    // push() starts the depth at 1, so one end pops the frame; at depth 2 it would survive the
    // first end.
    if (--m_current->depth > 0)
        return false;
    --m_count;
    m_current = m_count ? &m_frames[m_count - 1] : nullptr;
    return m_count == 0;
}

void Parser::FStackListener::unsupportedValue(const Utils::EString&, int32_t, const Utils::EString* key)
{
    const Utils::EString k = keyText(key);
    Exception::raise("Unsuported value property '%.*s'", static_cast<int>(k.length()), k.data());
}

void Parser::FStackListener::unsupportedObject(const Utils::EString* key)
{
    const Utils::EString k = keyText(key);
    Exception::raise("Unsuported object property '%.*s'", static_cast<int>(k.length()), k.data());
}

void Parser::FStackListener::unsupportedArray(const Utils::EString* key)
{
    const Utils::EString k = keyText(key);
    Exception::raise("Unsuported array property '%.*s", static_cast<int>(k.length()), k.data());
}

} // namespace JSON
