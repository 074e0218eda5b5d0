#pragma once
// The JSON tree: JSON::Entry nodes, JSON::Value leaves that keep their text,
// JSON::Object (Object.h) and JSON::Array (Array.h). Every entry is also a
// parser listener, so a container is filled by parsing a text into it.
//
// Thread: a tree belongs to one thread at a time.
// Ownership: entries are plain owned objects; whoever creates a top-level
// container owns it, containers own their children. Pointers returned by
// look-ups stay valid while the container holds the entry.

#include "JSON/Arena.h"
#include "JSON/Parser.h"
#include "Utils/EString.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace JSON {

class Writer;

class Entry : public Parser::Listener
{
public:
    explicit Entry(int32_t type) noexcept : m_type(type) {}

    int32_t type() const noexcept { return m_type; }
    // A value is an entry of type 1 to 4, a text value one of type 1 to 3.
    bool isValue() const noexcept { return m_type >= TypeString && m_type <= TypeNull; }
    bool isTextValue() const noexcept { return m_type >= TypeString && m_type <= TypeBool; }

    // Entries are owned by their container or creator, never by the parser.
    void release() override {}

    // Writes the entry as a member of the writer's object, or as an element
    // of its array.
    virtual void writeMember(Writer& writer, const Utils::EString& key) const = 0;
    virtual void writeElement(Writer& writer) const = 0;
    // A new deep copy owned by the caller.
    virtual Entry* clone() const = 0;

    // Parses text into this entry (members added, duplicates replaced).
    // Raises Exception on a syntax error, keeping what was stored before it;
    // an empty or blank text changes nothing.
    void parse(const Utils::EString& text);
    // parse() that logs a failure as "<what> [<text>]: <error>" and answers
    // false; false at once for an empty text.
    bool tryParse(const Utils::EString& text, const char* what);

protected:
    // Destroys an entry a container owns: entries a parse placed in an
    // arena are destroyed in place, others deleted.
    static void dispose(Entry* entry) noexcept
    {
        if (!entry)
            return;
        if (entry->m_inArena)
            entry->~Entry();
        else
            delete entry;
    }
    struct Disposer
    {
        void operator()(Entry* entry) const noexcept { dispose(entry); }
    };
    using Owned = std::unique_ptr<Entry, Disposer>;

    // Where a container puts the children that a parse creates: the arena of
    // the container the text is parsed into (owned by it), or the heap when
    // the container is filled by some other listener's parse.
    struct Store
    {
        Arena* arena = nullptr;
        std::unique_ptr<Arena> owned;

        void ensure()
        {
            if (!arena) {
                owned = std::make_unique<Arena>();
                arena = owned.get();
            }
        }
        template <class T, class... Args>
        T* make(Args&&... args)
        {
            if (!arena)
                return new T(static_cast<Args&&>(args)...);
            T* entry = arena->make<T>(static_cast<Args&&>(args)...);
            entry->m_inArena = true;
            return entry;
        }
        // A parsed value: its text in the arena too.
        Entry* makeValue(int32_t type, const Utils::EString& text);
    };

    // Called on the root of a parse before the parser runs.
    virtual void beginParse() {}

    // A heap listener that swallows one container and deletes itself when
    // dropped: what the shared dummies hand the parser, so that nothing is
    // ever written into them.
    static Parser::Listener* newSkipListener();
    bool isDummy() const noexcept;

    int32_t m_type;
    bool m_inArena = false;
};

class Value : public Entry
{
public:
    // Copies the text.
    Value(int32_t type, const Utils::EString& text) : Entry(type), m_text(text.view()) {}
    // Copies the text into the arena (what a parse creates): no allocation
    // of its own, nothing to free.
    Value(int32_t type, const Utils::EString& text, Arena& arena) : Entry(type), m_inArenaText(true)
    {
        char* copy = static_cast<char*>(arena.allocate(static_cast<size_t>(text.length())));
        if (text.length() > 0)
            std::memcpy(copy, text.data(), static_cast<size_t>(text.length()));
        m_slice = Slice{copy, static_cast<uint32_t>(text.length())};
    }
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    ~Value() override
    {
        if (!m_inArenaText)
            m_text.~basic_string();
    }

    // The text as a string; a value read from a parse makes it on the first
    // call (the tree belongs to one thread at a time).
    const std::string& text() const
    {
        if (m_inArenaText)
            materialize();
        return m_text;
    }
    // The text without making a string; valid while the value is.
    Utils::EString slice() const noexcept
    {
        return m_inArenaText ? Utils::EString(m_slice.data, static_cast<int32_t>(m_slice.length))
                             : Utils::EString(m_text);
    }

    void writeMember(Writer& writer, const Utils::EString& key) const override;
    void writeElement(Writer& writer) const override;
    Entry* clone() const override;

private:
    struct Slice
    {
        const char* data;
        uint32_t length;
    };

    void appendTo(std::string& out) const;
    void materialize() const;

    // Before the union, so that it takes room the base leaves free.
    mutable bool m_inArenaText = false;
    // One or the other, as m_inArenaText says.
    union
    {
        mutable std::string m_text;
        Slice m_slice;
    };
};

} // namespace JSON
