/*
 * Keeps members as small slots sorted by key, with the key bytes packed in one separate buffer,
 * and finds them by binary search. Parsed members are appended as they arrive and only flagged as
 * unsorted; normalize() sorts them and drops duplicates when the parser releases the object, or
 * when ordered() runs before the next access. insert() and remove() therefore call ordered() first
 * and then keep the order themselves. Since even const reads may sort, an object must not be read
 * by two threads at once; the dummy refuses members and so is never flagged.
 */
#include "JSON/Object.h"

#include "Exception.h"
#include "JSON/Array.h"
#include "JSON/Writer.h"
#include "Log/Log.h"
#include "Utils/NumText.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>

namespace JSON {

// isDummy() recognises this object by its address, so a clone of it is an ordinary empty object
// that accepts changes.
Object Object::dummy;

namespace {

inline std::string_view viewOf(const Utils::EString& s) noexcept
{
    return s.view();
}

[[noreturn]] void raiseNullKey()
{
    Exception::raise("NULL key for JSON::Object value");
}

// Byte order of keys: the common prefix as unsigned bytes, eight at a time,
// then the shorter key first. Keys are short: this beats a call to memcmp.
inline int compareKeys(std::string_view a, std::string_view b) noexcept
{
    const size_t n = std::min(a.size(), b.size());
    const auto* p = reinterpret_cast<const unsigned char*>(a.data());
    const auto* q = reinterpret_cast<const unsigned char*>(b.data());
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, p + i, 8);
        std::memcpy(&y, q + i, 8);
        if (x != y) {
            // On a little-endian machine the first byte loads as the least significant. Swapping
            // makes the integer order match the byte order: without it "a0000002" and "b0000001"
            // would be decided by their last characters.
            if constexpr (std::endian::native == std::endian::little) {
                x = __builtin_bswap64(x);
                y = __builtin_bswap64(y);
            }
            return x < y ? -1 : 1;
        }
    }
    for (; i < n; ++i) {
        if (p[i] != q[i])
            return p[i] < q[i] ? -1 : 1;
    }
    // Reached when the common prefix is equal: "ab" against "abc" gives -1.
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

inline bool sameKey(std::string_view a, std::string_view b) noexcept
{
    return a.size() == b.size() && compareKeys(a, b) == 0;
}

// Small objects are sorted in place; insertion sort is stable and needs no
// buffer.
constexpr size_t kInsertionSortLimit = 24;

} // namespace

// The entries are disposed of before the members go, because those a parse created live in the
// arena that m_store may own.
Object::~Object()
{
    for (Slot& s : m_slots)
        dispose(s.entry);
}

// ---- ordering ------------------------------------------------------------------

Object::Slot* Object::lowerBound(std::string_view key) const
{
    // The binary search is valid only on sorted slots, so callers run ordered() first.
    return std::lower_bound(m_slots.begin(), m_slots.end(), key,
                            [this](const Slot& s, std::string_view k) { return compareKeys(keyView(s), k) < 0; });
}

void Object::dropKey(const Slot& s) const noexcept
{
    // Only counts the bytes as unused; compactKeys() reclaims them later.
    m_garbage += s.keyLength;
}

void Object::compactKeys() const
{
    // Copying pays only when at least 256 bytes and at least half of the buffer are unused. With
    // 1000 bytes of keys, 300 unused ones stay and 500 trigger the copy.
    if (m_garbage < 256 || m_garbage < m_keys.size() / 2)
        return;
    PodBuffer<char> keys;
    keys.reserve(m_keys.size() - m_garbage, nullptr);
    // Copies live keys in slot order and redirects each slot to its new offset. The slots
    // themselves do not move, so the key order holds, but key slices handed out earlier become
    // invalid.
    for (Slot& s : m_slots) {
        const uint32_t offset = static_cast<uint32_t>(keys.size());
        keys.append(m_keys.data() + s.keyOffset, s.keyLength, nullptr);
        s.keyOffset = offset;
    }
    m_keys.swap(keys);
    m_garbage = 0;
}

void Object::normalize() const
{
    m_unsorted = false;
    const auto less = [this](const Slot& a, const Slot& b) { return compareKeys(keyView(a), keyView(b)) < 0; };
    if (m_slots.size() <= kInsertionSortLimit) {
        for (size_t i = 1; i < m_slots.size(); ++i) {
            const Slot moving = m_slots[i];
            size_t j = i;
            // Moves past strictly greater keys only, so equal keys keep their arrival order, which
            // the duplicate pass below relies on.
            for (; j > 0 && less(moving, m_slots[j - 1]); --j)
                m_slots[j] = m_slots[j - 1];
            m_slots[j] = moving;
        }
    } else {
        std::stable_sort(m_slots.begin(), m_slots.end(), less);
    }
    // Of equal keys, in arrival order, the last one stays.
    Slot* out = m_slots.begin();
    // Compacts in place; out never passes it, so no unread slot is overwritten. For arrivals b=1,
    // a=2, b=3 the sorted slots are a=2, b=1, b=3; b=1 is disposed of and a=2, b=3 remain.
    for (Slot* it = m_slots.begin(); it != m_slots.end(); ++it) {
        Slot* next = it + 1;
        if (next != m_slots.end() && sameKey(keyView(*next), keyView(*it))) {
            LOG(Log::PNC, "JSON::Object key [%.*s] already defined", static_cast<int>(it->keyLength),
                m_keys.data() + it->keyOffset);
            dispose(it->entry);
            dropKey(*it);
            continue;
        }
        *out++ = *it;
    }
    m_slots.truncate(static_cast<size_t>(out - m_slots.begin()));
}

void Object::appendParsed(const Utils::EString* key, Entry* entry)
{
    // Owns the entry until a slot holds it, so a raise or a failed allocation below disposes of
    // it.
    Owned owned(entry);
    if (!key || !key->data())
        raiseNullKey();
    const std::string_view k = viewOf(*key);
    Arena* arena = m_store.arena;
    if (m_slots.empty()) {
        m_slots.reserve(8, arena);
    } else if (!m_unsorted) {
        // While the members are in order, comparing with the last key is enough: a greater key
        // keeps the order, an equal one replaces the entry and reuses the stored key bytes. After
        // the first smaller key the comparison stops and duplicates wait for normalize().
        Slot& last = m_slots.back();
        const int order = compareKeys(keyView(last), k);
        if (order == 0) {
            LOG(Log::PNC, "JSON::Object key [%.*s] already defined", static_cast<int>(k.size()), k.data());
            dispose(last.entry);
            last.entry = owned.release();
            return;
        }
        if (order > 0)
            m_unsorted = true;
    }
    // The offset is read before the append, when the buffer's size is exactly where the new key
    // will start.
    const Slot slot{owned.get(), static_cast<uint32_t>(m_keys.size()), static_cast<uint32_t>(k.size())};
    m_keys.append(k.data(), k.size(), arena);
    m_slots.push(slot, arena);
    owned.release();
}

// ---- look-ups ------------------------------------------------------------------

const Entry* Object::find(const Utils::EString& key) const
{
    ordered();
    const std::string_view k = viewOf(key);
    auto it = lowerBound(k);
    return it != m_slots.end() && sameKey(keyView(*it), k) ? it->entry : nullptr;
}

Entry* Object::find(const Utils::EString& key)
{
    // as_const selects the const overload instead of calling this one again.
    return const_cast<Entry*>(std::as_const(*this).find(key));
}

const Value* Object::findValue(const Utils::EString& key) const
{
    const Entry* e = find(key);
    // A raw member (type 8) is stored as a Value too, but lies outside the range isValue()
    // accepts, so it answers null here.
    return e && e->isValue() ? static_cast<const Value*>(e) : nullptr;
}

const Value* Object::findTextValue(const Utils::EString& key) const
{
    const Entry* e = find(key);
    return e && e->isTextValue() ? static_cast<const Value*>(e) : nullptr;
}

const Object* Object::findObject(const Utils::EString& key) const
{
    const Entry* e = find(key);
    return e && e->type() == TypeObject ? static_cast<const Object*>(e) : nullptr;
}

Object* Object::findObject(const Utils::EString& key)
{
    return const_cast<Object*>(std::as_const(*this).findObject(key));
}

const Array* Object::findArray(const Utils::EString& key) const
{
    const Entry* e = find(key);
    return e && e->type() == TypeArray ? static_cast<const Array*>(e) : nullptr;
}

Array* Object::findArray(const Utils::EString& key)
{
    return const_cast<Array*>(std::as_const(*this).findArray(key));
}

const Object& Object::safeObject(const Utils::EString& key, bool warn) const
{
    if (const Object* o = findObject(key))
        return *o;
    if (warn)
        LOG(Log::PNC, "JSON object with key [%.*s] not found, return dummy", static_cast<int>(key.length()),
            key.data());
    // Callers may chain look-ups on the result without a check, as the dummy finds nothing either.
    return dummy;
}

Object& Object::safeObject(const Utils::EString& key, bool warn)
{
    return const_cast<Object&>(std::as_const(*this).safeObject(key, warn));
}

const Array& Object::safeArray(const Utils::EString& key, bool warn) const
{
    if (const Array* a = findArray(key))
        return *a;
    if (warn)
        LOG(Log::PNC, "JSON array with key [%.*s] not found, return dummy", static_cast<int>(key.length()),
            key.data());
    return Array::dummy;
}

Array& Object::safeArray(const Utils::EString& key, bool warn)
{
    return const_cast<Array&>(std::as_const(*this).safeArray(key, warn));
}

const std::string& Object::getString(const Utils::EString& key, const std::string& defaultValue) const
{
    const Value* v = findTextValue(key);
    // The result refers to the member's own string or to defaultValue itself, so whichever it is
    // must outlive the use of the reference.
    return v ? v->text() : defaultValue;
}

bool Object::getBool(const Utils::EString& key, bool defaultValue) const
{
    const Value* v = findTextValue(key);
    // The default covers a missing, null or non-text member only; a text such as "1" gives false
    // even when the default is true.
    return v ? v->slice().view() == TrueText.view() : defaultValue;
}

uint32_t Object::getUInt(const Utils::EString& key, uint32_t defaultValue) const
{
    const Value* v = findTextValue(key);
    // As in the other numeric reads, a text that is not a number does not bring back the default;
    // the conversion's result is returned.
    return v ? v->slice().toUInt() : defaultValue;
}

uint64_t Object::getUInt64(const Utils::EString& key, uint64_t defaultValue) const
{
    const Value* v = findTextValue(key);
    return v ? v->slice().toUInt64() : defaultValue;
}

int32_t Object::getInt(const Utils::EString& key, int32_t defaultValue) const
{
    const Value* v = findTextValue(key);
    return v ? v->slice().toInt() : defaultValue;
}

float Object::getFloat(const Utils::EString& key, float defaultValue) const
{
    const Value* v = findTextValue(key);
    return v ? v->slice().toFloat() : defaultValue;
}

// ---- changes -------------------------------------------------------------------

void Object::insert(const Utils::EString& key, Entry* entry, bool warnDuplicate)
{
    // Checked before ownership is taken, so that a raise leaves the entry with the caller.
    if (!key.data())
        raiseNullKey();
    Owned owned(entry);
    const std::string_view k = viewOf(key);
    if (isDummy()) {
        LOG(Log::PNC, "Try add entry [%.*s] to dummy object", static_cast<int>(k.size()), k.data());
        return;
    }
    ordered();
    auto it = lowerBound(k);
    if (it != m_slots.end() && sameKey(keyView(*it), k)) {
        if (warnDuplicate)
            LOG(Log::PNC, "JSON::Object key [%.*s] already defined", static_cast<int>(k.size()), k.data());
        // The slot keeps its key bytes, so replacing a member adds no garbage.
        dispose(it->entry);
        it->entry = owned.release();
        return;
    }
    // The key goes to the end of m_keys while the slot goes to its sorted place: with "a" and "c"
    // present, "b" gets position 1 but the last offset. Key bytes need no order of their own.
    const Slot slot{owned.get(), static_cast<uint32_t>(m_keys.size()), static_cast<uint32_t>(k.size())};
    const size_t position = static_cast<size_t>(it - m_slots.begin());
    m_keys.append(k.data(), k.size(), nullptr);
    m_slots.insert(position, slot, nullptr);
    owned.release();
}

void Object::addString(const Utils::EString& key, const Utils::EString& text)
{
    insert(key, new Value(TypeString, text), false);
}

void Object::addBool(const Utils::EString& key, bool value)
{
    insert(key, new Value(TypeBool, value ? TrueText : FalseText), false);
}

void Object::addUInt64(const Utils::EString& key, uint64_t value)
{
    Utils::NumText digits;
    // Value copies the digits, so the local buffer may go out of scope.
    insert(key, new Value(TypeNumber, digits.setUInt64(value)), false);
}

void Object::addClone(const Utils::EString& key, const Entry& entry)
{
    // The deep copy is complete before insert() changes anything, so even this object can be
    // cloned into itself.
    insert(key, entry.clone(), false);
}

void Object::addRaw(const Utils::EString& key, const Utils::EString& json)
{
    // Value escapes strings only, so the caller must pass well-formed JSON here or the whole
    // output is broken.
    insert(key, new Value(TypeRaw, json), true);
}

Object& Object::addObject(const Utils::EString& key)
{
    // Refused before the child is made: insert() would dispose of it on the dummy and the returned
    // reference would dangle.
    if (isDummy()) {
        LOG(Log::PNC, "Try add entry [%.*s] to dummy object", static_cast<int>(key.length()), key.data());
        return dummy;
    }
    Object* child = new Object;
    insert(key, child, true);
    return *child;
}

Object& Object::getOrAddObject(const Utils::EString& key)
{
    if (Object* o = findObject(key))
        return *o;
    // A member of another type under this key is replaced, with the log line addObject() asks for.
    return addObject(key);
}

void Object::remove(const Utils::EString& key)
{
    ordered();
    const std::string_view k = viewOf(key);
    auto it = lowerBound(k);
    if (it == m_slots.end() || !sameKey(keyView(*it), k))
        return;
    dispose(it->entry);
    // The key length must be counted before erase() overwrites the slot, and compactKeys() must
    // come after it so that the removed key is not copied along.
    dropKey(*it);
    m_slots.erase(static_cast<size_t>(it - m_slots.begin()));
    compactKeys();
}

// ---- writing -------------------------------------------------------------------

void Object::writeMembers(Writer& writer) const
{
    ordered();
    for (const Slot& s : m_slots)
        s.entry->writeMember(writer, keyOf(s));
    writer.close();
}

void Object::write(std::string& out) const
{
    out.push_back('{');
    Writer writer(out, Writer::ObjectKind);
    writeMembers(writer);
}

void Object::writeMember(Writer& writer, const Utils::EString& key) const
{
    // The key must be written first, because write() appends straight to the same output.
    writer.key(key);
    write(writer.output());
}

void Object::writeElement(Writer& writer) const
{
    Writer child = Writer::beginObject(writer);
    writeMembers(child);
}

Entry* Object::clone() const
{
    // Sorting first lets the copy receive its slots already in order, with its m_unsorted left
    // false.
    ordered();
    auto copy = std::make_unique<Object>();
    copy->m_slots.reserve(m_slots.size(), nullptr);
    // Room for all live keys is reserved up front, so neither push() nor append() below has to
    // grow and fail while both child and the new slot refer to the same entry.
    copy->m_keys.reserve(m_keys.size() - m_garbage, nullptr);
    for (const Slot& s : m_slots) {
        std::unique_ptr<Entry> child(s.entry->clone());
        // Offsets are taken from the copy's own buffer, since leaving out unused bytes shifts the
        // keys.
        copy->m_slots.push(Slot{child.get(), static_cast<uint32_t>(copy->m_keys.size()), s.keyLength}, nullptr);
        copy->m_keys.append(m_keys.data() + s.keyOffset, s.keyLength, nullptr);
        child.release();
    }
    return copy.release();
}

// ---- parser listener -------------------------------------------------------------

void Object::release()
{
    // Sorts once, when the parser lets go of the object, rather than on each out-of-order key.
    if (m_unsorted)
        normalize();
}

// Raises on a missing key; true (with a log line) on the dummy, which takes
// nothing.
bool Object::refusesParsed(const Utils::EString* key) const
{
    if (!key || !key->data())
        raiseNullKey();
    if (!isDummy())
        return false;
    LOG(Log::PNC, "Try add entry [%.*s] to dummy object", static_cast<int>(key->length()), key->data());
    return true;
}

template <class Container>
Parser::Listener* Object::parsedChild(const Utils::EString* key)
{
    if (refusesParsed(key))
        return newSkipListener();
    // The child shares this object's arena without owning it, so its slots, keys and children live
    // in the memory of the parse root. With no arena, everything goes to the heap.
    Container* child = m_store.make<Container>();
    child->m_store.arena = m_store.arena;
    // Linked before it is filled, so a later syntax error leaves the partly read child in the
    // tree, owned by this object.
    appendParsed(key, child);
    return child;
}

void Object::onValue(const Utils::EString& text, int32_t type, const Utils::EString* key)
{
    // The check comes first so that no value is created for a null key or for the dummy.
    if (!refusesParsed(key))
        appendParsed(key, m_store.makeValue(type, text));
}

Parser::Listener* Object::onObject(const Utils::EString* key)
{
    return parsedChild<Object>(key);
}

Parser::Listener* Object::onArray(const Utils::EString* key)
{
    return parsedChild<Array>(key);
}

} // namespace JSON
