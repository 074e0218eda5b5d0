#include "DVL/UI/Chats/MessagesHistory.h"

namespace DVL::UI {

AMessage* MessagesHistory::find(uint64_t id, bool& exact) const
{
    auto it = m_messages.lower_bound(id);
    exact = it != m_messages.end() && it->first == id;
    if (exact)
        return it->second.get();
    return it == m_messages.begin() ? nullptr : std::prev(it)->second.get();
}

AMessage* MessagesHistory::findExact(uint64_t id) const
{
    auto it = m_messages.find(id);
    return it != m_messages.end() ? it->second.get() : nullptr;
}

bool MessagesHistory::insert(AMessage* message, AMessage*)
{
    if (!message)
        return false;
    auto [it, added] = m_messages.try_emplace(message->id());
    if (added) {
        message->addRef();
        it->second.attach(message);
    }
    return added;
}

} // namespace DVL::UI
