#pragma once
// DVL::UI::ContactsArray: contacts with a 64-bit weight, kept sorted:
// higher weight first, then contacts without a sort key, then the sort keys
// in ascending byte order. An insert goes after the entries that compare
// equal, so equal entries keep their insertion order.
//
// Thread: its owner's (UI). Ownership: the array takes no reference on
// insert; clear() releases one reference per entry, and the owner decides
// which reference that is (the contacts list hands over the creation
// reference of each listed contact, sources add one per candidate).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace DVL::UI {

class AContact;

class ContactsArray
{
public:
    struct Entry
    {
        AContact* contact;
        uint64_t weight;
    };
    using Iterator = std::vector<Entry>::iterator;
    using ConstIterator = std::vector<Entry>::const_iterator;

    ContactsArray() = default;
    ContactsArray(const ContactsArray&) = delete;
    ContactsArray& operator=(const ContactsArray&) = delete;
    ContactsArray(ContactsArray&&) noexcept = default;
    ContactsArray& operator=(ContactsArray&&) noexcept = default;
    ~ContactsArray() = default; // frees the storage only

    // Whether a sorts before b.
    static bool before(const Entry& a, const Entry& b) noexcept;

    void insert(AContact* contact, uint64_t weight);
    // Inserts a missing contact (true); with force replaces the weight of a
    // present one and re-sorts (false); otherwise changes nothing (false).
    bool update(AContact* contact, uint64_t weight, bool force);
    void resort();
    Iterator find(const AContact* contact, bool log);
    ConstIterator find(const AContact* contact, bool log) const;
    Iterator findByKey(uint64_t key);
    bool containsKey(uint64_t key) const;
    AContact* findByLocalId(int localId) const;
    // A missing contact is logged and nothing is removed.
    void remove(const AContact* contact);
    bool tryRemove(const AContact* contact);
    void eraseAt(size_t index) { m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index)); }
    void erase(Iterator entry) { m_entries.erase(entry); }
    // Releases every contact and empties the array.
    void clear();
    // Empties the array without releasing (for arrays that hold none).
    void forgetAll() noexcept { m_entries.clear(); }
    // Appends at the end; the caller keeps the order (entries taken in the
    // order of another array).
    void append(AContact* contact, uint64_t weight) { m_entries.push_back(Entry{contact, weight}); }
    bool contains(const AContact* contact) const { return find(contact, false) != end(); }

    size_t size() const noexcept { return m_entries.size(); }
    bool empty() const noexcept { return m_entries.empty(); }
    const Entry& operator[](size_t i) const noexcept { return m_entries[i]; }
    Entry& operator[](size_t i) noexcept { return m_entries[i]; }
    Iterator begin() noexcept { return m_entries.begin(); }
    Iterator end() noexcept { return m_entries.end(); }
    ConstIterator begin() const noexcept { return m_entries.begin(); }
    ConstIterator end() const noexcept { return m_entries.end(); }
    void reserve(size_t n) { m_entries.reserve(n); }

private:
    std::vector<Entry> m_entries;
};

} // namespace DVL::UI
