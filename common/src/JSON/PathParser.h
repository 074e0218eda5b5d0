#pragma once
// JSON::PathParser: a parser listener that walks a document along a path
// table (PathBuilder.h) and hands every scalar whose path is in the table to
// its setter, which stores it into the target record. Containers the table
// does not mention are skipped whole; containers with an open call can hand
// their contents to another listener (SubPathParser::start).
//
// Nothing is allocated per value. Values already stored when a parse fails
// stay in the record. A type mismatch is no error: a container where a
// scalar is bound is skipped, a number bound to a string setter stores its
// text.
//
// Thread: the caller's; the table may be shared.
// Ownership: the path parser lives on its caller's stack (release does
// nothing); sub-parsers live on the heap and delete themselves when dropped.

#include "JSON/Parser.h"
#include "JSON/PathBuilder.h"

namespace JSON {

// Keeps the base behaviour (ignores values, counts nesting, finishes at the
// end of the container it was given) but is owned by someone else.
class DummyListener : public Parser::Listener
{
public:
    void release() override {}
};

class PathParser : public Parser::Listener
{
public:
    PathParser(const PathBuilder::Node* node, void* target, Parser* parser) noexcept
        : m_node(node), m_target(target), m_parser(parser)
    {
    }

    // Runs a parser over text with a path parser at the table's root (array
    // elements get the empty key). Parse errors raise Exception.
    static void parse(const PathBuilder& table, void* target, const Utils::EString& text, bool decodeStrings);
    // parse() that logs a failure as "Fail parse JSON [text]: error" and
    // answers false.
    static bool tryParse(const PathBuilder& table, void* target, const Utils::EString& text, bool decodeStrings);

    void release() override {}
    void onValue(const Utils::EString& text, int32_t type, const Utils::EString* key) override;
    Listener* onObject(const Utils::EString* key) override;
    Listener* onArray(const Utils::EString* key) override;
    bool onEnd() override;

    Parser* parser() const noexcept { return m_parser; }

protected:
    Listener* openChild(const Utils::EString* key, char kind);

    const PathBuilder::Node* m_node;
    void* m_target;
    DummyListener m_skip;
    Parser* m_parser;
};

// A path parser for a nested part of a document, made by an open call.
class SubPathParser : public PathParser
{
public:
    using PathParser::PathParser;

    void release() override { delete this; }

    // For an open call bound with argument 0: makes a sub-parser standing at
    // node for target and puts it into the slot the call was given, so that
    // it reads the container that is starting.
    static void start(const PathBuilder::Node* node, void* target, Parser::Listener** slot);
};

} // namespace JSON
