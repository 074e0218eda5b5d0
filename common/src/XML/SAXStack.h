#pragma once
// XML::SAXStack: delivers start and end tags to a stack of listeners.
//
// It keeps the names of the open elements (to check that end tags match) and
// the listener stack, whose top receives the events. A pre-processor, when
// attached, sees every tag first and may consume it.
//
// Ownership: the stack owns its listeners (see XML::Listener) and releases
// every one still on it when destroyed. The pre-processor is not owned.
//
// Errors: XML::XMLException typed with the input name and placed at the last
// position set; an end tag with no open element raises a plain Exception.
//
// Thread: the parser's thread.

#include "XML/XMLException.h"

#include <deque>
#include <string>
#include <utility>

namespace XML {

class AttributesStorage;
class Listener;

class SAXStack
{
public:
    class PreProcessor
    {
    public:
        virtual ~PreProcessor() = default;
        // True: the event is consumed and goes no further.
        virtual bool onStart(const std::string& name, const AttributesStorage& attributes) = 0;
        virtual bool onEnd(const std::string& name) = 0;
    };

    SAXStack() = default;
    SAXStack(const SAXStack&) = delete;
    SAXStack& operator=(const SAXStack&) = delete;
    ~SAXStack();

    void setPreProcessor(PreProcessor* preProcessor) noexcept { m_preProcessor = preProcessor; }
    void setInputName(std::string name) { m_inputName = std::move(name); }
    // Pushes a listener; the stack owns it from now on (null is ignored).
    void push(Listener* listener);

    // Records where the parser stands, also in the top listener.
    void setPosition(const Position& position);
    // An element starts: the pre-processor, else the top listener, sees it.
    void startTag(const std::string& name, const AttributesStorage& attributes);
    // An element ends; raises when name does not close the innermost element.
    void endTag(const std::string& name);
    // Character data for the top listener (there must be one).
    void onChar(char c);

    bool noOpenTags() const noexcept { return m_tags.empty(); }
    bool noListeners() const noexcept { return m_listeners.empty(); }
    bool strict() const noexcept { return m_strict; }
    bool trailingAllowed() const noexcept { return m_trailingAllowed; }
    const std::string& inputName() const noexcept { return m_inputName; }

private:
    [[noreturn]] void raise(std::string message) const;
    void popListener();

    PreProcessor* m_preProcessor = nullptr;
    std::deque<std::string> m_tags;
    std::deque<Listener*> m_listeners;
    // When set, the next start tag goes to the top listener's onBegin.
    bool m_beginPending = false;
    // Checks the end of input and releases the bottom listener too.
    bool m_strict = true;
    // Whether anything but white space may follow the document element.
    bool m_trailingAllowed = false;
    std::string m_inputName;
    Position m_position;
};

} // namespace XML
