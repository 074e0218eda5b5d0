#pragma once
// DVL::UI::CallsById: the manager's calls by service call id, in id order,
// kept as one sorted array: a report finds its call by a binary search in
// contiguous memory, so a thousand calls cost a report hardly more than ten.
// Filing and removing move the entries behind (calls come and go far less
// often than reports arrive).
//
// Thread: the manager's (UI). Ownership: each entry holds its call.

#include "DVL/UI/Calls/PhoneCall.h"
#include "RefObj.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace DVL::UI {

class CallsById
{
public:
    using Entry = std::pair<uint64_t, RefObj::Ptr<PhoneCall>>;
    using iterator = std::vector<Entry>::iterator;
    using const_iterator = std::vector<Entry>::const_iterator;

    iterator find(uint64_t id)
    {
        auto it = lowerBound(id);
        return it != m_entries.end() && it->first == id ? it : m_entries.end();
    }
    const_iterator find(uint64_t id) const { return const_cast<CallsById&>(*this).find(id); }
    // The slot of id, made empty when it was missing.
    RefObj::Ptr<PhoneCall>& operator[](uint64_t id)
    {
        auto it = lowerBound(id);
        if (it == m_entries.end() || it->first != id)
            it = m_entries.emplace(it, id, nullptr);
        return it->second;
    }
    iterator erase(iterator it) { return m_entries.erase(it); }

    iterator begin() noexcept { return m_entries.begin(); }
    iterator end() noexcept { return m_entries.end(); }
    const_iterator begin() const noexcept { return m_entries.begin(); }
    const_iterator end() const noexcept { return m_entries.end(); }
    size_t size() const noexcept { return m_entries.size(); }
    bool empty() const noexcept { return m_entries.empty(); }

private:
    iterator lowerBound(uint64_t id)
    {
        return std::lower_bound(m_entries.begin(), m_entries.end(), id,
                                [](const Entry& e, uint64_t key) { return e.first < key; });
    }

    std::vector<Entry> m_entries;
};

} // namespace DVL::UI
