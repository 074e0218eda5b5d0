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
//   cache->lookup("+15551234567", 7);   // PhoneNumberInfo on channel 7
//
// Thread: UI. Ownership: reference counted; the client holds it. Its
// entries belong to the cache's base, which keeps them as long as the
// cache lives, so the waiting lists key them by plain pointers.

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Calls/ANLCache.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class RoboNLCache : public DVL::UI::ANLCache
{
public:
    // An answer at most this old (ms) is given from the cache.
    static constexpr int64_t kFreshMs = 599999;

    explicit RoboNLCache(DVL::UI::NetClient& netClient);
    ~RoboNLCache() override;

    // LOOKUP-PHONE-NUMBER: PhoneNumberInfo on the context's channel, now
    // or when the service answers; exactly one per call while the cache
    // lives.
    void lookup(const std::string& number, uint32_t contextId);

    // The context ids waiting for the entry's answer, in order (tests).
    std::vector<uint32_t> waiting(const DVL::UI::NLCEntry* entry) const;

protected:
    // ---- hooks of the number-lookup cache
    void onEntryUpdate(DVL::UI::NLCEntry* entry) override;
    void onEntryUnchanged(DVL::UI::NLCEntry* entry) override;
    void onEntryFailed(DVL::UI::NLCEntry* entry, bool pstn) override;

private:
    // Answers the entry's waiting contexts with its values and forgets them.
    void answerWaiting(const DVL::UI::NLCEntry& entry);
    // Takes the entry's waiting contexts out of the list.
    std::vector<uint32_t> takeWaiting(const DVL::UI::NLCEntry& entry);
    // PhoneNumberInfo with the values (the default ones: the answer that
    // holds nothing) and, when error is not null, the reason in "Error".
    static void postInfo(uint32_t contextId, const DVL::UI::NLAnswer& values, const char* error = nullptr);
    static void postInfo(uint32_t contextId, const DVL::UI::NLCEntry& entry);

    // The client's UI thread, taken when the cache is made.
    const ASIO::ThreadMark m_thread;
    std::map<const DVL::UI::NLCEntry*, std::vector<uint32_t>> m_waiting;
};
