#pragma once
// XML::Parser: a small event-driven XML reader for the XML frames of the
// conference media control channel.
//
// It reads one document element with attributes in double quotes, nested
// elements, character data and comments (inside the document element only);
// there is no DTD, no processing instruction, no CDATA section and no
// character reference. Start and end tags go to a stack of listeners
// (XML::Listener, XML::SAXStack); character data reaches the top listener
// byte by byte, undecoded; attribute values arrive decoded.
//
// Nesting costs no stack depth: open elements are kept in a list that grows
// with the input, so any depth the input can express is handled.
//
// A parser is used for one document: parse() pushes its root listener on top
// of whatever is left, so make a fresh parser for every document.
//
// Ownership: the parser owns the root listener handed to parse() and every
// listener pushed after it (released when done or when the parser is
// destroyed); it owns the plugins added with addPlugin, not those copied
// from another parser. The input stream is not owned.
//
// Errors: XML::XMLException typed with the input's name and placed at the
// parser's position; a plain Exception for a file that cannot be opened and
// for an end tag with no open element. Exceptions of listeners pass through.
// After an error the listeners stay on the stack until the parser goes.
//
// Thread: one at a time.

#include "XML/SAXStack.h"
#include "XML/XMLException.h"

#include <cstdint>
#include <string>
#include <vector>

namespace XML {

class AttributesStorage;
class InputStream;
class Listener;

class Parser : private SAXStack::PreProcessor
{
public:
    // Sees start and end tags before the listeners; the first plugin that
    // returns true consumes the tag.
    class Plugin
    {
    public:
        virtual ~Plugin() = default;
        virtual bool onStart(const std::string& name, const AttributesStorage& attributes,
                             Parser& parser) = 0;
        virtual bool onEnd(const std::string& name, Parser& parser) = 0;
        // Deletes the plugin when parser owns it, else does nothing.
        virtual void release(Parser& parser);

        Parser* owner() const noexcept { return m_owner; }

    private:
        friend class Parser;
        Parser* m_owner = nullptr;
    };

    Parser() = default;
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
    ~Parser() override;

    // Parses length bytes from memory under the name "XML Data". Returns the
    // offset of the last byte read (-1 for an empty input).
    int32_t parse(const char* data, uint32_t length, Listener* root);
    // Parses a file; raises Exception "'<path>' - <errno>:<text>" when it
    // cannot be opened (the root listener is released then too).
    int32_t parseFile(const std::string& path, Listener* root);
    // Parses the stream into the listener stack with root at its top.
    int32_t parse(InputStream& input, Listener* root);

    // Adds a plugin at the end of the list; a plugin without owner becomes
    // owned by this parser.
    void addPlugin(Plugin* plugin);
    // Appends the other parser's plugins (not owned here; they must outlive
    // this parser's use of them).
    void copyPlugins(const Parser& other);

    const Position& position() const noexcept { return m_position; }

private:
    bool onStart(const std::string& name, const AttributesStorage& attributes) override;
    bool onEnd(const std::string& name) override;

    bool readByte(char& c);
    char mustRead();
    bool nextNonSpace(char& c);
    char skipSpace(char c);
    char readName(char c, std::string& name);

    void readConstruct(char c);
    void readComment();
    void readEndTag();
    void readStartTag(char c);
    char readAttribute(char c, AttributesStorage& attributes);
    bool readCharData(char& c);
    void checkTrailing();

    [[noreturn]] void raise(std::string message) const;
    [[noreturn]] void raiseBadChar(char c) const;

    Position m_position;
    bool m_newLinePending = false;
    InputStream* m_input = nullptr;
    std::vector<Plugin*> m_plugins;
    SAXStack m_stack;
};

} // namespace XML
