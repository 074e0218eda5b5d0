/*
 * Maintains a flat sorted vector of contact pointers. Insertion finds its place by binary search
 * and so depends on the order before() defines, while lookups scan by pointer, key or local id.
 * Removing an entry leaves its reference with the caller; only clear() releases.
 */
#include "DVL/UI/Contacts/ContactsArray.h"

#include "DVL/UI/Contacts/AContact.h"
#include "Log/Log.h"

#include <algorithm>
#include <cstring>

namespace DVL::UI {

bool ContactsArray::before(const Entry& a, const Entry& b) noexcept
{
    if (a.weight != b.weight)
        return a.weight > b.weight;
    const std::string& ka = a.contact->sortKey();
    const std::string& kb = b.contact->sortKey();
    // Two empty keys compare equal, as the sort algorithms require. Otherwise bytes decide, so
    // "Zoe" precedes "anna".
    if (ka.empty() || kb.empty())
        return ka.empty() && !kb.empty();
    return std::strcmp(ka.c_str(), kb.c_str()) < 0;
}

void ContactsArray::insert(AContact* contact, uint64_t weight)
{
    const Entry entry{contact, weight};
    // With equal sort keys, adding weight 3 to 5, 3, 3, 1 lands just before the 1.
    m_entries.insert(std::upper_bound(m_entries.begin(), m_entries.end(), entry, before), entry);
}

bool ContactsArray::update(AContact* contact, uint64_t weight, bool force)
{
    auto it = find(contact, false);
    if (it == end()) {
        insert(contact, weight);
        return true;
    }
    if (force) {
        it->weight = weight;
        resort();
    }
    return false;
}

// Iterators taken earlier may refer to different contacts afterwards.
void ContactsArray::resort() { std::stable_sort(m_entries.begin(), m_entries.end(), before); }

ContactsArray::Iterator ContactsArray::find(const AContact* contact, bool log)
{
    auto it = std::find_if(begin(), end(), [contact](const Entry& e) { return e.contact == contact; });
    if (it == end() && log)
        LOG(Log::PNC, "DVL::UI AContact[%p] not found", static_cast<const void*>(contact));
    return it;
}

ContactsArray::ConstIterator ContactsArray::find(const AContact* contact, bool log) const
{
    return const_cast<ContactsArray*>(this)->find(contact, log);
}

ContactsArray::Iterator ContactsArray::findByKey(uint64_t key)
{
    return std::find_if(begin(), end(), [key](const Entry& e) { return e.contact->getKey() == key; });
}

bool ContactsArray::containsKey(uint64_t key) const
{
    return std::any_of(begin(), end(), [key](const Entry& e) { return e.contact->getKey() == key; });
}

AContact* ContactsArray::findByLocalId(int localId) const
{
    for (const Entry& e : m_entries)
        if (e.contact->localId == localId)
            return e.contact;
    return nullptr;
}

void ContactsArray::remove(const AContact* contact)
{
    auto it = find(contact, true);
    if (it != end())
        m_entries.erase(it);
}

bool ContactsArray::tryRemove(const AContact* contact)
{
    auto it = find(contact, false);
    if (it == end())
        return false;
    // The contact is not released here; the caller still owes that.
    m_entries.erase(it);
    return true;
}

void ContactsArray::clear()
{
    // Swapped out first, so code run by a release finds this array already empty and not half
    // released.
    std::vector<Entry> entries;
    entries.swap(m_entries);
    for (const Entry& e : entries)
        e.contact->release();
}

} // namespace DVL::UI
