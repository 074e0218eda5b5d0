#pragma once
// DVL::UI::AGuest: one guest (a participant without an account) of a chat,
// wrapping the guest's info and the number its key text reads as.
//
// Thread: UI (the thread that made it: its chat's). Ownership: reference
// counted; the chat's guest list holds it (prev/next are that list's links,
// managed by the chat).

#include "ASIO/ThreadCheck.h"
#include "RefObj.h"

#include <atomic>
#include <cstdint>

namespace DVL::UI {

class AGuestInfo;

class AGuest : public RefObj
{
public:
    explicit AGuest(AGuestInfo* info);
    ~AGuest() override;
    AGuest(const AGuest&) = delete;
    AGuest& operator=(const AGuest&) = delete;

    // Takes a reference to the new info and drops the old one; the number
    // stays what the first info gave.
    virtual void update(AGuestInfo* info);

    AGuestInfo* info() const noexcept { return m_info.get(); }
    uint32_t number() const noexcept { return m_number; }

    // Live guests of the process, for the memory report.
    static uint32_t liveCount() noexcept { return s_live.load(); }

    AGuest* prev = nullptr;
    AGuest* next = nullptr;

private:
    RefObj::Ptr<AGuestInfo> m_info;
    uint32_t m_number = 0;
    [[no_unique_address]] ASIO::ThreadMark m_thread;

    static std::atomic<uint32_t> s_live;
};

} // namespace DVL::UI
