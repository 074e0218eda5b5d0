#pragma once
// ChatSearch: one history question of GET-HISTORY-ITEM or GET-HISTORY-BULK,
// queued in its RoboChat until the chat's loaded history answers it. The
// reference message is the one with the reference id in the loaded history
// (id 0: the newest loaded message); answers start with the next older
// message, so the reference itself is never reported.
//
// HistoryItemSearch: the message right after the reference, as one
// ChatHistoryItem on the context's channel ("found" or "not-found").
// HistoryBulkSearch: up to limit messages after the reference, newer to
// older, as one ChatHistoryBulk whose body is a JSON array of complete
// ChatHistoryItem event objects.
//
// A search that ends before the history answers it (a history page failed,
// its time was up, the connection or the chat went) answers with what the
// loaded history holds (not-found, or the messages collected so far) and
// the reason as "Error". Either way it answers once: answer and finish do
// nothing once it has. A search whose chat turns out not to exist, or not
// to be usable, has InvalidChat on its channel for its answer instead
// (settle).
//
// A search answers the command that made it: its entry in the answer
// ledger is the one running when it was made (AnswerLedger::running), and
// each of its answers carries it, whatever other commands share its
// context.
//
// Thread: UI. Ownership: reference counted; the chat's search queue holds
// each search until it has answered.

#include "RefObj.h"

#include <chrono>
#include <cstdint>
#include <string>

class Event;
class RoboChat;

class ChatSearch : public RefObj
{
public:
    // Tries to answer from the loaded history; true when the search has
    // answered (it is then done).
    bool answer(RoboChat& chat);
    // The final answer: from the loaded history when it holds it, else the
    // not-found answer with why (the failure that ended the search, as
    // "Error"; empty when the history simply ends).
    void finish(RoboChat& chat, const std::string& why);
    // Answered by another event (InvalidChat): answer and finish do nothing
    // more.
    void settle() noexcept { m_answered = true; }
    bool answered() const noexcept { return m_answered; }
    // When its command was given (its deadline counts from then): when the
    // search was made, unless set.
    std::chrono::steady_clock::time_point given() const noexcept { return m_given; }
    void setGiven(std::chrono::steady_clock::time_point given) noexcept { m_given = given; }
    uint32_t contextId() const noexcept { return m_contextId; }
    // Its command's entry in the answer ledger (0: none).
    uint64_t answerTo() const noexcept { return m_answerTo; }

protected:
    ChatSearch(const char* typeName, uint32_t contextId);
    ~ChatSearch() override;

    // The steps of answer and finish.
    virtual bool searchOnce(RoboChat& chat) = 0;
    virtual void notFound(RoboChat& chat, const std::string& why) = 0;

    // A new answer event on the context's channel, carrying the command's
    // entry.
    RefObj::Ptr<Event> answerEvent(uint32_t type) const;

    const char* const m_typeName;
    const uint32_t m_contextId;
    const uint64_t m_answerTo;

private:
    bool m_answered = false;
    std::chrono::steady_clock::time_point m_given = std::chrono::steady_clock::now();
};

class HistoryItemSearch : public ChatSearch
{
public:
    HistoryItemSearch(uint64_t reference, uint32_t contextId);

private:
    bool searchOnce(RoboChat& chat) override;
    void notFound(RoboChat& chat, const std::string& why) override;

    const uint64_t m_reference;
};

class HistoryBulkSearch : public ChatSearch
{
public:
    HistoryBulkSearch(uint64_t reference, uint32_t contextId, uint32_t limit);

private:
    bool searchOnce(RoboChat& chat) override;
    void notFound(RoboChat& chat, const std::string& why) override;

    // Closes the array (once) and posts ChatHistoryBulk with it as the body
    // (and why as "Error", when given).
    void postBulk(const std::string& why = {});

    uint64_t m_reference;
    const uint32_t m_limit;
    uint32_t m_count = 0;
    std::string m_array = "[";
    bool m_first = true;
    bool m_closed = false;
};
