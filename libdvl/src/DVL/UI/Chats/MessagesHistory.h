#pragma once
// DVL::UI::MessagesHistory: an ordered store of messages by id (ts.index),
// holding one counted reference to each. The message searches keep their
// hits and the messages around a hit in one.
//
// This is the small form the searches need: lookup, ordered insert, clear
// and a walk in id order; it does not place the messages in a chat's
// history (their next/previous stay those of the chat).
//
// Thread: UI thread. Ownership: owned by its holder; holds its messages.

#include "DVL/UI/Chats/AMessage.h"
#include "RefObj.h"

#include <cstddef>
#include <cstdint>
#include <map>

namespace DVL::UI {

class MessagesHistory
{
public:
    MessagesHistory() = default;
    MessagesHistory(const MessagesHistory&) = delete;
    MessagesHistory& operator=(const MessagesHistory&) = delete;
    ~MessagesHistory() = default;

    // The message with that id when stored (exact set); otherwise the stored
    // message after which one with that id belongs, null when it would be
    // the first (exact cleared).
    AMessage* find(uint64_t id, bool& exact) const;
    // The message with exactly that id, or null.
    AMessage* findExact(uint64_t id) const;
    // Stores the message in id order and takes a reference to it; the
    // neighbour (from find) is a hint only. A message whose id is already
    // stored is not taken: false.
    bool insert(AMessage* message, AMessage* neighbour = nullptr);
    // Releases all messages.
    void clear() { m_messages.clear(); }

    size_t size() const noexcept { return m_messages.size(); }
    bool empty() const noexcept { return m_messages.empty(); }
    // In id order: fn(AMessage&).
    template <class Fn>
    void forEach(Fn&& fn) const
    {
        for (const auto& [id, message] : m_messages)
            fn(*message);
    }

private:
    std::map<uint64_t, RefObj::Ptr<AMessage>> m_messages;
};

} // namespace DVL::UI
