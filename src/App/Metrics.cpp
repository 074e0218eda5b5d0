/*
 * Counts calls and messages from any thread and renders them as text for one reader. The static
 * helpers find the counters through a single published pointer, so callers hold no reference. Each
 * new call or message raises both a total and an interval counter, and the report shows how far
 * the latter grew since last time.
 */
#include "App/Metrics.h"

#include "Utils/functions.h"

namespace {

std::atomic<Metrics*> g_instance{nullptr};

// The counter's growth since the previous report, which it becomes.
int64_t interval(const std::atomic<int32_t>& counter, int64_t& reported)
{
    // One read serves both the difference and the new baseline, so an event arriving meanwhile
    // counts in the next interval: with 7 reported and 10 now this returns 3, and 0 if asked again
    // at once.
    const int64_t now = counter.load();
    const int64_t delta = now - reported;
    reported = now;
    return delta;
}

// Sign-extended to 64 bits, as the report prints every counter.
unsigned long wide(int64_t v)
{
    return static_cast<unsigned long>(v);
}

} // namespace

Metrics::Metrics()
{
    g_instance.store(this);
}

Metrics::~Metrics()
{
    // Clears the pointer only if it still names this object, so a later instance that has
    // published itself stays reachable.
    Metrics* self = this;
    g_instance.compare_exchange_strong(self, nullptr);
}

Metrics* Metrics::instance() noexcept
{
    return g_instance.load();
}

void Metrics::callCreated() noexcept
{
    if (Metrics* m = instance()) {
        m->callsActive.fetch_add(1);
        m->callsTotal.fetch_add(1);
        m->callsCounter.fetch_add(1);
    }
}

void Metrics::callDestroyed() noexcept
{
    if (Metrics* m = instance())
        m->callsActive.fetch_sub(1);
}

void Metrics::messageSent() noexcept
{
    if (Metrics* m = instance()) {
        m->messagesSentTotal.fetch_add(1);
        m->messagesSentCounter.fetch_add(1);
    }
}

void Metrics::messageReceived() noexcept
{
    if (Metrics* m = instance()) {
        m->messagesReceivedTotal.fetch_add(1);
        m->messagesReceivedCounter.fetch_add(1);
    }
}

std::string Metrics::text()
{
    std::string out;
    out.reserve(256);
    const int64_t received = interval(messagesReceivedCounter, messagesReceivedReported);
    const int64_t sent = interval(messagesSentCounter, messagesSentReported);
    const int64_t calls = interval(callsCounter, callsReported);
    Utils::appendFormat(out,
                        "calls_active            %lu\n"
                        "calls_total             %lu\n"
                        "calls_count             %lu\n"
                        "messages_sent_total     %lu\n"
                        "messages_sent_count     %lu\n"
                        "messages_received_total %lu\n"
                        "messages_received_count %lu\n",
                        wide(callsActive.load()), wide(callsTotal.load()), wide(calls), wide(messagesSentTotal.load()),
                        wide(sent), wide(messagesReceivedTotal.load()), wide(received));
    return out;
}
