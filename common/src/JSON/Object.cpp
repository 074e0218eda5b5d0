#include "JSON/Object.h"

#include "Exception.h"
#include "JSON/Array.h"
#include "JSON/Writer.h"
#include "Log/Log.h"
#include "Utils/NumText.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace JSON {

Object Object::dummy;

namespace {

inline std::string_view viewOf(const Utils::EString& s) noexcept
{
    return s.view();
}

bool keyLess(const Object::Member& a, const Object::Member& b) noexcept
{
    return a.key < b.key; // char_traits<char> compares as unsigned bytes
}

[[noreturn]] void raiseNullKey()
{
    Exception::raise("NULL key for JSON::Object value");
}

} // namespace

Object::~Object()
{
    for (Member& m : m_members)
        delete m.entry;
}

// ---- ordering ------------------------------------------------------------------

std::vector<Object::Member>::iterator Object::lowerBound(std::string_view key) const
{
    return std::lower_bound(m_members.begin(), m_members.end(), key,
                            [](const Member& m, std::string_view k) { return std::string_view(m.key) < k; });
}

void Object::normalize() const
{
    m_unsorted = false;
    std::stable_sort(m_members.begin(), m_members.end(), keyLess);
    // Of equal keys, in arrival order, the last one stays.
    auto out = m_members.begin();
    for (auto it = m_members.begin(); it != m_members.end(); ++it) {
        auto next = it + 1;
        if (next != m_members.end() && next->key == it->key) {
            LOG(Log::PNC, "JSON::Object key [%s] already defined", it->key.c_str());
            delete it->entry;
            continue;
        }
        if (out != it)
            *out = std::move(*it);
        ++out;
    }
    m_members.erase(out, m_members.end());
}

void Object::appendParsed(const Utils::EString* key, Entry* entry)
{
    std::unique_ptr<Entry> owned(entry);
    if (!key || !key->data())
        raiseNullKey();
    const std::string_view k = viewOf(*key);
    if (!m_members.empty() && !m_unsorted) {
        Member& last = m_members.back();
        if (std::string_view(last.key) == k) {
            LOG(Log::PNC, "JSON::Object key [%s] already defined", last.key.c_str());
            delete last.entry;
            last.entry = owned.release();
            return;
        }
        if (!(std::string_view(last.key) < k))
            m_unsorted = true;
    }
    m_members.push_back(Member{std::string(k), owned.get()});
    owned.release();
}

// ---- look-ups ------------------------------------------------------------------

const Entry* Object::find(const Utils::EString& key) const
{
    const std::vector<Member>& all = members();
    const std::string_view k = viewOf(key);
    auto it = lowerBound(k);
    return it != all.end() && std::string_view(it->key) == k ? it->entry : nullptr;
}

Entry* Object::find(const Utils::EString& key)
{
    return const_cast<Entry*>(std::as_const(*this).find(key));
}

const Value* Object::findValue(const Utils::EString& key) const
{
    const Entry* e = find(key);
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
    return v ? v->text() : defaultValue;
}

bool Object::getBool(const Utils::EString& key, bool defaultValue) const
{
    const Value* v = findTextValue(key);
    return v ? v->text() == TrueText.view() : defaultValue;
}

uint32_t Object::getUInt(const Utils::EString& key, uint32_t defaultValue) const
{
    const Value* v = findTextValue(key);
    return v ? Utils::EString(v->text()).toUInt() : defaultValue;
}

uint64_t Object::getUInt64(const Utils::EString& key, uint64_t defaultValue) const
{
    const Value* v = findTextValue(key);
    return v ? Utils::EString(v->text()).toUInt64() : defaultValue;
}

int32_t Object::getInt(const Utils::EString& key, int32_t defaultValue) const
{
    const Value* v = findTextValue(key);
    return v ? Utils::EString(v->text()).toInt() : defaultValue;
}

float Object::getFloat(const Utils::EString& key, float defaultValue) const
{
    const Value* v = findTextValue(key);
    return v ? Utils::EString(v->text()).toFloat() : defaultValue;
}

// ---- changes -------------------------------------------------------------------

void Object::insert(const Utils::EString& key, Entry* entry, bool warnDuplicate)
{
    if (!key.data())
        raiseNullKey();
    std::unique_ptr<Entry> owned(entry);
    std::string k(key.view());
    if (isDummy()) {
        LOG(Log::PNC, "Try add entry [%s] to dummy object", k.c_str());
        return;
    }
    members();
    auto it = lowerBound(k);
    if (it != m_members.end() && it->key == k) {
        if (warnDuplicate)
            LOG(Log::PNC, "JSON::Object key [%s] already defined", k.c_str());
        delete it->entry;
        it->entry = owned.release();
        return;
    }
    m_members.insert(it, Member{std::move(k), owned.get()});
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
    insert(key, new Value(TypeNumber, digits.setUInt64(value)), false);
}

void Object::addClone(const Utils::EString& key, const Entry& entry)
{
    insert(key, entry.clone(), false);
}

void Object::addRaw(const Utils::EString& key, const Utils::EString& json)
{
    insert(key, new Value(TypeRaw, json), true);
}

Object& Object::addObject(const Utils::EString& key)
{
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
    return addObject(key);
}

void Object::remove(const Utils::EString& key)
{
    members();
    const std::string_view k = viewOf(key);
    auto it = lowerBound(k);
    if (it == m_members.end() || std::string_view(it->key) != k)
        return;
    delete it->entry;
    m_members.erase(it);
}

// ---- writing -------------------------------------------------------------------

void Object::writeMembers(Writer& writer) const
{
    for (const Member& m : members())
        m.entry->writeMember(writer, Utils::EString(m.key));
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
    auto copy = std::make_unique<Object>();
    const std::vector<Member>& all = members();
    copy->m_members.reserve(all.size());
    for (const Member& m : all) {
        std::unique_ptr<Entry> child(m.entry->clone());
        copy->m_members.push_back(Member{m.key, child.get()});
        child.release();
    }
    return copy.release();
}

// ---- parser listener -------------------------------------------------------------

void Object::release()
{
    if (m_unsorted)
        normalize();
}

void Object::onValue(const Utils::EString& text, int32_t type, const Utils::EString* key)
{
    if (!key || !key->data())
        raiseNullKey();
    if (isDummy()) {
        LOG(Log::PNC, "Try add entry [%.*s] to dummy object", static_cast<int>(key->length()), key->data());
        return;
    }
    appendParsed(key, new Value(type, text));
}

Parser::Listener* Object::onObject(const Utils::EString* key)
{
    if (!key || !key->data())
        raiseNullKey();
    if (isDummy()) {
        LOG(Log::PNC, "Try add entry [%.*s] to dummy object", static_cast<int>(key->length()), key->data());
        return newSkipListener();
    }
    Object* child = new Object;
    appendParsed(key, child);
    return child;
}

Parser::Listener* Object::onArray(const Utils::EString* key)
{
    if (!key || !key->data())
        raiseNullKey();
    if (isDummy()) {
        LOG(Log::PNC, "Try add entry [%.*s] to dummy object", static_cast<int>(key->length()), key->data());
        return newSkipListener();
    }
    Array* child = new Array;
    appendParsed(key, child);
    return child;
}

} // namespace JSON
