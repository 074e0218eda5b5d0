#pragma once
// Delay: a sender that only lets time pass: no packet, no counter advance.
// It finishes in the tick that brings its remaining time to 0 (a delay of d
// ms after ceil(d / 20) ticks) and always posts DelayComplete when it goes,
// also when replaced before its end.
//
// Thread: the UI thread. Ownership: reference counted, held by the leg.

#include "Media/RTP/RTPSender.h"

#include <cstdint>

class Delay : public RTPSender
{
public:
    explicit Delay(Robo::RTPStream& stream);
    ~Delay() override;

    void setDuration(uint32_t ms) noexcept;

    void step() override;
    // The time passes whether the leg carries audio or not.
    void idleStep() override { step(); }
    bool finished() override { return m_remaining == 0; }

private:
    uint32_t m_remaining = 0;
};
