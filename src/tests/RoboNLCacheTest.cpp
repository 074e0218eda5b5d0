// The robot's number cache on a clock the test sets, its answers coming
// straight from the test (the client never becomes ready, so nothing is
// sent): contexts wait for an unanswered number and are answered in order,
// an answer under ten minutes old is given at once, an older one is asked
// again and answered also when the service's answer changed nothing; a
// failed lookup, and a number that cannot be looked up, are answered with
// the answer that holds nothing; on a loop, a wait that runs out answers
// only the contexts still waiting.
#include "Robot/RoboNLCache.h"

#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/NetClient.h"
#include "MediaTestSupport.h"
#include "support/LoopThread.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// A client model that only carries the network bridge the cache needs; the
// test's thread is its UI thread.
class BridgeClient : public DVL::UI::AClient, public RefObj
{
public:
    explicit BridgeClient(boost::asio::io_context& net) : AClient(net, 3, "NumbersTest") {}
    DVL::UI::APersona* createPersona(uint64_t) override { return nullptr; }
    void postToUI(std::function<void()>) override {}
    void onConnectionChanged(int) override {}
    void onError(const DVL::Error&) override {}
};

const DVL::UI::NLAnswer kBob{1002, 5, -1, "15551234567", "US", "Bob"};
const std::string kBobInfo = R"("Number":"15551234567","UserID":1002,"CallPrice":5,"MsgPrice":-1,)"
                             R"("Country":"US","Name":"Bob"}})";

std::string bobOn(uint32_t context)
{
    return R"({"headers":{"Event":"PhoneNumberInfo","ChanID":)" + std::to_string(context) + "," + kBobInfo;
}

class RoboNumbers : public ::testing::Test
{
protected:
    RoboNumbers()
    {
        client.attach(new BridgeClient(net.io()));
        makeCache(nullptr);
    }
    // The cache under test, on the test's clock; with a loop, which times
    // the waits, it must go on that loop.
    void makeCache(boost::asio::io_context* loop)
    {
        cache.attach(new RoboNLCache(*client->netClient(), loop));
        // Each read of the clock moves it by step ms.
        cache->setClock([this] {
            const int64_t now = clock;
            clock += step;
            return now;
        });
    }
    ~RoboNumbers() override
    {
        cache.reset();
        client->destroy();
    }

    // The service's answer for the number, as the network side delivers it.
    void answer(const std::string& number, const DVL::UI::NLAnswer& values = kBob)
    {
        cache->onLookupResult({0, 0}, DVL::UI::ANLCache::numberKey(number, true), false, values);
    }
    DVL::UI::NLCEntry* entry(const std::string& number)
    {
        return cache->lookupEntry(cache->getGroupCache(0, 0), number, true, false);
    }

    support::LoopThread net{"NET"};
    mediatest::EventCapture events;
    RefObj::Ptr<BridgeClient> client;
    RefObj::Ptr<RoboNLCache> cache;
    int64_t clock = 1000;
    int64_t step = 0;
};

TEST_F(RoboNumbers, WaitingContextsAreAnsweredInTheirOrderThenFromTheCache)
{
    cache->lookup("+1 555 123 4567", 1);
    cache->lookup("15551234567", 2);
    cache->lookup("1-555-123-4567", 1); // the same context may wait twice
    EXPECT_THAT(events.lines(), IsEmpty());
    EXPECT_THAT(cache->waiting(entry("15551234567")), ElementsAre(1, 2, 1));
    answer("15551234567");
    EXPECT_THAT(events.lines(), ElementsAre(bobOn(1), bobOn(2), bobOn(1)));
    EXPECT_THAT(cache->waiting(entry("15551234567")), IsEmpty());
    // Within ten minutes: at once, nothing waits.
    clock += 599999;
    cache->lookup("15551234567", 3);
    EXPECT_THAT(events.lines(), ElementsAre(bobOn(1), bobOn(2), bobOn(1), bobOn(3)));
    EXPECT_THAT(cache->waiting(entry("15551234567")), IsEmpty());
}

// One row: how old the answer is when the number is looked up again, and
// whether the lookup is answered at once; an answer that is not waits for
// the service's next one, which changes nothing.
struct FreshnessCase
{
    const char* name;
    int64_t age;
    int64_t step; // ms the clock moves at each read
    bool atOnce;
};

const FreshnessCase kFreshness[] = {
    {"just answered", 0, 0, true},
    {"last fresh ms", 599999, 0, true},
    {"ten minutes", 600000, 0, false},
    {"an hour", 3600000, 0, false},
    // The clock passes ten minutes between this cache's read and the
    // base's: the base asks again, the context is answered from the cache.
    {"clock moves between the reads", 599999, 1, true},
};

TEST_F(RoboNumbers, AnAnswerUnderTenMinutesOldIsGivenAtOnce)
{
    for (const FreshnessCase& c : kFreshness) {
        SCOPED_TRACE(c.name);
        const size_t before = events.lines().size();
        const auto rowLines = [&] {
            const std::vector<std::string> all = events.lines();
            return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        };
        const std::string number = "4930" + std::to_string(c.age) + std::to_string(c.step);
        cache->lookup(number, 1);
        answer(number);
        ASSERT_THAT(rowLines(), ElementsAre(bobOn(1)));
        clock += c.age;
        step = c.step;
        cache->lookup(number, 2);
        step = 0;
        EXPECT_EQ(rowLines().size(), c.atOnce ? 2u : 1u);
        EXPECT_EQ(cache->waiting(entry(number)).size(), c.atOnce ? 0u : 1u);
        // The service's next answer is the same: a context that waits has
        // its answer now, one answered already gets nothing more.
        answer(number);
        EXPECT_THAT(rowLines(), ElementsAre(bobOn(1), bobOn(2)));
    }
}

// The answer that holds nothing, with the reason when there is one.
std::string noInfoOn(uint32_t context, const std::string& error = {})
{
    return R"({"headers":{"Event":"PhoneNumberInfo","ChanID":)" + std::to_string(context) +
           R"(,"Number":"","UserID":0,"CallPrice":-1,"MsgPrice":-1,"Country":"","Name":"")" +
           (error.empty() ? "" : R"(,"Error":")" + error + "\"") + "}}";
}

TEST_F(RoboNumbers, FailedLookupAnswersItsContextsOnceWithNothing)
{
    const uint64_t key = DVL::UI::ANLCache::numberKey("15551234567", true);
    cache->lookup("15551234567", 4);
    cache->lookup("15551234567", 5);
    cache->onLookupFailed({0, 0}, key, false);
    EXPECT_THAT(events.lines(), ElementsAre(noInfoOn(4), noInfoOn(5)));
    EXPECT_THAT(cache->waiting(entry("15551234567")), IsEmpty());
    // A stale answer is not given for a failed one; the next lookup asks
    // again, and the answer goes to it alone.
    answer("15551234567");
    clock += 600000;
    cache->lookup("15551234567", 6);
    cache->onLookupFailed({0, 0}, key, false);
    cache->lookup("15551234567", 7);
    EXPECT_THAT(cache->groups().front().pending, testing::SizeIs(1));
    answer("15551234567");
    EXPECT_THAT(events.lines(), ElementsAre(noInfoOn(4), noInfoOn(5), noInfoOn(6), bobOn(7)));
}

TEST_F(RoboNumbers, NumberThatCannotBeLookedUpIsAnsweredAtOnceAndNotAsked)
{
    cache->lookup("1234567890123456789", 6); // 19 digits
    cache->lookup("abc-def", 7);
    cache->lookup("", 8);
    EXPECT_THAT(events.lines(), ElementsAre(noInfoOn(6, "the number has more than 18 digits"),
                                            noInfoOn(7, "the number has no digit"),
                                            noInfoOn(8, "the number has no digit")));
    for (const DVL::UI::ANLCache::GroupCache& group : cache->groups())
        EXPECT_THAT(group.pending, IsEmpty());
}

// With a loop the waits run out: when they do, a context the service
// answered in time gets nothing more, one still waiting gets the answer that
// holds nothing with the reason; the late answer then goes to nobody, but
// serves the cache.
TEST_F(RoboNumbers, AWaitThatRunsOutAnswersOnlyTheContextsStillWaiting)
{
    boost::asio::io_context ui; // run by the test's thread, the client's UI thread
    // Runs the step on the loop, then the loop until nothing is armed.
    const auto onLoop = [&ui](std::function<void()> step) {
        boost::asio::post(ui, std::move(step));
        ui.restart();
        ui.run();
    };
    RoboNLCache::setAnswerTimeoutMs(50);
    makeCache(&ui);
    RoboNLCache::setAnswerTimeoutMs(RoboNLCache::kDefaultAnswerTimeoutMs);
    const DVL::UI::NLAnswer ada{1003, 7, 2, "4930555", "DE", "Ada"};
    const std::string adaOn4 = R"({"headers":{"Event":"PhoneNumberInfo","ChanID":4,"Number":"4930555",)"
                               R"("UserID":1003,"CallPrice":7,"MsgPrice":2,"Country":"DE","Name":"Ada"}})";
    onLoop([&] {
        cache->lookup("15551234567", 1);
        cache->lookup("4930555", 4);
        answer("4930555", ada);
        // Both waits are over when the timer comes.
        clock += 50;
    });
    const std::string timedOut = "the service did not answer within 50 ms";
    EXPECT_THAT(events.lines(), ElementsAre(adaOn4, noInfoOn(1, timedOut)));
    answer("15551234567");
    EXPECT_THAT(events.lines(), ElementsAre(adaOn4, noInfoOn(1, timedOut)));
    cache->lookup("15551234567", 3);
    EXPECT_THAT(events.lines(), ElementsAre(adaOn4, noInfoOn(1, timedOut), bobOn(3)));
    onLoop([&] { cache.reset(); });
}

TEST_F(RoboNumbers, ContextsStillWaitingGoUnansweredWithTheCache)
{
    cache->lookup("15551234567", 7);
    EXPECT_THAT(cache->waiting(entry("15551234567")), ElementsAre(7));
    cache.reset();
    EXPECT_THAT(events.lines(), IsEmpty());
}

} // namespace
