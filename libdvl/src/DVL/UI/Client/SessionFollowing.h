#pragma once
// The decisions of a resolver that follows its account's session: given
// the session flags of the account and of the main account, which session
// tasks to queue and what to do next, when the client connects, the roster
// arrives, a second login gives a sub-account its channel, a session
// becomes ready, the persona becomes ready or the client disconnects.
//
// The session tasks of every account go to the main account's resolver, so
// that the UI learns of sub-accounts in one order with the main account's
// own events: the main account's LoginOk first, then per sub-account its
// SubChannel before its SessionReady. Whichever of the main roster, the
// sub-account's second login and its session readiness (with its own
// roster) comes last queues what has become due, each task once per
// occurrence of its trigger.
//
// Pure logic over plain records: the resolver keeps the records in its own
// fields and turns the orders into tasks.
//
// Thread: NET (the caller's). Ownership: plain values.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace DVL::UI {

// What one account's resolver knows of its session.
struct SessionAccount
{
    // Bits of the resolver's flag word that follow the session.
    static constexpr uint32_t LOCKED = 0x2;
    static constexpr uint32_t ROSTER = 0x4;
    static constexpr uint32_t SUB_CHANNEL = 0x8;
    static constexpr uint32_t SESSION_READY = 0x10;
    static constexpr uint32_t ROSTER_AGAIN = 0x20;
    static constexpr uint32_t SESSION_MASK = LOCKED | ROSTER | SUB_CHANNEL | SESSION_READY | ROSTER_AGAIN;

    uint64_t owner = 0;
    int32_t channel = -1;
    uint32_t flags = LOCKED;
    std::string token;  // what the second login delivered

    bool has(uint32_t bits) const noexcept { return (flags & bits) == bits; }
};

// One session task to queue.
struct SessionTaskOrder
{
    enum Kind { LoginOk, SubChannel, SessionReady };

    Kind kind;
    uint64_t account = 0;
    int32_t channel = 0;
    std::string token;

    friend bool operator==(const SessionTaskOrder&, const SessionTaskOrder&) = default;
};

// The outcome of one session event.
struct SessionSteps
{
    std::vector<SessionTaskOrder> tasks;  // in order
    bool toMain = true;                   // the tasks go to the main resolver, else to self's
    bool requestRoster = false;           // send a roster sync request
    bool unlock = false;                  // the queue was unlocked: move the parked tasks
};

// How the roster reaches the client after a connection.
enum class RosterMode {
    Guest,      // guest mode: no roster, unlocked only by the persona
    ByLogin,    // the login delivers it: a connection counts as its arrival
    Limited,    // a limited session loads none
    ByRequest,  // a roster sync request fetches it
};

// The accounts of one client in the bridge's order: the main account first.
using SessionAccounts = std::span<SessionAccount* const>;

namespace SessionFollowing {

SessionSteps onClientConnected(SessionAccount& self, SessionAccounts accounts, int32_t channel, RosterMode mode);
SessionSteps onRosterReceived(SessionAccount& self, SessionAccounts accounts);
SessionSteps onSecondLogin(SessionAccount& self, SessionAccounts accounts, std::string token);
SessionSteps onSessionReady(SessionAccount& self, SessionAccounts accounts);
SessionSteps onPersonaReady(SessionAccount& self);
void onClientDisconnected(SessionAccount& self);

} // namespace SessionFollowing

} // namespace DVL::UI
