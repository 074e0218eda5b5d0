#include "XML/Parser.h"

#include "Utils/functions.h"
#include "XML/AttributesStorage.h"
#include "XML/BufferInputStream.h"
#include "XML/Escaping.h"
#include "XML/FileInputStream.h"
#include "XML/Listener.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace XML {

namespace {

// CR never reaches the grammar: the read step drops it.
bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\t';
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isNameStart(char c)
{
    return isLetter(c) || c == '_';
}

bool isNameChar(char c)
{
    return isLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '_';
}

// Positions stop at the largest value instead of overflowing on huge inputs.
void advance(int32_t& n)
{
    if (n < std::numeric_limits<int32_t>::max())
        ++n;
}

} // namespace

void Parser::Plugin::release(Parser& parser)
{
    if (m_owner == &parser)
        delete this;
}

Parser::~Parser()
{
    for (Plugin* plugin : m_plugins)
        plugin->release(*this);
    m_plugins.clear();
}

void Parser::addPlugin(Plugin* plugin)
{
    if (!plugin)
        return;
    if (!plugin->m_owner)
        plugin->m_owner = this;
    m_plugins.push_back(plugin);
    m_stack.setPreProcessor(this);
}

void Parser::copyPlugins(const Parser& other)
{
    m_plugins.insert(m_plugins.end(), other.m_plugins.begin(), other.m_plugins.end());
    if (!m_plugins.empty())
        m_stack.setPreProcessor(this);
}

bool Parser::onStart(const std::string& name, const AttributesStorage& attributes)
{
    for (Plugin* plugin : m_plugins) {
        if (plugin->onStart(name, attributes, *this))
            return true;
    }
    return false;
}

bool Parser::onEnd(const std::string& name)
{
    for (Plugin* plugin : m_plugins) {
        if (plugin->onEnd(name, *this))
            return true;
    }
    return false;
}

int32_t Parser::parse(const char* data, uint32_t length, Listener* root)
{
    BufferInputStream input(data, length);
    return parse(input, root);
}

int32_t Parser::parseFile(const std::string& path, Listener* root)
{
    FileInputStream input(path);
    if (!input.open()) {
        const int err = errno;
        if (root)
            root->release();
        Exception::raise("'%s' - %d:%s", path.c_str(), err, std::strerror(err));
    }
    return parse(input, root);
}

int32_t Parser::parse(InputStream& input, Listener* root)
{
    m_input = &input;
    const char* name = input.name();
    m_stack.setInputName(name ? name : "");
    m_stack.push(root);
    m_position = Position{1, -1, -1};
    m_newLinePending = false;

    char c = 0;
    if (nextNonSpace(c)) {
        for (;;) {
            readConstruct(c);
            if (m_stack.noOpenTags() || m_stack.noListeners()) {
                checkTrailing();
                break;
            }
            if (!readCharData(c))
                break;
        }
    }
    if (m_stack.strict() && !m_stack.noOpenTags() && !m_stack.noListeners())
        raise("Handler stack not clean!");
    m_input = nullptr;
    return m_position.absPos;
}

// One byte of input; CR is dropped, LF moves the next byte to a new line.
bool Parser::readByte(char& c)
{
    for (;;) {
        if (m_input->read(c) == 0)
            return false;
        advance(m_position.linePos);
        advance(m_position.absPos);
        if (c == '\r')
            continue;
        if (m_newLinePending) {
            advance(m_position.line);
            m_position.linePos = 0;
            m_newLinePending = false;
        }
        if (c == '\n')
            m_newLinePending = true;
        return true;
    }
}

char Parser::mustRead()
{
    char c = 0;
    if (!readByte(c))
        raise("end of input");
    return c;
}

// Outside the document element the input may end while white space is skipped.
bool Parser::nextNonSpace(char& c)
{
    do {
        if (!readByte(c))
            return false;
    } while (isSpace(c));
    return true;
}

char Parser::skipSpace(char c)
{
    while (isSpace(c))
        c = mustRead();
    return c;
}

// Reads a name from the byte in hand (white space before it allowed) and
// returns the first byte after it.
char Parser::readName(char c, std::string& name)
{
    c = skipSpace(c);
    if (!isNameStart(c))
        raiseBadChar(c);
    do {
        name += c;
        c = mustRead();
    } while (isNameChar(c));
    return c;
}

// A comment, an end tag or a start tag, from its "<" in hand.
void Parser::readConstruct(char c)
{
    if (c != '<')
        raiseBadChar(c);
    c = mustRead();
    if (c == '!')
        readComment();
    else if (c == '/')
        readEndTag();
    else
        readStartTag(c);
}

void Parser::readComment()
{
    for (int i = 0; i < 2; ++i) {
        const char c = mustRead();
        if (c != '-')
            raiseBadChar(c);
    }
    int dashes = 0; // dashes just read, after the opening "<!--"
    for (;;) {
        const char c = mustRead();
        if (c == '>' && dashes == 2)
            return;
        dashes = c == '-' ? std::min(dashes + 1, 2) : 0;
    }
}

void Parser::readEndTag()
{
    std::string name;
    const char c = skipSpace(readName(mustRead(), name));
    if (c != '>')
        raiseBadChar(c);
    m_stack.setPosition(m_position);
    m_stack.endTag(name);
}

void Parser::readStartTag(char c)
{
    AttributesStorage attributes(m_position.line, m_stack.inputName().c_str());
    std::string name;
    c = readName(c, name);
    for (;;) {
        c = skipSpace(c);
        if (c == '>') {
            m_stack.setPosition(m_position);
            m_stack.startTag(name, attributes);
            return;
        }
        if (c == '/') {
            c = skipSpace(mustRead());
            if (c != '>')
                raiseBadChar(c);
            m_stack.setPosition(m_position);
            m_stack.startTag(name, attributes);
            // A child pushed for the empty element gets its place too.
            m_stack.setPosition(m_position);
            m_stack.endTag(name);
            return;
        }
        c = readAttribute(c, attributes);
    }
}

// name = "value" from the first byte of the name in hand; returns the byte
// after the closing quote.
char Parser::readAttribute(char c, AttributesStorage& attributes)
{
    std::string name;
    c = skipSpace(readName(c, name));
    if (c != '=')
        raiseBadChar(c);
    c = skipSpace(mustRead());
    if (c != '"')
        raiseBadChar(c);
    std::string raw;
    while ((c = mustRead()) != '"')
        raw += c;
    attributes.set(std::move(name), unescape(raw));
    return mustRead();
}

// Bytes up to the next "<" go to the top listener; true with c = '<', false
// at the end of the input.
bool Parser::readCharData(char& c)
{
    while (readByte(c)) {
        if (c == '<')
            return true;
        m_stack.onChar(c);
    }
    return false;
}

void Parser::checkTrailing()
{
    if (m_stack.trailingAllowed())
        return;
    char c = 0;
    if (nextNonSpace(c))
        raiseBadChar(c);
}

void Parser::raise(std::string message) const
{
    throw XMLException(std::move(message), m_stack.inputName(), m_position);
}

// The byte as it stands when printable, else as \xNN, so that a control
// byte or a NUL cannot cut or garble the error text and the log line.
void Parser::raiseBadChar(char c) const
{
    std::string message = "Bad char '";
    Utils::appendPrintable(message, &c, 1);
    message += '\'';
    raise(std::move(message));
}

} // namespace XML
