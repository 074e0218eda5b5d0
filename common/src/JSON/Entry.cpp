#include "JSON/Entry.h"

#include "JSON/Array.h"
#include "JSON/Object.h"
#include "JSON/Writer.h"
#include "Log/Log.h"

#include <exception>

namespace JSON {

namespace {

// Swallows the container it is given; lives on the heap and deletes itself
// when the parser drops it.
class SkipListener final : public Parser::Listener
{
};

// Reads a document without keeping anything: the root listener when a text
// is parsed into one of the shared dummies.
class DiscardRoot final : public Parser::Listener
{
public:
    void release() override {}
    Listener* onObject(const Utils::EString*) override { return new SkipListener; }
    Listener* onArray(const Utils::EString*) override { return new SkipListener; }
};

} // namespace

Parser::Listener* Entry::newSkipListener()
{
    return new SkipListener;
}

bool Entry::isDummy() const noexcept
{
    return this == &Object::dummy || this == &Array::dummy;
}

void Entry::parse(const Utils::EString& text)
{
    if (isDummy()) {
        // The dummies are shared by every thread: the text is read for its
        // errors, but the parser never touches them.
        LOG(Log::PNC, "Try parse JSON into a dummy %s", m_type == TypeObject ? "object" : "array");
        DiscardRoot root;
        Parser parser(&root, nullptr, true);
        (void)parser.parse(text);
        return;
    }
    // A container that was the root of an earlier parse takes a second one.
    m_depth = 1;
    m_parent = nullptr;
    beginParse();
    Parser parser(this, nullptr, true);
    (void)parser.parse(text);
}

bool Entry::tryParse(const Utils::EString& text, const char* what)
{
    if (text.length() == 0)
        return false;
    try {
        parse(text);
        return true;
    } catch (const std::exception& e) {
        LOG(Log::PNC, "%s [%.*s]: %s", what ? what : "", static_cast<int>(text.length()), text.data(), e.what());
    }
    return false;
}

Entry* Entry::Store::makeValue(int32_t type, const Utils::EString& text)
{
    if (!arena)
        return new Value(type, text);
    Value* entry = arena->make<Value>(type, text, *arena);
    entry->m_inArena = true;
    return entry;
}

// ---- Value -------------------------------------------------------------------

void Value::materialize() const
{
    const Slice slice = m_slice;
    new (&m_text) std::string(slice.data, slice.length);
    m_inArenaText = false;
}

void Value::appendTo(std::string& out) const
{
    if (m_type == TypeString) {
        out.push_back('"');
        appendEscaped(out, slice());
        out.push_back('"');
    } else {
        out.append(slice().view());
    }
}

void Value::writeMember(Writer& writer, const Utils::EString& key) const
{
    writer.key(key);
    appendTo(writer.output());
}

void Value::writeElement(Writer& writer) const
{
    writer.separate();
    appendTo(writer.output());
}

Entry* Value::clone() const
{
    return new Value(m_type, slice());
}

} // namespace JSON
