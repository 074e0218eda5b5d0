#pragma once
// DVL::UI::TwoPartyBarrier: the meeting point of two threads. Each party
// calls wait(); both return once the second has arrived. Reusable: the
// generation tells one meeting from the next.
//
// Thread: any two threads. Ownership: a member of its owner.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace DVL::UI {

class TwoPartyBarrier
{
public:
    void wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const uint64_t generation = m_generation;
        if (++m_arrived == 2) {
            m_arrived = 0;
            ++m_generation;
            m_cond.notify_all();
            return;
        }
        m_cond.wait(lock, [&] { return m_generation != generation; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    uint32_t m_arrived = 0;
    uint64_t m_generation = 0;
};

} // namespace DVL::UI
