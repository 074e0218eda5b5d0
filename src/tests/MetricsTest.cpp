// The counter texts of the local HTTP service: "/metrics" intervals and
// "/meminfo" counts.

#include "App/LiveObjects.h"
#include "App/Metrics.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

// Spells out the expected "/metrics" answer, so each test compares the whole text, padding and
// line order included. The tests drive the counters through the static helpers, which reach the
// one living Metrics object; each test makes its own, so totals start at zero.
std::string metricsText(long active, long total, long calls, long sentTotal, long sent, long receivedTotal,
                        long received)
{
    // Large enough: seven lines of a 24-character label, at most 20 characters of number and a
    // line feed make 315 bytes.
    char text[512];
    std::snprintf(text, sizeof text,
                  "calls_active            %ld\ncalls_total             %ld\ncalls_count             %ld\n"
                  "messages_sent_total     %ld\nmessages_sent_count     %ld\nmessages_received_total %ld\n"
                  "messages_received_count %ld\n",
                  active, total, calls, sentTotal, sent, receivedTotal, received);
    return text;
}

TEST(Metrics, CountLinesReportWhatHappenedSinceThePreviousAnswer)
{
    Metrics metrics;
    EXPECT_EQ(metrics.text(), metricsText(0, 0, 0, 0, 0, 0, 0));

    Metrics::callCreated();
    Metrics::callCreated();
    Metrics::callDestroyed();
    Metrics::messageSent();
    for (int i = 0; i < 3; ++i)
        Metrics::messageReceived();
    // Two calls created and one destroyed leave 1 active, 2 in total and 2 since the start.
    EXPECT_EQ(metrics.text(), metricsText(1, 2, 2, 1, 1, 3, 3));
    // Asking is what resets the count lines: totals stay, counts fall to 0.
    EXPECT_EQ(metrics.text(), metricsText(1, 2, 0, 1, 0, 3, 0)) << "nothing in between";

    Metrics::callDestroyed();
    Metrics::callCreated();
    EXPECT_EQ(metrics.text(), metricsText(1, 3, 1, 1, 0, 3, 0));
}

TEST(Metrics, HelpersWithoutInstanceDoNothing)
{
    // Needs no Metrics alive here; what these two calls report is dropped, not kept for the object
    // made below.
    Metrics::callCreated();
    Metrics::messageSent();
    EXPECT_EQ(Metrics::instance(), nullptr);
    Metrics metrics;
    EXPECT_EQ(Metrics::instance(), &metrics);
    EXPECT_EQ(metrics.text(), metricsText(0, 0, 0, 0, 0, 0, 0));
}

TEST(LiveObjects, MemInfoListsEveryCounterInOrder)
{
    LiveObjects::roboCalls.fetch_add(2);
    LiveObjects::wsConnectors.fetch_add(1);
    const std::string text = LiveObjects::memInfoText();
    // Taken back before the first assertion, since the counters are shared by the process and a
    // failed ASSERT would leave them raised.
    LiveObjects::roboCalls.fetch_sub(2);
    LiveObjects::wsConnectors.fetch_sub(1);

    const char* names[] = {"event_channels  ", "robo_personas   ", "robo_calls      ", "robo_voip_chans ",
                           "robo_chats      ", "robo_messages   ", "robo_users      ", "robo_contacts   ",
                           "rtp_streams     ", "rtp_senders     ", "rtp_receivers   ", "ws_connectors   ",
                           "buffers_count   ", "buffers_size    "};
    size_t pos = 0;
    for (const char* name : names) {
        ASSERT_EQ(text.compare(pos, std::strlen(name), name), 0) << text;
        // Without a line feed npos + 1 wraps to 0, so a cut-off text fails the next comparison or
        // the size check.
        pos = text.find('\n', pos) + 1;
    }
    // Nothing may follow the last name's line, and that line must end with a line feed.
    EXPECT_EQ(pos, text.size());
    EXPECT_NE(text.find("robo_calls      2\n"), std::string::npos);
    EXPECT_NE(text.find("ws_connectors   1\n"), std::string::npos);
}

} // namespace
