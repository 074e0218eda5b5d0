#pragma once
// XML::Listener: receiver of the parser's events.
//
// Listeners form a stack (XML::SAXStack); the top one receives the events.
// onStart may hand the new element to a child listener, which is pushed and
// receives everything up to and including that element's end tag, until its
// onEnd returns true; then it is popped and released.
//
// Ownership: the stack owns every listener on it, the root included, and
// calls release() exactly once when it lets go of it (done, replaced, or
// left over when the parser is destroyed); the default deletes the object,
// so listeners are made with new unless release() is overridden.
//
// Thread: the thread that runs the parser. The element name and attributes
// handed to the callbacks are valid only during the call.

#include "XML/XMLException.h"

#include <cstdint>
#include <string>

namespace XML {

class AttributesStorage;
class SAXStack;

class Listener
{
public:
    Listener() = default;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    virtual ~Listener() = default;

    // One byte of character data, undecoded; the default appends it to text.
    virtual void onChar(char c);
    // Tells a listener that was just pushed which element it now owns.
    virtual void onBegin(const std::string& name, const AttributesStorage& attributes);
    // A start tag inside this listener's element. Null: this listener handles
    // the element itself; otherwise the returned child is pushed.
    virtual Listener* onStart(const std::string& name, const AttributesStorage& attributes) = 0;
    // An end tag; true means this listener is done and is popped and released.
    virtual bool onEnd(const std::string& name) = 0;
    // Asked of a child just returned by onStart: true pops and releases the
    // current top listener before the child is pushed.
    virtual bool replacesParent();
    // Called once by the stack when it lets go of the listener.
    virtual void release();

    // Where the parser stood when the last start or end event was delivered
    // to this listener while it was on top.
    const Position& position() const noexcept { return m_position; }
    const std::string& text() const noexcept { return m_text; }

protected:
    // Subclasses set and clear it to mark that they are collecting text.
    bool m_textWanted = false;
    // Free for subclasses; the library gives it no meaning.
    bool m_flag = true;
    // Character data received by the default onChar; never cleared here.
    std::string m_text;

private:
    friend class SAXStack;
    Position m_position;
};

} // namespace XML
