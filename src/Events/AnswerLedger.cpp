#include "Events/AnswerLedger.h"

#include "ASIO/ThreadCheck.h"
#include "Events/Event.h"
#include "Log/Log.h"

std::atomic<AnswerLedger*> AnswerLedger::s_instance{nullptr};

namespace {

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
    m_entries.emplace(id, Entry{owed, std::move(settle)});
    return id;
}

bool AnswerLedger::owes(uint64_t id) const
{
    ASSERT_ON(m_loop);
    return m_entries.count(id) != 0;
}

AnswerLedger::Entries::iterator AnswerLedger::answered(uint64_t id, uint32_t type, uint32_t context)
{
    const auto entry = m_entries.find(id);
    if (entry == m_entries.end() || entry->second.owed.type != type || entry->second.owed.context != context)
        return m_entries.end();
    return entry;
}

void AnswerLedger::pay(Entries::iterator entry)
{
    m_entries.erase(entry);
}

bool AnswerLedger::admit(const Event& event)
{
    ASSERT_ON(m_loop);
    const uint32_t type = event.type();
    const uint32_t context = contextOf(event);
    const uint64_t carried = event.answerTo();
    if (type == EventType::InvalidPersona || type == EventType::InvalidChat) {
        if (carried != 0) {
            // A chat given up tells the commands it knows: once each.
            const auto entry = m_entries.find(carried);
            if (entry == m_entries.end()) {
                LOG(Log::FLT, "%s on context %u dropped: its command was answered already", Event::typeName(type),
                    context);
                return false;
            }
            pay(entry);
            return true;
        }
        // The look-up of the command being run failed: that is its answer.
        const auto running = m_entries.find(m_running);
        if (running != m_entries.end() && running->second.owed.context == context)
            pay(running);
        return true;
    }
    if (event.kind() != Event::KindChannel || !isAnswer(type))
        return true;
    // It pays its own command's entry or nothing: never another command's.
    const auto entry = answered(carried != 0 ? carried : m_running, type, context);
    if (entry == m_entries.end()) {
        LOG(Log::FLT, "%s on context %u dropped: its command was answered already", Event::typeName(type), context);
        return false;
    }
    pay(entry);
    return true;
}

void AnswerLedger::settleAll(const std::string& why)
{
    ASSERT_ON(m_loop);
    // The oldest entry stays open while its settle runs, for its answer to
    // pay it as it goes out; one whose answer did not go out (no events
    // processor) is paid here.
    while (!m_entries.empty()) {
        const auto oldest = m_entries.begin();
        const uint64_t id = oldest->first;
        const Settle settle = std::move(oldest->second.settle);
        LOG(Log::FLT, "%s on context %u : %s", Event::typeName(oldest->second.owed.type), oldest->second.owed.context,
            why.c_str());
        if (settle) {
            const Running running(id);
            settle(why);
        }
        if (const auto left = m_entries.find(id); left != m_entries.end())
            pay(left);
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
