/*
 * Decides what must happen when an account connects, logs in, gets its roster or loses its
 * connection. The functions send nothing: they update the account's flags and return the tasks and
 * requests for the caller to carry out. The first account in the list is the main one, and tasks
 * of the others are held back until its roster is known. Whichever event completes the conditions
 * queues the task, so the events may come in different orders.
 */
#include "DVL/UI/Client/SessionFollowing.h"

namespace DVL::UI::SessionFollowing {

namespace {

using A = SessionAccount;

SessionTaskOrder loginOk(const A& a) { return {SessionTaskOrder::LoginOk, a.owner, a.channel, {}}; }
SessionTaskOrder subChannel(const A& a) { return {SessionTaskOrder::SubChannel, a.owner, a.channel, a.token}; }
SessionTaskOrder sessionReady(const A& a) { return {SessionTaskOrder::SessionReady, a.owner, a.channel, {}}; }

// Accounts are compared by address, so self must be the very object in the list, not a copy.
bool isMain(const A& a, SessionAccounts accounts) { return !accounts.empty() && accounts.front() == &a; }

// An account's SessionReady is due once both rosters are known and its
// session is ready; a sub-account's also waits for its second login, so
// that the UI always learns of its channel first.
bool sessionReadyDue(const A& a, SessionAccounts accounts)
{
    if (accounts.empty() || !accounts.front()->has(A::ROSTER) || !a.has(A::ROSTER | A::SESSION_READY))
        return false;
    return isMain(a, accounts) || a.has(A::SUB_CHANNEL);
}

} // namespace

SessionSteps onClientConnected(A& self, SessionAccounts accounts, int32_t channel, RosterMode mode)
{
    self.channel = channel;
    if (mode == RosterMode::ByLogin) {
        // The login brought a fresh roster: what it makes due goes where
        // a roster answer's tasks go.
        self.flags &= ~A::ROSTER;
        return onRosterReceived(self, accounts);
    }
    SessionSteps steps;
    steps.toMain = false;
    switch (mode) {
    // No roster is requested here, and SessionReady stays held back until one is known.
    case RosterMode::Guest:
        self.flags |= A::SESSION_READY;
        steps.tasks.push_back(loginOk(self));
        break;
    case RosterMode::ByLogin:
        break;
    // Unlocks at once, as onPersonaReady otherwise does.
    case RosterMode::Limited:
        steps.tasks.push_back(loginOk(self));
        self.flags = (self.flags & ~A::LOCKED) | A::SESSION_READY;
        steps.unlock = true;
        break;
    case RosterMode::ByRequest:
        // A known roster stays in use, and its refresh waits for onPersonaReady. Without one, the
        // request goes out immediately.
        if (self.has(A::ROSTER)) {
            self.flags |= A::ROSTER_AGAIN;
            if (channel == 0)
                steps.tasks.push_back(loginOk(self));
        } else {
            steps.requestRoster = true;
        }
        break;
    }
    return steps;
}

SessionSteps onRosterReceived(A& self, SessionAccounts accounts)
{
    SessionSteps steps;
    // Cleared before the early return, because a repeated roster also satisfies the pending
    // refresh.
    self.flags &= ~A::ROSTER_AGAIN;
    if (self.has(A::ROSTER))
        return steps;
    // Must be set before the checks below, which read it through sessionReadyDue.
    self.flags |= A::ROSTER;
    if (isMain(self, accounts)) {
        steps.tasks.push_back(loginOk(self));
        // Releases what the other accounts had waiting. If one has its channel, roster and ready
        // session, the order is LoginOk of the main, SubChannel and SessionReady of that account,
        // then SessionReady of the main if due.
        for (const A* other : accounts.subspan(1)) {
            if (other->has(A::SUB_CHANNEL))
                steps.tasks.push_back(subChannel(*other));
            if (sessionReadyDue(*other, accounts))
                steps.tasks.push_back(sessionReady(*other));
        }
    }
    if (sessionReadyDue(self, accounts))
        steps.tasks.push_back(sessionReady(self));
    return steps;
}

SessionSteps onSecondLogin(A& self, SessionAccounts accounts, std::string token)
{
    SessionSteps steps;
    // Read before the flag is set: a later login with a new token queues SubChannel again but not
    // a second SessionReady.
    const bool first = !self.has(A::SUB_CHANNEL);
    self.token = std::move(token);
    self.flags |= A::SUB_CHANNEL;
    if (accounts.empty() || !accounts.front()->has(A::ROSTER))
        return steps;  // the main roster queues it when it comes
    steps.tasks.push_back(subChannel(self));
    if (first && !isMain(self, accounts) && sessionReadyDue(self, accounts))
        steps.tasks.push_back(sessionReady(self));
    return steps;
}

// If a roster or the second login is still missing, the flag alone is kept and the later event
// queues the task.
SessionSteps onSessionReady(A& self, SessionAccounts accounts)
{
    SessionSteps steps;
    self.flags |= A::SESSION_READY;
    if (sessionReadyDue(self, accounts))
        steps.tasks.push_back(sessionReady(self));
    return steps;
}

SessionSteps onPersonaReady(A& self)
{
    SessionSteps steps;
    self.flags &= ~A::LOCKED;
    steps.unlock = true;
    // The refresh mark stays set until the roster arrives, so it is not cleared here.
    steps.requestRoster = self.has(A::ROSTER_AGAIN);
    return steps;
}

void onClientDisconnected(A& self)
{
    // Channel 0 is kept, while another such as 5 becomes -1. ROSTER survives, so a reconnect by
    // request asks for a refresh instead of starting over.
    if (self.channel != 0)
        self.channel = -1;
    self.flags = (self.flags & ~(A::SUB_CHANNEL | A::SESSION_READY)) | A::LOCKED;
}

} // namespace DVL::UI::SessionFollowing
