#pragma once
// JSON::Object: a tree node mapping keys to owned entries, kept and written
// in byte order of the keys (the common prefix compared as unsigned bytes,
// then the shorter key first). A key occurs at most once: the last of
// duplicate keys wins.
//
// Look-ups never fail loudly: a missing or mistyped member gives a default,
// null, or one of the shared empty containers (JSON::Object::dummy,
// JSON::Array::dummy), which refuse every change.
//
// Thread: one at a time; the dummies may be read from any thread.
// Ownership: see Entry.h.

#include "JSON/Entry.h"
#include "JSON/PodBuffer.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace JSON {

class Array;

class Object : public Entry
{
    friend class Array; // fills its object elements from the same arena

public:
    // A member as seen from outside: the key slice stays valid until the
    // object is changed.
    struct Member
    {
        Utils::EString key;
        Entry* entry;
    };

    // The shared empty object, answered by failed look-ups; never changed.
    static Object dummy;

    Object() noexcept : Entry(TypeObject) {}
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    ~Object() override;

    // ---- look-ups
    const Entry* find(const Utils::EString& key) const;
    Entry* find(const Utils::EString& key);
    // The member when it is a value (type 1 to 4), else null.
    const Value* findValue(const Utils::EString& key) const;
    const Object* findObject(const Utils::EString& key) const;
    Object* findObject(const Utils::EString& key);
    const Array* findArray(const Utils::EString& key) const;
    Array* findArray(const Utils::EString& key);
    // The member when it is an object (array), otherwise the shared dummy,
    // logged when warn is set.
    Object& safeObject(const Utils::EString& key, bool warn = false);
    const Object& safeObject(const Utils::EString& key, bool warn = false) const;
    Array& safeArray(const Utils::EString& key, bool warn = false);
    const Array& safeArray(const Utils::EString& key, bool warn = false) const;

    // Typed reads of text values (type 1 to 3); the default otherwise (also
    // for null). Numbers are read digit by digit without validation.
    const std::string& getString(const Utils::EString& key, const std::string& defaultValue) const;
    // True exactly when the text is "true" (a string holding it counts).
    bool getBool(const Utils::EString& key, bool defaultValue) const;
    uint32_t getUInt(const Utils::EString& key, uint32_t defaultValue) const;
    uint64_t getUInt64(const Utils::EString& key, uint64_t defaultValue) const;
    int32_t getInt(const Utils::EString& key, int32_t defaultValue) const;
    float getFloat(const Utils::EString& key, float defaultValue) const;

    // ---- changes (all refused, with a log line, on the dummy)
    // Takes ownership of entry (made with new) and stores it under key, replacing (and
    // deleting) a member of that key, logged when warnDuplicate is set.
    // A key with a null data pointer raises Exception and leaves the entry
    // to the caller.
    void insert(const Utils::EString& key, Entry* entry, bool warnDuplicate);
    void addString(const Utils::EString& key, const Utils::EString& text);
    void addBool(const Utils::EString& key, bool value);
    void addUInt64(const Utils::EString& key, uint64_t value);
    void addClone(const Utils::EString& key, const Entry& entry);
    // json is written verbatim (type 8).
    void addRaw(const Utils::EString& key, const Utils::EString& json);
    // A new empty object under key (the dummy answers itself).
    Object& addObject(const Utils::EString& key);
    Object& getOrAddObject(const Utils::EString& key);
    void remove(const Utils::EString& key);

    // Appends the compact text: "{", the members in key order, "}".
    void write(std::string& out) const;

    // Members in key order, for iteration by index.
    size_t size() const
    {
        ordered();
        return m_slots.size();
    }
    Member member(size_t index) const
    {
        ordered();
        const Slot& s = m_slots[index];
        return Member{keyOf(s), s.entry};
    }

    // ---- parser listener
    void release() override;
    void onValue(const Utils::EString& text, int32_t type, const Utils::EString* key) override;
    Listener* onObject(const Utils::EString* key) override;
    Listener* onArray(const Utils::EString* key) override;

    void writeMember(Writer& writer, const Utils::EString& key) const override;
    void writeElement(Writer& writer) const override;
    Entry* clone() const override;

protected:
    void beginParse() override { m_store.ensure(); }

private:
    // Keys live one after another in m_keys; a slot names its key by offset
    // and length, so that sorting moves small records only. Bytes of
    // removed keys stay behind until they make up most of m_keys.
    struct Slot
    {
        Entry* entry;
        uint32_t keyOffset;
        uint32_t keyLength;
    };

    Utils::EString keyOf(const Slot& s) const noexcept
    {
        return Utils::EString(m_keys.data() + s.keyOffset, static_cast<int32_t>(s.keyLength));
    }
    std::string_view keyView(const Slot& s) const noexcept
    {
        return std::string_view(m_keys.data() + s.keyOffset, s.keyLength);
    }
    void ordered() const
    {
        if (m_unsorted)
            normalize();
    }
    // Parsed members are appended in arrival order and put in key order
    // (last duplicate winning) once the object ends, so that a hostile
    // order of keys costs no more than a sort.
    void appendParsed(const Utils::EString* key, Entry* entry);
    bool refusesParsed(const Utils::EString* key) const;
    template <class Container>
    Listener* parsedChild(const Utils::EString* key);
    void normalize() const;
    void dropKey(const Slot& s) const noexcept;
    void compactKeys() const;
    void writeMembers(Writer& writer) const;
    Slot* lowerBound(std::string_view key) const;
    const Value* findTextValue(const Utils::EString& key) const;

    mutable PodBuffer<Slot> m_slots;
    mutable PodBuffer<char> m_keys;
    mutable uint32_t m_garbage = 0; // bytes of m_keys no slot refers to
    mutable bool m_unsorted = false;
    Store m_store;
};

} // namespace JSON
