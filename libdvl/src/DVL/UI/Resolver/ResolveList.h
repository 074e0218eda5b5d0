#pragma once
// The resolver's lists of infos still waiting for the service: intrusive
// doubly linked lists through a link record that each listed info carries,
// so linking and unlinking allocate nothing. The list holds no reference;
// the resolver's maps own the infos.
//
// Thread: network thread (the owning resolver's). Ownership: none.

#include <cstddef>

namespace DVL::UI {

// The link fields an info carries for the list it is in.
template <class T>
struct ResolveLink
{
    T* prev = nullptr;
    T* next = nullptr;
    bool linked = false;
    // Listed when the last resolve request went out.
    bool asked = false;
    // Answers since it was listed that did not describe it.
    uint32_t missed = 0;
};

// T has a public member `resolveLink` of type ResolveLink<T>.
template <class T>
class ResolveList
{
public:
    ResolveList() = default;
    ResolveList(const ResolveList&) = delete;
    ResolveList& operator=(const ResolveList&) = delete;

    T* first() const noexcept { return m_first; }
    static T* next(T* info) noexcept { return info->resolveLink.next; }
    bool empty() const noexcept { return m_first == nullptr; }
    size_t size() const noexcept { return m_size; }
    static bool isLinked(const T* info) noexcept { return info->resolveLink.linked; }

    // Appends the info unless it is linked already; true when appended.
    bool append(T* info) noexcept
    {
        ResolveLink<T>& link = info->resolveLink;
        if (link.linked)
            return false;
        link.prev = m_last;
        link.next = nullptr;
        link.linked = true;
        (m_last ? m_last->resolveLink.next : m_first) = info;
        m_last = info;
        ++m_size;
        return true;
    }

    // Unlinks the info; the caller knows it is in this list.
    void unlink(T* info) noexcept
    {
        ResolveLink<T>& link = info->resolveLink;
        if (!link.linked)
            return;
        (link.prev ? link.prev->resolveLink.next : m_first) = link.next;
        (link.next ? link.next->resolveLink.prev : m_last) = link.prev;
        link = ResolveLink<T>{};
        --m_size;
    }

    // Unlinks every info; fn(info) is called after each unlink.
    template <class Fn>
    void drain(Fn fn)
    {
        while (T* info = m_first) {
            unlink(info);
            fn(info);
        }
    }

private:
    T* m_first = nullptr;
    T* m_last = nullptr;
    size_t m_size = 0;
};

} // namespace DVL::UI
