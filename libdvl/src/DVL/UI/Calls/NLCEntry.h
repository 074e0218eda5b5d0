#pragma once
// DVL::UI::NLCEntry: what the service answered about one phone number: the
// user account behind it (if any), the call and message prices of an
// ordinary and of a PSTN lookup, the country and a display name, and when
// each kind was last answered.
//
// Thread: UI. Ownership: reference counted; the number-lookup cache holds
// every entry it made until it is destroyed, so the plain pointers it hands
// out stay valid that long.

#include "RefObj.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace DVL::UI {

// One answer of the service to a number lookup.
struct NLAnswer
{
    uint64_t userId = 0;
    int32_t callPrice = -1;
    int32_t msgPrice = -1;
    std::string number;
    std::string country;
    std::string name;
};

class NLCEntry : public RefObj
{
public:
    NLCEntry();
    ~NLCEntry() override;
    NLCEntry(const NLCEntry&) = delete;
    NLCEntry& operator=(const NLCEntry&) = delete;

    // Applies an ordinary (update) or PSTN (updatePSTN) answer received at
    // now (ms since process start); answers whether anything changed. The
    // first answer of a kind always counts as a change. An answer for a
    // number without a user account (user id 0 or a phone-number id)
    // stands for both kinds.
    bool update(const NLAnswer& answer, int64_t now);
    bool updatePSTN(const NLAnswer& answer, int64_t now);

    // A user id whose top byte is 0x01 names a phone number, not an account.
    static bool isPhoneNumberId(uint64_t id) noexcept { return (id >> 56) == 0x01; }
    bool hasAccount() const noexcept { return userId != 0 && !isPhoneNumberId(userId); }

    // Entries alive in the process (any thread).
    static uint32_t liveCount() noexcept { return s_live.load(); }

    const uint64_t serial;
    uint64_t userId = 0;
    int32_t callPrice = -1;
    int32_t msgPrice = -1;
    std::string number;  // digits only, as answered
    std::string country;
    std::string name;
    int64_t infoTime = 0; // ms since start of the last ordinary answer; 0: none
    int32_t pstnCallPrice = -1;
    int32_t pstnMsgPrice = -1;
    int64_t pstnInfoTime = 0;

private:
    // User id, number, country and name; answers whether one changed.
    bool updateCommon(const NLAnswer& answer);

    static std::atomic<uint64_t> s_serial;
    static std::atomic<uint32_t> s_live;
};

} // namespace DVL::UI
