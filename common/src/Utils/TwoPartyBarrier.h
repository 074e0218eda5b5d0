#pragma once
// Utils::TwoPartyBarrier: the meeting point of two threads. Each party
// calls wait(); both return once the second has arrived. Reusable: the
// generation tells one meeting from the next.
//
// A one-shot meeting may also be bounded in time: the party that waits
// with waitFor() gives up after its timeout and calls the meeting off for
// good; the other party then meets it with arriveAfter(), which runs its
// step only while the meeting still stands, so that a step is either seen
// by the waiting party or not run at all.
//
// Thread: any two threads. Ownership: a member of its owner, or shared by
// the two parties of a one-shot meeting (std::shared_ptr: the last one to
// leave frees it).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Utils {

class TwoPartyBarrier
{
public:
    void wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        arriveLocked(lock);
    }

    // As wait(), for at most timeout. False when the other party did not
    // come in time (the meeting is then called off) or had called it off.
    bool waitFor(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_calledOff)
            return false;
        const uint64_t generation = m_generation;
        if (++m_arrived == 2) {
            release();
            return true;
        }
        if (m_cond.wait_for(lock, timeout, [&] { return m_generation != generation; }))
            return true;
        m_calledOff = true;
        m_arrived = 0;
        return false;
    }

    // Runs step, then meets the other party, unless the meeting was called
    // off: then step does not run and the result is false. The step runs
    // under the barrier's lock: it must be short and must not meet again.
    template <class Step>
    bool arriveAfter(Step&& step)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_calledOff)
            return false;
        step();
        arriveLocked(lock);
        return true;
    }

private:
    void arriveLocked(std::unique_lock<std::mutex>& lock)
    {
        const uint64_t generation = m_generation;
        if (++m_arrived == 2) {
            release();
            return;
        }
        m_cond.wait(lock, [&] { return m_generation != generation || m_calledOff; });
    }

    void release()
    {
        m_arrived = 0;
        ++m_generation;
        m_cond.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_cond;
    uint32_t m_arrived = 0;
    uint64_t m_generation = 0;
    bool m_calledOff = false;
};

} // namespace Utils
