#include "Events/AnswerLedger.h"

#include "ASIO/ThreadCheck.h"
#include "Events/Event.h"
#include "Log/Log.h"

#include <algorithm>
#include <cctype>

std::atomic<AnswerLedger*> AnswerLedger::s_instance{nullptr};

namespace {

bool sameChat(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// The context of an answer event: a channel event's channel; InvalidPersona
// and InvalidChat for context 0 are client events.
uint32_t contextOf(const Event& event)
{
    return event.kind() == Event::KindChannel ? event.channelId() : 0;
}

} // namespace

AnswerLedger::AnswerLedger()
{
    s_instance.store(this);
}

AnswerLedger::~AnswerLedger()
{
    AnswerLedger* self = this;
    s_instance.compare_exchange_strong(self, nullptr);
}

bool AnswerLedger::isAnswer(uint32_t type) noexcept
{
    switch (type) {
    case EventType::ChatMessageStatus:
    case EventType::ChatTitle:
    case EventType::ChatHistoryItem:
    case EventType::ChatHistoryBulk:
    case EventType::ContactItem:
    case EventType::PhoneNumberInfo:
        return true;
    default:
        return false;
    }
}

uint64_t AnswerLedger::open(Owed owed, Settle settle)
{
    ASSERT_ON(m_loop);
    const uint64_t id = m_nextId++;
    m_entries.push_back({id, std::move(owed), std::move(settle)});
    return id;
}

std::deque<AnswerLedger::Entry>::iterator AnswerLedger::find(uint64_t id)
{
    return std::find_if(m_entries.begin(), m_entries.end(), [id](const Entry& e) { return e.id == id; });
}

bool AnswerLedger::admit(const Event& event)
{
    ASSERT_ON(m_loop);
    const uint32_t type = event.type();
    if (type == EventType::InvalidPersona || type == EventType::InvalidChat) {
        // The look-up of the command being run failed: that is its answer.
        const auto running = find(m_running);
        if (running != m_entries.end() && running->owed.context == contextOf(event))
            m_entries.erase(running);
        return true;
    }
    if (event.kind() != Event::KindChannel || !isAnswer(type))
        return true;
    const uint32_t context = event.channelId();
    const auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
        return e.owed.context == context && e.owed.type == type;
    });
    if (found == m_entries.end()) {
        LOG(Log::FLT, "%s on context %u dropped: no command there is still owed one", Event::typeName(type), context);
        return false;
    }
    m_entries.erase(found);
    return true;
}

size_t AnswerLedger::payChat(uint32_t context, const std::string& chat)
{
    ASSERT_ON(m_loop);
    const auto paid = std::remove_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
        return e.owed.context == context && sameChat(e.owed.chat, chat);
    });
    const auto count = static_cast<size_t>(m_entries.end() - paid);
    m_entries.erase(paid, m_entries.end());
    return count;
}

void AnswerLedger::settleAll(const std::string& why)
{
    ASSERT_ON(m_loop);
    // The oldest entry stays open while its settle runs, for its answer to
    // pay it as it goes out; one whose answer did not go out (no events
    // processor) is paid here.
    while (!m_entries.empty()) {
        Entry& oldest = m_entries.front();
        const uint64_t id = oldest.id;
        const Settle settle = std::move(oldest.settle);
        LOG(Log::FLT, "%s on context %u : %s", Event::typeName(oldest.owed.type), oldest.owed.context, why.c_str());
        if (settle)
            settle(why);
        if (const auto left = find(id); left != m_entries.end())
            m_entries.erase(left);
    }
}

AnswerLedger::Running::Running(uint64_t id) : m_previous(0)
{
    if (AnswerLedger* ledger = instance()) {
        ASSERT_ON(ledger->m_loop);
        m_previous = ledger->m_running;
        ledger->m_running = id;
    }
}

AnswerLedger::Running::~Running()
{
    if (AnswerLedger* ledger = instance()) {
        ASSERT_ON(ledger->m_loop);
        ledger->m_running = m_previous;
    }
}
