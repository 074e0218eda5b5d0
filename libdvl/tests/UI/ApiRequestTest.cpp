// API requests against the service stand-in: the outcome the delegate
// hears for the answers the service gives (one Ok, several, an Error after
// a non-final Ok, the connection lost), cancelling while queued and after
// sending, and the calls that only log.

#include "UIHarness.h"

#include "DVL/UI/Client/APIRequest.h"
#include "Log/Log.h"
#include "support/LogCapture.h"
#include "support/ServicePeer.h"
#include "ZWT/PKT/CommandPackets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace {

using DVL::UI::APIRequest;
using uitest::Harness;
using uitest::TestClient;

constexpr uint16_t kApiCode = 77;

// What the delegate heard, and whether the request is gone (the delegate
// goes with it).
struct Outcome
{
    std::mutex mutex;
    int completed = 0;
    int failed = 0;
    DVL::ErrorInfo error;
    std::atomic<bool> deleted{false};

    int total()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return completed + failed;
    }
};

class Delegate : public APIRequest::UIDelegate
{
public:
    Delegate(Outcome& outcome, support::LoopThread& ui) : m_outcome(outcome), m_ui(ui) {}
    ~Delegate() override { m_outcome.deleted = true; }
    void onCompleted(APIRequest*) override
    {
        std::lock_guard<std::mutex> lock(m_outcome.mutex);
        ++m_outcome.completed;
    }
    void onFailed(APIRequest*, const DVL::ErrorInfo& error) override
    {
        std::lock_guard<std::mutex> lock(m_outcome.mutex);
        ++m_outcome.failed;
        m_outcome.error = error;
    }
    void post(const std::function<void()>& fn) override { m_ui.post(fn); }

private:
    Outcome& m_outcome;
    support::LoopThread& m_ui;
};

// Counts the answer packets (network thread).
struct CountingTraits
{
    static ZWT::PKT::BasePacket* createPacket() { return new ZWT::PKT::APIRequest(kApiCode, 0); }
    void onAnswer(APIRequest&, ZWT::PKT::BasePacket&) { ++*answers; }
    std::atomic<int>* answers = nullptr;
};

using TestRequest = DVL::UI::GenericAPIRequest<CountingTraits>;

class ApiRequests : public ::testing::Test
{
protected:
    void SetUp() override
    {
        peer.command(R"({"cmd":"account","name":"alice","uid":1001,"token":"t1"})");
        h.onUI([](TestClient& c) { c.setTimings(uitest::shortReconnects()); });
    }
    void TearDown() override
    {
        for (TestRequest* request : requests)
            h.ui().run([request] { request->release(); });
        for (auto& outcome : outcomes)
            EXPECT_TRUE(support::waitUntil([&] { return outcome->deleted.load(); }));
    }

    void connect(int ready = 1)
    {
        h.onUI([&](TestClient& c) { c.connect(Harness::settings(peer.port()), true); });
        ASSERT_TRUE(support::waitUntil([&] { return h.client().readyCount.load() == ready; }));
    }
    // A new request; the test's reference is dropped at tear-down.
    TestRequest* make()
    {
        outcomes.push_back(std::make_unique<Outcome>());
        TestRequest* request = nullptr;
        h.onUI([&](TestClient& c) {
            request = new TestRequest("TestApi", *c.netClient(), new Delegate(*outcomes.back(), h.ui()));
            request->traits().answers = &answers;
        });
        requests.push_back(request);
        return request;
    }
    void start(TestRequest* request, uint64_t owner = 0)
    {
        h.ui().run([=] { request->start(owner); });
    }
    void cancel(TestRequest* request)
    {
        h.ui().run([=] { request->cancel(); });
    }
    // Connected, a request sent, its answer held back by the service.
    TestRequest* startWithheld()
    {
        peer.command(R"({"cmd":"rule","match":{"type":"APIRequest"},"withhold":true})");
        connect();
        TestRequest* request = make();
        start(request);
        peer.waitFor(support::ServicePeer::event("withheld"));
        return request;
    }
    Outcome& outcome(size_t index = 0) { return *outcomes.at(index); }
    // Lets queued steps of both threads run, so that a late outcome shows.
    void settle()
    {
        h.net().run([] {});
        h.drainUI();
    }
    size_t apiRequestsSeen()
    {
        peer.command(R"({"cmd":"status"})"); // everything logged before it is read
        size_t n = 0;
        for (const auto& record : peer.records())
            n += record->getString("ev", "") == "api_request";
        return n;
    }

    support::ServicePeer peer;
    Harness h;
    std::atomic<int> answers{0};
    std::vector<std::unique_ptr<Outcome>> outcomes;
    std::vector<TestRequest*> requests;
};

struct Script
{
    const char* name;
    const char* rule; // a rule command for the request, or ""
    int answers;      // answer packets the traits saw
    bool completes;
    int32_t code;
    const char* message;
    const char* detail;
};

void PrintTo(const Script& script, std::ostream* out) { *out << script.name; }

class ApiAnswers : public ApiRequests, public ::testing::WithParamInterface<Script>
{
};

TEST_P(ApiAnswers, DelegateHearsOneOutcome)
{
    const Script& script = GetParam();
    if (*script.rule)
        peer.command(script.rule);
    connect();
    TestRequest* request = make();
    start(request);
    const JSON::Object& sent = peer.waitFor(support::ServicePeer::event("api_request"));
    EXPECT_EQ(sent.getInt("command", -1), kApiCode);
    EXPECT_EQ(sent.getInt("channel", -1), 0);
    ASSERT_TRUE(support::waitUntil([&] { return outcome().total() == 1; }));
    settle();
    std::lock_guard<std::mutex> lock(outcome().mutex);
    EXPECT_EQ(answers.load(), script.answers);
    EXPECT_EQ(outcome().completed, script.completes ? 1 : 0);
    EXPECT_EQ(outcome().failed, script.completes ? 0 : 1);
    if (!script.completes) {
        EXPECT_EQ(outcome().error.kind, DVL::ErrorInfo::SERVER);
        EXPECT_EQ(outcome().error.code, script.code);
        EXPECT_EQ(outcome().error.message, script.message);
        EXPECT_EQ(outcome().error.detail, script.detail);
    }
    h.ui().run([&] { EXPECT_EQ(request->status(), script.completes ? APIRequest::COMPLETED : APIRequest::FAILED); });
}

INSTANTIATE_TEST_SUITE_P(
    Service, ApiAnswers,
    ::testing::Values(
        Script{"FinalOk", "", 1, true, 0, "", ""},
        Script{"SeveralOks",
               R"({"cmd":"rule","match":{"type":"APIRequest"},"pre":[{"ok":{"entries":[{"k":1,"t":"u32","v":7}]}},{"ok":true}]})",
               3, true, 0, "", ""},
        Script{"ErrorAfterNonFinalOk",
               R"({"cmd":"rule","match":{"type":"APIRequest"},"pre":[{"ok":{}}],"error":{"code":403,"text":"denied","detail":"no rights"}})",
               1, false, 403, "denied", "no rights"}),
    [](const auto& info) { return std::string(info.param.name); });

// Cancelled while it waits for a channel: it fails as cancelled and never
// goes out; the next request does.
TEST_F(ApiRequests, CancelWhileQueuedNeverSends)
{
    TestRequest* queued = make();
    start(queued);
    cancel(queued);
    ASSERT_TRUE(support::waitUntil([&] { return outcome(0).total() == 1; }));
    {
        std::lock_guard<std::mutex> lock(outcome(0).mutex);
        EXPECT_EQ(outcome(0).failed, 1);
        EXPECT_EQ(outcome(0).error.kind, DVL::ErrorInfo::CANCELLED);
        EXPECT_EQ(outcome(0).error.code, 0);
        EXPECT_EQ(outcome(0).error.message, "");
    }
    connect();
    TestRequest* next = make();
    start(next);
    ASSERT_TRUE(support::waitUntil([&] { return outcome(1).total() == 1; }));
    EXPECT_EQ(outcome(1).completed, 1);
    EXPECT_EQ(apiRequestsSeen(), 1u);
}

// Once sent, a cancel changes nothing: the service's answer decides.
TEST_F(ApiRequests, CancelAfterSendingLeavesTheAnswer)
{
    TestRequest* request = startWithheld();
    cancel(request);
    settle();
    EXPECT_EQ(outcome().total(), 0);
    peer.command(R"({"cmd":"release"})");
    ASSERT_TRUE(support::waitUntil([&] { return outcome().total() == 1; }));
    EXPECT_EQ(outcome().completed, 1);
}

// The connection goes while the answer is due: the core's abort fails it.
TEST_F(ApiRequests, ConnectionLossFailsIt)
{
    startWithheld();
    peer.command(R"({"cmd":"drop"})");
    ASSERT_TRUE(support::waitUntil([&] { return outcome().total() == 1; }));
    std::lock_guard<std::mutex> lock(outcome().mutex);
    EXPECT_EQ(outcome().failed, 1);
    EXPECT_EQ(outcome().error.kind, DVL::ErrorInfo::CORE_FAILURE);
    EXPECT_EQ(outcome().error.code, -1);
    EXPECT_EQ(outcome().error.message, "Command aborted");
}

// Out-of-order calls only log; an owner without a resolver uses the main one.
TEST_F(ApiRequests, MisplacedCallsOnlyLog)
{
    support::LogCapture log(Log::PNC | Log::DBG);
    connect();
    TestRequest* idle = make();
    cancel(idle);
    EXPECT_EQ(log.matching("ignore cancel for status 1").size(), 1u);

    TestRequest* request = make();
    start(request, 4242);
    ASSERT_TRUE(support::waitUntil([&] { return outcome(1).total() == 1; }));
    EXPECT_EQ(outcome(1).completed, 1);
    EXPECT_EQ(log.matching("DVL::UI resolver for 4242 not found").size(), 1u);
    start(request, 4242);
    cancel(request);
    EXPECT_EQ(log.matching("fail start in status 3").size(), 1u);
    EXPECT_EQ(log.matching("ignore cancel for status 3").size(), 1u);
    settle();
    EXPECT_EQ(outcome(1).total(), 1);
}

} // namespace
