#pragma once
// RoboNLCache: the robot client's number-lookup cache; it answers
// LOOKUP-PHONE-NUMBER with PhoneNumberInfo events on the command's channel.
// A number answered less than ten minutes ago is answered at once from the
// cache; otherwise the command's context id joins the number's waiting list
// and every context on it is answered, in the order they came, when the
// service's answer arrives (also an answer that changed nothing). A lookup
// the service fails answers its contexts with the answer that holds nothing
// (no number, user id 0, prices -1); nobody waits for the number then, so
// a reconnect does not ask for it again, the next lookup does. A number
// that cannot be looked up (no digit, or more digits than the cache keys
// hold) gets that answer at once with the reason in "Error", and the
// service is not asked.
//
// A context that has waited the answer time-out (30 s unless set) gets the
// answer that holds nothing with the reason, so that a service that keeps
// a lookup to itself cannot hold the command's answer back; the request
// stays the base's, and a late answer serves the contexts that asked
// since. The time-out needs the loop the cache is made on; without one,
// contexts wait for the service.
//
//   cache->lookup("+15551234567", 7);   // PhoneNumberInfo on channel 7
//
// Thread: UI. Ownership: reference counted; the client holds it. Its
// entries belong to the cache's base, which keeps them as long as the
// cache lives, so the waiting lists key them by plain pointers.

#include "ASIO/ThreadCheck.h"
#include "ASIO/Timer.h"
#include "DVL/UI/Calls/ANLCache.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

class RoboNLCache : public DVL::UI::ANLCache
{
public:
    // An answer at most this old (ms) is given from the cache.
    static constexpr int64_t kFreshMs = 599999;
    // How long (ms) a context waits for the service's answer by default.
    static constexpr uint32_t kDefaultAnswerTimeoutMs = 30000;

    // loop: the UI loop of netClient, which times the waits; null: no
    // time-out.
    explicit RoboNLCache(DVL::UI::NetClient& netClient, boost::asio::io_context* loop = nullptr);
    ~RoboNLCache() override;

    // LOOKUP-PHONE-NUMBER: PhoneNumberInfo on the context's channel, now,
    // when the service answers or when the wait times out; exactly one per
    // call while the cache lives.
    void lookup(const std::string& number, uint32_t contextId);

    // The context ids waiting for the entry's answer, in order (tests).
    std::vector<uint32_t> waiting(const DVL::UI::NLCEntry* entry) const;

    // PhoneNumberInfo of a failed lookup on the context's channel: the
    // answer that holds nothing, with the reason in "Error".
    static void postFailed(uint32_t contextId, const char* error);

    // The wait of the caches made from now on (main sets it from the
    // environment before the first client).
    static void setAnswerTimeoutMs(uint32_t ms) noexcept { s_answerTimeoutMs = ms; }

protected:
    // ---- hooks of the number-lookup cache
    void onEntryUpdate(DVL::UI::NLCEntry* entry) override;
    void onEntryUnchanged(DVL::UI::NLCEntry* entry) override;
    void onEntryFailed(DVL::UI::NLCEntry* entry, bool pstn) override;

private:
    // A context waiting for an entry's answer; serial tells it apart from
    // the entry's other waits of the same context; answerTo is its
    // command's entry in the answer ledger (0: none), which its answer
    // carries.
    struct Waiter
    {
        uint32_t contextId;
        uint64_t serial;
        uint64_t answerTo;
    };
    // When a wait times out, in the order the waits began.
    struct Deadline
    {
        int64_t at;
        const DVL::UI::NLCEntry* entry;
        uint64_t serial;
        std::string number; // as the command gave it, for the log
    };

    // Answers the entry's waiting contexts with its values and forgets them.
    void answerWaiting(const DVL::UI::NLCEntry& entry);
    // Takes the entry's waiting contexts out of the list.
    std::vector<Waiter> takeWaiting(const DVL::UI::NLCEntry& entry);
    static std::vector<uint32_t> contextsOf(const std::vector<Waiter>& waiters);
    // Answers the waits whose time is up, then times the next one.
    void expire();
    // Arms the timer for the oldest deadline, unless it is armed.
    void armExpiry();
    // PhoneNumberInfo with the values (the default ones: the answer that
    // holds nothing) and, when error is not null, the reason in "Error".
    // The waiter's answer carries its command's entry.
    static void postInfo(uint32_t contextId, const DVL::UI::NLAnswer& values, const char* error = nullptr,
                         uint64_t answerTo = 0);
    static void postInfo(uint32_t contextId, const DVL::UI::NLCEntry& entry, uint64_t answerTo = 0);

    static std::atomic<uint32_t> s_answerTimeoutMs;

    // The client's UI thread, taken when the cache is made.
    const ASIO::ThreadMark m_thread;
    const uint32_t m_timeoutMs;
    const std::string m_timeoutReason;
    std::map<const DVL::UI::NLCEntry*, std::vector<Waiter>> m_waiting;
    std::deque<Deadline> m_deadlines;
    uint64_t m_serial = 0;
    // Null without a loop; armed while a deadline is timed.
    RefObj::Ptr<ASIO::Timer> m_expiry;
    bool m_armed = false;
};
