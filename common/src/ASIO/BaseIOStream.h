#pragma once
// ASIO::BaseIOStream: what every concrete stream shares: the io_context it
// runs on, the output queue and the IO time-out.
//
// The IO time-out ticks `checks` times per period on a fixed cadence (late
// ticks do not shift the ones after them). On each tick the protocol is
// asked whether the line is alive (onIdle); when as many ticks as checks have
// passed without a completed read, the stream fails with a READ error
// "IO Timeout" (code 110). Writes alone never keep a stream alive. Ticks run
// only while the stream is connected or flushing.
//
// Thread: the loop thread of the io_context; no lock.
// Ownership: as IOStream (boost::shared_ptr; each armed tick holds a shared
// reference). Queued buffers are released with the stream; concrete streams
// also drop them when they close, once their socket or lower stream can no
// longer write from them.

#include "ASIO/IOStream.h"
#include "ASIO/OutputQueue.h"

#include <cstdint>
#include <memory>

namespace ASIO {

class BaseIOStream : public IOStream
{
public:
    BaseIOStream(boost::asio::io_context& ioContext, const char* name, Protocols::IProtocol* protocol);
    ~BaseIOStream() override;

    // checks 0 is taken as 1 (a period needs at least one tick).
    void setIOTimeOut(unsigned seconds, unsigned checks) override;
    unsigned getIOTimeOutSec() override { return m_ioTimeOutSec; }
    bool isOutputEmpty() override { return m_outputQueue.empty(); }
    unsigned getOutputBuffers() override { return m_outputQueue.buffers(); }
    unsigned getOutputBytes() override { return m_outputQueue.bytes(); }
    // Stops the IO time-out, then IOStream::close.
    void close() override;
    boost::asio::io_context& getIOContext() override { return m_ioContext; }

    // Arms the next tick: only with a time-out set and, unless force, only in
    // connected or flushing state. The concrete stream forces it when its
    // socket goes live, just before the stream becomes connected.
    void startIOTimer(bool force);

    // The queue, for reports and tests (counts, batches written).
    const OutputQueue& outputQueue() const noexcept { return m_outputQueue; }

protected:
    // Voids the pending tick and starts a new cadence with fresh idle counts.
    void resetIOTimer();

    OutputQueue m_outputQueue;
    // Ticks since the last completed read and write; the concrete stream sets
    // them to 0 on every completion.
    uint32_t m_readIdleTicks = 0;
    uint32_t m_writeIdleTicks = 0;

private:
    struct IOTimer; // the steady timer
    void onIOTimer(bool expired, uint32_t setup);

    boost::asio::io_context& m_ioContext;
    std::unique_ptr<IOTimer> m_timer;
    uint32_t m_ioTimeOutSec = 0;
    uint32_t m_checks = 4;
    // Planned time of the last tick (Utils::msecSinceStart); meaningful only
    // with m_hasCadence.
    int64_t m_tickReference = 0;
    bool m_hasCadence = false;
    // Numbers each arming; a tick of an earlier arming (one that had already
    // fired when the timer was reset) is dropped.
    uint32_t m_timerSetup = 0;
};

} // namespace ASIO
