#pragma once
// JSON::Array: a tree node keeping owned entries in insertion order.
//
// Thread: one at a time; JSON::Array::dummy may be read from any thread.
// Ownership: see Entry.h.

#include "JSON/Entry.h"
#include "JSON/PodBuffer.h"

#include <span>
#include <string>

namespace JSON {

class Object;

class Array : public Entry
{
public:
    // The shared empty array, answered by failed look-ups; never changed.
    static Array dummy;

    Array() noexcept : Entry(TypeArray) {}
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;
    ~Array() override;

    size_t size() const noexcept { return m_elements.size(); }
    bool empty() const noexcept { return m_elements.empty(); }
    // The element at index, null when index is out of range.
    const Entry* at(size_t index) const noexcept { return index < m_elements.size() ? m_elements[index] : nullptr; }
    Entry* at(size_t index) noexcept { return index < m_elements.size() ? m_elements[index] : nullptr; }
    std::span<Entry* const> elements() const noexcept { return {m_elements.data(), m_elements.size()}; }

    // The element when it is a value (type 1 to 4); null silently past the
    // end, null with a log line for an element of another type.
    const Value* value(size_t index) const;
    const std::string& getText(size_t index, const std::string& defaultValue) const;
    // The element when it is an object, otherwise JSON::Object::dummy (logged).
    Object& safeObjectTry(size_t index);

    // Appends a new string value (refused, with a log line, on the dummy).
    void addString(const Utils::EString& text);
    // Deletes the element and moves the last one into its place (order is
    // not kept). An index past the end is logged and ignored.
    void remove(size_t index);

    // Appends the compact text: "[", the elements, "]".
    void write(std::string& out) const;

    // ---- parser listener
    void onValue(const Utils::EString& text, int32_t type, const Utils::EString* key) override;
    Listener* onObject(const Utils::EString* key) override;
    Listener* onArray(const Utils::EString* key) override;

    void writeMember(Writer& writer, const Utils::EString& key) const override;
    void writeElement(Writer& writer) const override;
    Entry* clone() const override;

protected:
    void beginParse() override { m_store.ensure(); }

private:
    friend class Object;
    // Takes ownership; false (entry disposed of) on the dummy. Grows in the
    // arena while a parse fills the array.
    bool append(Entry* entry, Arena* arena = nullptr);
    bool refusesParsed() const;
    template <class Container>
    Listener* parsedChild();
    void writeElements(Writer& writer) const;

    PodBuffer<Entry*> m_elements;
    Store m_store;
};

} // namespace JSON
