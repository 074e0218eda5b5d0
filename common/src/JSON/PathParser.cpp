/*
 * Runs a JSON parser over a text and moves through a path table in step with it. m_node is the
 * table node of the container being read: openChild moves it down to a matching child, onEnd back
 * up to the parent, and onValue searches its bindings for scalars. A container without a matching
 * child goes to m_skip, and an open call can divert one to another listener.
 */
#include "JSON/PathParser.h"

#include "Log/Log.h"

#include <exception>

namespace JSON {

namespace {

// The key array elements carry: empty, but not null, so that only bindings
// of any key match them.
const Utils::EString kArrayKey("", 0);

} // namespace

void PathParser::parse(const PathBuilder& table, void* target, const Utils::EString& text, bool decodeStrings)
{
    PathParser root(&table.root(), target, nullptr);
    Parser parser(&root, &kArrayKey, decodeStrings);
    // The parser takes its listener on construction, so the back pointer can only be set here; it
    // must be set before parsing, as SubPathParser::start hands it on.
    root.m_parser = &parser;
    (void)parser.parse(text);
}

bool PathParser::tryParse(const PathBuilder& table, void* target, const Utils::EString& text, bool decodeStrings)
{
    try {
        parse(table, target, text, decodeStrings);
        return true;
    } catch (const std::exception& e) {
        LOG(Log::FLT, "Fail parse JSON [%.*s]: %s", static_cast<int>(text.length()), text.data(), e.what());
    } catch (...) {
        LOG(Log::FLT, "Fail parse JSON [%.*s]: UNKNOWN", static_cast<int>(text.length()), text.data());
    }
    return false;
}

void PathParser::onValue(const Utils::EString& text, int32_t type, const Utils::EString* key)
{
    // The first matching binding takes the value; later matches are not called.
    for (const PathBuilder::Binding* b = m_node->values; b; b = b->next) {
        if (!b->matches(key))
            continue;
        const uintptr_t argument = b->nameLength ? b->argument : reinterpret_cast<uintptr_t>(key ? key : &kArrayKey);
        b->setter(m_target, argument, type, &text);
        return;
    }
}

Parser::Listener* PathParser::onObject(const Utils::EString* key)
{
    return openChild(key, '{');
}

Parser::Listener* PathParser::onArray(const Utils::EString* key)
{
    return openChild(key, '[');
}

Parser::Listener* PathParser::openChild(const Utils::EString* key, char kind)
{
    const PathBuilder::Node* child = m_node->firstChild;
    while (child && !(child->kind == kind && child->matches(key)))
        child = child->nextSibling;
    if (!child) {
        // One m_skip serves each unmatched container in turn, so its depth is set anew.
        m_skip.setDepth(1);
        return &m_skip;
    }
    if (child->openCall) {
        Listener* slot = this;
        const uintptr_t argument = child->openArgument ? child->openArgument : reinterpret_cast<uintptr_t>(&slot);
        child->openCall(m_target, argument, kind == '{' ? TypeObject : TypeArray, key ? key : &kArrayKey);
        // When diverted, m_node and m_depth stay unchanged: the other listener reads this
        // container.
        if (slot != this)
            return slot;
    }
    ++m_depth;
    m_node = child;
    return nullptr;
}

bool PathParser::onEnd()
{
    // Must run before the step up, while m_node is still the ended container.
    if (m_node->closeCall) {
        const uintptr_t argument = m_node->openArgument ? m_node->openArgument : reinterpret_cast<uintptr_t>(this);
        m_node->closeCall(m_target, argument, m_node->kind == '{' ? TypeObject : TypeArray, nullptr);
    }
    m_node = m_node->parent;
    return --m_depth == 0;
}

void SubPathParser::start(const PathBuilder::Node* node, void* target, Parser::Listener** slot)
{
    auto* owner = static_cast<PathParser*>(*slot);
    *slot = new SubPathParser(node, target, owner->parser());
}

} // namespace JSON
