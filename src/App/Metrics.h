#pragma once
// Metrics: the call and message counters of the local HTTP service's
// "/metrics" answer. The robot's objects change them as calls come and go
// and messages are sent and received; "/metrics" reports the totals and,
// in the "_count" lines, what happened since the previous "/metrics" (each
// answer starts a new interval).
//
//   Metrics::callCreated();   // robot call constructor
//   Metrics::callDestroyed(); // robot call destructor
//   Metrics::messageSent();   // SEND-MESSAGE / FORWARD-MESSAGE hands a message on
//   Metrics::messageReceived(); // a ChatMessage event is reported
//
// Thread: the counters change with atomic operations from any thread; text()
// runs on the UI thread (the intervals are kept by one reader).
// Ownership: a member of FlowProcessor, published for its lifetime; the
// static helpers do nothing while no instance exists.

#include <atomic>
#include <cstdint>
#include <string>

class Metrics
{
public:
    // Zeroes the counters and publishes the instance.
    Metrics();
    ~Metrics();
    Metrics(const Metrics&) = delete;
    Metrics& operator=(const Metrics&) = delete;

    static Metrics* instance() noexcept;

    static void callCreated() noexcept;
    static void callDestroyed() noexcept;
    static void messageSent() noexcept;
    static void messageReceived() noexcept;

    // The "/metrics" text; restarts the three intervals.
    std::string text();

    std::atomic<int32_t> callsActive{0};
    std::atomic<int32_t> callsTotal{0};
    std::atomic<int32_t> callsCounter{0};
    int64_t callsReported = 0;
    std::atomic<int32_t> messagesSentTotal{0};
    std::atomic<int32_t> messagesSentCounter{0};
    int64_t messagesSentReported = 0;
    std::atomic<int32_t> messagesReceivedTotal{0};
    std::atomic<int32_t> messagesReceivedCounter{0};
    int64_t messagesReceivedReported = 0;
};
