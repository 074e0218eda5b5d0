#pragma once
// AnswerLedger: the commands still owed their answer. A robot command whose
// answer is an event on its context (GET-MESSAGE-STATUS, GET-CHAT-TITLE, the
// history commands, GET-CONTACT, LOOKUP-PHONE-NUMBER) opens an entry as it
// is run on the UI loop; its answer pays that entry, and only that one, as
// it is posted (Event::post asks admit). An answer finds its entry by the
// entry's id: the one the event carries (Event::setAnswerTo: what answers
// later, a history search, a look-up, a refusal, knows its command's
// entry), else the command being run (Running). An answer for an entry
// that is no longer open is a second answer: it is dropped with a log line,
// so a command never gets two, whatever other commands share its context.
//
// Whatever ends a session while answers are out (RECONNECT, the end of the
// run) settles what is still owed: each entry's settle posts the command's
// own answer that finds nothing, with the reason, which pays the entry.
//
// InvalidPersona and InvalidChat answer a command too: carrying its entry,
// or posted on the context of the command being run, they pay it.
//
//   AnswerLedger ledger;                      // published as instance()
//   uint64_t id = ledger.open({EventType::ChatTitle, 7}, settle);
//   { AnswerLedger::Running running(id); step(); }
//   ledger.settleAll("the session ended before the service answered");
//
// Every operation finds its entry by its id: the cost of a command does not
// grow with the number of commands owed.
//
// Thread: the UI loop (setLoop names it), for everything but construction,
// destruction and setLoop (main thread, while the UI loop runs no command).
// Ownership: a member of FlowProcessor; one per process.

#include "ASIO/Fwd.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

class Event;

class AnswerLedger
{
public:
    // What a command is owed: its answer event's type on its context.
    struct Owed
    {
        uint32_t type = 0;
        uint32_t context = 0;
    };
    using Settle = std::function<void(const std::string& why)>;

    // Why a command still owed its answer is answered when its session ends.
    static constexpr const char* kSessionEnded = "the session ended before the service answered";

    AnswerLedger();
    ~AnswerLedger();
    AnswerLedger(const AnswerLedger&) = delete;
    AnswerLedger& operator=(const AnswerLedger&) = delete;

    // The published ledger, or null (tests that post events without one
    // have every event admitted).
    static AnswerLedger* instance() noexcept { return s_instance.load(); }

    // The UI loop; until it is set every thread passes the checks.
    void setLoop(boost::asio::io_context* uiLoop) noexcept { m_loop = uiLoop; }

    // Whether an event of the type answers a command through the ledger.
    static bool isAnswer(uint32_t type) noexcept;

    // A command owed its answer; settle answers it when its session ends.
    // Returns the entry's id (never 0).
    uint64_t open(Owed owed, Settle settle);
    // Whether the event may go out: anything but an answer does. An answer
    // pays its command's entry (the one it carries, else the running one)
    // and no other. Without that entry open it is a second answer: false,
    // with a log line.
    // InvalidPersona and InvalidChat pay the entry they carry (a second one
    // is dropped), or the running command's on their context.
    bool admit(const Event& event);
    // Whether the entry is still open: its command still owed its answer.
    bool owes(uint64_t id) const;
    // Answers every entry with its settle, oldest first, each as its
    // command's (Running).
    void settleAll(const std::string& why);
    // The entries still open.
    size_t owed() const noexcept { return m_entries.size(); }

    // The entry whose command runs now (Running), 0 for none.
    static uint64_t running() noexcept
    {
        const AnswerLedger* ledger = instance();
        return ledger ? ledger->m_running : 0;
    }

    // The command of the entry runs its step for as long as this lives.
    class Running
    {
    public:
        explicit Running(uint64_t id);
        ~Running();
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;

    private:
        uint64_t m_previous;
    };

private:
    struct Entry
    {
        Owed owed;
        Settle settle;
    };
    using Entries = std::map<uint64_t, Entry>; // by id: oldest first

    // The open entry of the id that the event answers, or the end.
    Entries::iterator answered(uint64_t id, uint32_t type, uint32_t context);
    void pay(Entries::iterator entry);

    static std::atomic<AnswerLedger*> s_instance;
    boost::asio::io_context* m_loop = nullptr;
    Entries m_entries;
    uint64_t m_nextId = 1;
    uint64_t m_running = 0;
};
