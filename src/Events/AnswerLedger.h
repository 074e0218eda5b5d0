#pragma once
// AnswerLedger: the commands still owed their answer, each by the context
// it names and the event type that answers it. A robot command whose answer
// is an event on its context (GET-MESSAGE-STATUS, GET-CHAT-TITLE, the
// history commands, GET-CONTACT, LOOKUP-PHONE-NUMBER) opens an entry as it
// is run on the UI loop; the answer pays it as it is posted (Event::post
// asks admit). An answer that finds nothing owed is a second answer: it is
// dropped with a log line, so a context never gets two.
//
// Whatever ends a session while answers are out (RECONNECT, the end of the
// run) settles what is still owed: each entry's settle posts the command's
// own answer that finds nothing, with the reason, which pays the entry.
//
// InvalidPersona and InvalidChat answer a command too: posted on the
// context of the command being run (Running), they pay its entry. A chat
// given up later asks payChat for each context it would tell.
//
//   AnswerLedger ledger;                      // published as instance()
//   uint64_t id = ledger.open({EventType::ChatTitle, 7, chat}, settle);
//   { AnswerLedger::Running running(id); step(); }
//   ledger.settleAll("the session ended before the service answered");
//
// Thread: the UI loop (setLoop names it), for everything but construction,
// destruction and setLoop (main thread, while the UI loop runs no command).
// Ownership: a member of FlowProcessor; one per process.

#include "ASIO/Fwd.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

class Event;

class AnswerLedger
{
public:
    // What a command is owed: its answer event's type on its context, and
    // the chat it names (32 hexadecimal digits as given; empty: none).
    struct Owed
    {
        uint32_t type = 0;
        uint32_t context = 0;
        std::string chat;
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
    // Whether the event may go out: anything but an answer does; an answer
    // pays the oldest entry of its context and type, and without one it is
    // a second answer: false, with a log line. InvalidPersona and
    // InvalidChat on the running command's context pay its entry.
    bool admit(const Event& event);
    // A chat given up tells its contexts InvalidChat, one for each command
    // there still owed an answer about the chat: pays those entries and
    // returns their number.
    size_t payChat(uint32_t context, const std::string& chat);
    // Answers every entry with its settle, oldest first.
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
        uint64_t id;
        Owed owed;
        Settle settle;
    };
    // The open entry with the id, or the end.
    std::deque<Entry>::iterator find(uint64_t id);

    static std::atomic<AnswerLedger*> s_instance;
    boost::asio::io_context* m_loop = nullptr;
    std::deque<Entry> m_entries; // oldest first
    uint64_t m_nextId = 1;
    uint64_t m_running = 0;
};
