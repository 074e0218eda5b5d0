/*
 * Keeps a JSON array as a list of owned entries, which is filled by callers or by the parser, read
 * by index and written back as text. While parsing, the array acts as the listener: values are
 * appended directly, and a nested container is appended empty, then returned to take its own
 * content. Wrong indexes and types yield null, a default or a shared dummy instead of an
 * exception, and the dummy array refuses additions.
 */
#include "JSON/Array.h"

#include "JSON/Object.h"
#include "JSON/Writer.h"
#include "Log/Log.h"

#include <memory>

namespace JSON {

Array Array::dummy;

Array::~Array()
{
    // Elements may lie in a parse's arena or on the heap, so they go through dispose, not a plain
    // delete.
    for (Entry* e : m_elements)
        dispose(e);
}

bool Array::append(Entry* entry, Arena* arena)
{
    // Takes the entry over at once, so the caller must not use it after a refusal; it is released
    // only when the push has succeeded.
    Owned owned(entry);
    if (isDummy()) {
        // Shared by every thread: nothing may be stored in it.
        LOG(Log::PNC, "Try add element to dummy array");
        return false;
    }
    if (m_elements.empty())
        m_elements.reserve(4, arena);
    m_elements.push(owned.get(), arena);
    owned.release();
    return true;
}

const Value* Array::value(size_t index) const
{
    if (index >= m_elements.size())
        return nullptr;
    const Entry* e = m_elements[index];
    if (!e->isValue()) {
        LOG(Log::PNC, "JSON: array lement %i is not a value (type %u)", static_cast<int>(index),
            static_cast<unsigned>(e->type()));
        return nullptr;
    }
    return static_cast<const Value*>(e);
}

// The result may be defaultValue itself, so a temporary passed for it must not be referred to
// after the calling statement.
const std::string& Array::getText(size_t index, const std::string& defaultValue) const
{
    const Value* v = value(index);
    return v ? v->text() : defaultValue;
}

Object& Array::safeObjectTry(size_t index)
{
    if (index >= m_elements.size()) {
        LOG(Log::PNC, "JSON::Array::safeObjectTry(%u) return dummy object, array size is %u",
            static_cast<unsigned>(index), static_cast<unsigned>(m_elements.size()));
        return Object::dummy;
    }
    Entry* e = m_elements[index];
    if (e->type() != TypeObject) {
        LOG(Log::PNC, "JSON::Array::safeObjectTry(%u) return dummy object, element type %u",
            static_cast<unsigned>(index), static_cast<unsigned>(e->type()));
        return Object::dummy;
    }
    return *static_cast<Object*>(e);
}

void Array::addString(const Utils::EString& text)
{
    if (isDummy()) {
        LOG(Log::PNC, "Try add element to dummy array");
        return;
    }
    append(new Value(TypeString, text));
}

void Array::remove(size_t index)
{
    if (index >= m_elements.size()) {
        LOG(Log::PNC, "JSON::Array::remove(%u) ignored, array size is %u", static_cast<unsigned>(index),
            static_cast<unsigned>(m_elements.size()));
        return;
    }
    dispose(m_elements[index]);
    // The last element fills the gap, so order is not kept: removing index 1 from a, b, c, d
    // leaves a, d, c. For the last index this copies the slot onto itself before the cut.
    m_elements[index] = m_elements.back();
    m_elements.truncate(m_elements.size() - 1);
}

// ---- writing -------------------------------------------------------------------

void Array::writeElements(Writer& writer) const
{
    for (const Entry* e : m_elements)
        e->writeElement(writer);
    writer.close();
}

void Array::write(std::string& out) const
{
    out.push_back('[');
    Writer writer(out, Writer::ArrayKind);
    writeElements(writer);
}

void Array::writeMember(Writer& writer, const Utils::EString& key) const
{
    writer.key(key);
    // write sets up a Writer of its own on the same output, so the nested elements are separated
    // independently of the outer ones.
    write(writer.output());
}

void Array::writeElement(Writer& writer) const
{
    writer.separate();
    write(writer.output());
}

Entry* Array::clone() const
{
    auto copy = std::make_unique<Array>();
    // The null arena keeps the copy's list out of the source's arena, so the copy does not depend
    // on how long that lives.
    copy->m_elements.reserve(m_elements.size(), nullptr);
    for (const Entry* e : m_elements) {
        std::unique_ptr<Entry> child(e->clone());
        copy->m_elements.push(child.get(), nullptr);
        // Given up only after the push: if that throws, child still frees the entry.
        child.release();
    }
    return copy.release();
}

// ---- parser listener -------------------------------------------------------------

// True (with a log line) on the dummy, which takes nothing.
bool Array::refusesParsed() const
{
    if (!isDummy())
        return false;
    LOG(Log::PNC, "Try add element to dummy array");
    return true;
}

template <class Container>
Parser::Listener* Array::parsedChild()
{
    if (refusesParsed())
        return newSkipListener();
    Container* child = m_store.make<Container>();
    // Handing the arena on lets containers at every depth place their entries in the same one.
    child->m_store.arena = m_store.arena;
    append(child, m_store.arena);
    return child;
}

void Array::onValue(const Utils::EString& text, int32_t type, const Utils::EString*)
{
    // Checked before makeValue, so that no value is created for the dummy. The key is ignored, as
    // array elements have none.
    if (!refusesParsed())
        append(m_store.makeValue(type, text), m_store.arena);
}

Parser::Listener* Array::onObject(const Utils::EString*)
{
    return parsedChild<Object>();
}

Parser::Listener* Array::onArray(const Utils::EString*)
{
    return parsedChild<Array>();
}

} // namespace JSON
