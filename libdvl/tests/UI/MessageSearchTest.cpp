// Message search against the service stand-in: pages of hits with the
// cursor the service gives, full and short; what the search request
// carries; the context pages of a hit in both directions; a new search
// while a page is on its way (locked until that page's status); pages sent
// when the persona becomes ready, again; answers of replaced pages dropped,
// never filed into the chat; pages that outlive a dropped connection; and a
// closed search.

#include "UIHarness.h"

#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Chats/MessageSearch.h"
#include "DVL/UI/Chats/MessageSearchResult.h"
#include "Log/Log.h"
#include "support/LogCapture.h"
#include "support/ServicePeer.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using DVL::UI::AMessage;
using DVL::UI::ASearchRequest;
using DVL::UI::ASearchResult;
using DVL::UI::MessageInfo;
using support::ServicePeer;
using uitest::Harness;
using uitest::TestClient;
using Notes = std::vector<std::string>;
using Indexes = std::vector<uint32_t>;

const ZWT::ChatID kTeam(0x1000000000000001u, 0x77);
constexpr uint64_t kSecond = 100; // the seconds of every stored message

// Message i of the chat: id and time (100 << 32) | i; every tenth is "beta",
// the others "alpha".
uint64_t idOf(uint32_t i) { return kSecond << 32 | i; }

std::string historyCommand()
{
    std::string messages;
    for (uint32_t i = 1; i <= 30; ++i) {
        const std::string id = std::to_string(idOf(i));
        messages += (i > 1 ? "," : "") + std::string(R"({"from":2002,"id":)") + id + R"(,"time":)" + id +
                    R"(,"text":")" + (i % 10 == 0 ? "beta " : "alpha ") + std::to_string(i) + R"("})";
    }
    const std::string chat = support::toHex(std::string(reinterpret_cast<const char*>(kTeam.bytes()), 16));
    return R"({"cmd":"history","chat":")" + chat + R"(","messages":[)" + messages + "]}";
}

Indexes indexesOf(const DVL::UI::MessagesHistory& history)
{
    Indexes out;
    history.forEach([&](const AMessage& m) { out.push_back(m.ts() == kSecond ? m.index() : 0); });
    return out;
}

Indexes range(uint32_t first, uint32_t last, uint32_t skipEvery = 0)
{
    Indexes out;
    for (uint32_t i = first; i <= last; ++i)
        if (skipEvery == 0 || i % skipEvery != 0)
            out.push_back(i);
    return out;
}

// Results that note their hooks (UI thread).
class TestResult : public ASearchResult
{
public:
    using ASearchResult::ASearchResult;
    Notes notes;

protected:
    void onLoaded(bool backward, uint32_t count) override
    {
        notes.push_back((backward ? "back " : "fwd ") + std::to_string(count));
    }
    void onSearchFailed(bool backward, uint32_t code, const std::string& text) override
    {
        notes.push_back((backward ? "back failed " : "fwd failed ") + std::to_string(code) + " " + text);
    }
};

// A search that notes its hooks (UI thread).
class TestSearch : public ASearchRequest
{
public:
    using ASearchRequest::ASearchRequest;
    Notes notes;
    uint32_t added = 0;

protected:
    ASearchResult* createResult(AMessage* message) override { return new TestResult(persona(), chat(), *message); }
    void onMessageAdded(AMessage*) override { ++added; }
    void onCompleted(uint32_t count) override { notes.push_back("completed " + std::to_string(count)); }
    void onSearchFailed(uint32_t code, const std::string& text) override
    {
        notes.push_back("failed " + std::to_string(code) + " " + text);
    }
};

class MessageSearch : public ::testing::Test
{
protected:
    MessageSearch()
    {
        peer.command(R"({"cmd":"account","name":"alice","uid":1001,"token":"t1"})");
        peer.command(R"({"cmd":"directory_user","uid":2002,"name":"Bob"})");
        peer.command(R"({"cmd":"directory_chat","chat":")" +
                     support::toHex(std::string(reinterpret_cast<const char*>(kTeam.bytes()), 16)) +
                     R"(","title":"Team","version":3,"members":[1001,2002]})");
        peer.command(historyCommand());
        h.onUI([&](TestClient& c) {
            c.setTimings(uitest::shortReconnects());
            search = makeRef<TestSearch>(*c.mainPersona(), kTeam);
        });
    }
    ~MessageSearch() override
    {
        h.onUI([&](TestClient&) {
            if (search)
                search->close();
            search.reset();
        });
    }

    // Runs fn(TestClient&) on the UI thread and returns what it gives.
    template <class Fn>
    auto ui(Fn fn)
    {
        decltype(fn(h.client())) out{};
        h.onUI([&](TestClient& c) { out = fn(c); });
        return out;
    }
    Notes notes() { return ui([&](TestClient&) { return search->notes; }); }
    Indexes hits() { return ui([&](TestClient&) { return indexesOf(search->messages()); }); }
    bool waitNotes(size_t count)
    {
        return support::waitUntil([&] { return notes().size() >= count; });
    }
    // After every post the UI made so far has reached the network thread.
    size_t pendingCalls()
    {
        return h.net().run([&] { return h.client().netClient()->pendingProgressCalls(); });
    }
    void connectAndWaitReady()
    {
        h.onUI([&](TestClient& c) { c.connect(Harness::settings(peer.port()), true); });
        waitReady();
    }
    void waitReady()
    {
        ASSERT_TRUE(support::waitUntil([&] { return ui([](TestClient& c) { return c.mainPersona()->isReady(); }); }));
        // The client's own requests of the start have ended.
        ASSERT_TRUE(support::waitUntil([&] { return pendingCalls() == 0; }));
    }

    const JSON::Object& nextSearch() { return peer.waitFor(ServicePeer::event("search")); }
    // The service keeps back the next search page it is asked for.
    void withholdNextPage()
    {
        peer.command(R"({"cmd":"rule","match":{"type":"HistoryRequest","subtype":6},"withhold":true})");
    }
    // A search of text whose first page the service keeps back.
    void searchWithheld(const char* text, uint32_t count)
    {
        withholdNextPage();
        h.onUI([&](TestClient&) { search->search(text, ASearchRequest::KIND_MESSAGE, count, 0, ""); });
        peer.waitFor(ServicePeer::event("withheld"));
    }
    // The result of the hit idOf(15); then the search's next page (20) and
    // that result's backward page (3) go out, and the service keeps back as
    // many history requests as keepBack says (0: every one).
    TestResult* pagesOfSearchAndResultKeptBack(uint32_t keepBack)
    {
        TestResult* result = ui([&](TestClient&) { return static_cast<TestResult*>(search->getResult(idOf(15))); });
        if (!result)
            return nullptr;
        peer.command(R"({"cmd":"rule","match":{"type":"HistoryRequest"},"withhold":true,"count":)" +
                     std::to_string(keepBack) + "}");
        h.onUI([&](TestClient&) {
            search->loadMore(20);
            result->loadBackward(3);
        });
        return result;
    }

    ServicePeer peer;
    Harness h;
    RefObj::Ptr<TestSearch> search;
};

// Full page, short page, empty page: the cursor follows the service's time
// and stays where it was when none comes; completed only once a page is
// short. Each page asks from the cursor.
TEST_F(MessageSearch, PagesFollowTheServiceCursorUntilAShortPage)
{
    connectAndWaitReady();
    h.onUI([&](TestClient&) { search->search("ALPHA", ASearchRequest::KIND_MESSAGE, 20, 0, ""); });
    ASSERT_TRUE(waitNotes(1));
    EXPECT_EQ(notes(), Notes{"completed 20"});
    EXPECT_EQ(hits(), range(8, 29, 10));
    EXPECT_EQ(ui([&](TestClient&) { return search->from(); }), idOf(8));
    EXPECT_FALSE(ui([&](TestClient&) { return search->isCompleted(); }));
    EXPECT_EQ(nextSearch().getUInt64("from", 1), 0u);

    h.onUI([&](TestClient&) { search->loadMore(20); });
    ASSERT_TRUE(waitNotes(2));
    EXPECT_EQ(nextSearch().getUInt64("from", 0), idOf(8));
    EXPECT_EQ(notes().back(), "completed 7");
    EXPECT_EQ(hits(), range(1, 29, 10));
    EXPECT_TRUE(ui([&](TestClient&) { return search->isCompleted(); }));
    EXPECT_EQ(ui([&](TestClient&) { return search->added; }), 27u);

    // Nothing older: no time in the status, the cursor stays.
    h.onUI([&](TestClient&) { search->loadMore(20); });
    ASSERT_TRUE(waitNotes(3));
    EXPECT_EQ(nextSearch().getUInt64("from", 0), idOf(1));
    EXPECT_EQ(notes().back(), "completed 0");
    EXPECT_EQ(ui([&](TestClient&) { return search->from(); }), idOf(1));
    EXPECT_TRUE(ui([&](TestClient&) { return search->isCompleted(); }));
    EXPECT_EQ(ui([&](TestClient&) { return search->requested(); }), 0u);

    // A failed page leaves the cursor: the next loadMore asks the same page.
    peer.command(R"({"cmd":"rule","match":{"type":"HistoryRequest","subtype":6},"error":{"code":7,"text":"busy"}})");
    h.onUI([&](TestClient&) { search->loadMore(5); });
    ASSERT_TRUE(waitNotes(4));
    EXPECT_EQ(nextSearch().getUInt64("from", 0), idOf(1));
    EXPECT_EQ(notes().back(), "failed " + std::to_string(0x800007) + " busy");
    EXPECT_EQ(ui([&](TestClient&) { return search->from(); }), idOf(1));
    h.onUI([&](TestClient&) { search->loadMore(5); });
    ASSERT_TRUE(waitNotes(5));
    EXPECT_EQ(nextSearch().getUInt64("from", 0), idOf(1));
    EXPECT_EQ(notes().back(), "completed 0");
    EXPECT_EQ(pendingCalls(), 0u);
}

// What a search request carries: the kind as its text, the user, the
// second text; keys left out when empty or 0.
TEST_F(MessageSearch, RequestCarriesKindUserAndExtensionOnlyWhenSet)
{
    struct Case
    {
        uint32_t kind;
        uint64_t user;
        const char* extension;
        const char* kindText; // "" : no key 16
    };
    const std::vector<Case> cases = {
        {ASearchRequest::KIND_FILE, 0, "", "file"},
        {ASearchRequest::KIND_URL, 2002, "ext", "url"},
        {ASearchRequest::KIND_MESSAGE, 0, "", "message"},
        {0, 0, "x", ""},
        {9, 0, "", ""},
    };
    connectAndWaitReady();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const size_t before = notes().size();
        h.onUI([&](TestClient&) { search->search("beta", c.kind, 4, c.user, c.extension); });
        const JSON::Object& packet = peer.waitFor(ServicePeer::historyRequest(6));
        EXPECT_EQ(ServicePeer::text(packet, 15), "beta");
        EXPECT_EQ(ServicePeer::number(packet, 21), 4u);
        EXPECT_EQ(ServicePeer::entry(packet, 19), nullptr);
        EXPECT_EQ(ServicePeer::text(packet, 16), c.kindText);
        EXPECT_EQ(ServicePeer::entry(packet, 16) != nullptr, *c.kindText != 0);
        EXPECT_EQ(ServicePeer::number(packet, 65), c.user);
        EXPECT_EQ(ServicePeer::entry(packet, 65) != nullptr, c.user != 0);
        EXPECT_EQ(ServicePeer::text(packet, 59), c.extension);
        EXPECT_EQ(ServicePeer::entry(packet, 59) != nullptr, *c.extension != 0);
        ASSERT_TRUE(waitNotes(before + 1));
    }
    // Each search started over: the last one's hits alone.
    EXPECT_EQ(hits(), (Indexes{10, 20, 30}));
    EXPECT_EQ(notes().back(), "completed 3");
}

// The result of a hit loads the messages around it, older and newer, each
// direction with its own cursor; a full page keeps "have more", a short one
// clears it. The hit itself, sent again by the service, is a duplicate.
TEST_F(MessageSearch, ContextPagesBothDirections)
{
    support::LogCapture log(Log::PNC);
    connectAndWaitReady();
    h.onUI([&](TestClient&) { search->search("alpha", ASearchRequest::KIND_MESSAGE, 20, 0, ""); });
    ASSERT_TRUE(waitNotes(1));

    TestResult* result = ui([&](TestClient&) { return static_cast<TestResult*>(search->getResult(idOf(15))); });
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(ui([&](TestClient&) { return search->getResult(idOf(15)); }), result);
    EXPECT_EQ(ui([&](TestClient&) { return search->getResult(idOf(10)); }), nullptr); // not a hit
    EXPECT_EQ(log.matching("DVL::UI::ASearchRequest result and message not found for " + std::to_string(idOf(10)))
                  .size(),
              1u);
    EXPECT_EQ(ui([&](TestClient&) { return indexesOf(result->messages()); }), Indexes{15});

    const auto resultNotes = [&] { return ui([&](TestClient&) { return result->notes; }); };
    const auto waitResult = [&](size_t n) { return support::waitUntil([&] { return resultNotes().size() >= n; }); };
    struct Step
    {
        bool backward;
        uint32_t count;
        const char* note;
        bool haveMore;
        uint64_t from;
        Indexes messages;
    };
    const std::vector<Step> steps = {
        {true, 5, "back 5", true, idOf(11) - 1, range(11, 15)},
        {true, 50, "back 10", false, idOf(1) - 1, range(1, 15)},
        {false, 3, "fwd 3", true, idOf(17) + 1, range(1, 17)},
        {false, 50, "fwd 13", false, idOf(30) + 1, range(1, 30)},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.note);
        const size_t before = resultNotes().size();
        h.onUI([&](TestClient&) { s.backward ? result->loadBackward(s.count) : result->loadForward(s.count); });
        const JSON::Object& page = peer.waitFor(ServicePeer::historyRequest(1));
        EXPECT_EQ(ServicePeer::number(page, 21), s.count);
        ASSERT_TRUE(waitResult(before + 1));
        EXPECT_EQ(resultNotes().back(), s.note);
        const ASearchResult::LoadState state =
            ui([&](TestClient&) { return s.backward ? result->backwardState() : result->forwardState(); });
        EXPECT_EQ(state.haveMore, s.haveMore);
        EXPECT_EQ(state.from, s.from);
        EXPECT_EQ(state.requested, 0u);
        EXPECT_EQ(ui([&](TestClient&) { return indexesOf(result->messages()); }), s.messages);
    }
    // The first page of each direction started at the hit and brought it again.
    EXPECT_EQ(log.matching("DVL::UI::ASearchResult duplicated message 100.15 found").size(), 2u);
    // The search's own hits are apart from the result's messages.
    EXPECT_EQ(hits(), range(8, 29, 10));
}

// A new search while a page is on its way sends nothing until that page's
// status came; the old page's messages and status do not reach the new
// search. Page requests while one is pending are ignored.
TEST_F(MessageSearch, NewSearchWaitsLockedForThePendingPage)
{
    support::LogCapture log(Log::DBG | Log::PNC);
    connectAndWaitReady();
    withholdNextPage();
    h.onUI([&](TestClient&) { search->search("alpha", ASearchRequest::KIND_MESSAGE, 20, 0, ""); });
    EXPECT_EQ(nextSearch().getString("text", ""), "alpha");
    peer.waitFor(ServicePeer::event("withheld"));

    h.onUI([&](TestClient&) {
        search->loadMore(5);
        search->search("beta", ASearchRequest::KIND_MESSAGE, 10, 0, "");
    });
    EXPECT_EQ(log.matching("DVL::UI::ASearchRequest::loadMore(5) - ignored, already have pending request").size(), 1u);
    EXPECT_EQ(log.matching("DVL::UI::ASearchRequest have pending request, lock this object").size(), 1u);
    EXPECT_TRUE(ui([&](TestClient&) { return search->isLocked(); }));
    EXPECT_EQ(ui([&](TestClient&) { return search->requested(); }), 10u);
    EXPECT_EQ(pendingCalls(), 1u); // only the old page: nothing new went out

    peer.command(R"({"cmd":"release"})");
    ASSERT_TRUE(waitNotes(1));
    EXPECT_EQ(notes(), Notes{"completed 3"});
    EXPECT_EQ(hits(), (Indexes{10, 20, 30}));
    EXPECT_EQ(ui([&](TestClient&) { return search->added; }), 3u);
    EXPECT_FALSE(ui([&](TestClient&) { return search->isLocked(); }));
    EXPECT_EQ(log.matching("DVL::UI::ASearchRequest ignore message, request is locked").size(), 20u);
    EXPECT_EQ(log.matching("DVL::UI::ASearchRequest ignore status, request is locked").size(), 1u);
    EXPECT_EQ(nextSearch().getString("text", ""), "beta");
}

// A page asked before the persona is ready goes out when it is; telling the
// search again that the persona is ready sends its pending pages (and its
// results') again; a replaced request keeps its registration until its
// answer came, and that answer completes nothing.
TEST_F(MessageSearch, PendingPagesGoOutWhenReadyAndReplacedAnswersCompleteNothing)
{
    h.onUI([&](TestClient&) { search->search("alpha", ASearchRequest::KIND_MESSAGE, 20, 0, ""); });
    EXPECT_EQ(ui([&](TestClient&) { return search->requested(); }), 20u);
    connectAndWaitReady();
    ASSERT_TRUE(waitNotes(1));
    EXPECT_EQ(notes(), Notes{"completed 20"});

    TestResult* result = pagesOfSearchAndResultKeptBack(0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(pendingCalls(), 2u);
    for (uint32_t again = 1; again <= 3; ++again) {
        h.onUI([&](TestClient&) { search->onPersonaReady(); });
        EXPECT_EQ(pendingCalls(), 2u * (again + 1));
    }
    // Four of each went out; only the last of each is answered into the search.
    for (int sent = 0; sent < 8; ++sent)
        peer.waitFor(ServicePeer::event("withheld"));
    peer.command(R"({"cmd":"clear_rules"})");
    peer.command(R"({"cmd":"release"})");
    ASSERT_TRUE(support::waitUntil([&] { return pendingCalls() == 0; }));
    ASSERT_TRUE(waitNotes(2));
    ASSERT_TRUE(support::waitUntil([&] { return !ui([&](TestClient&) { return result->notes; }).empty(); }));
    h.drainUI();
    EXPECT_EQ(notes(), (Notes{"completed 20", "completed 7"}));
    EXPECT_EQ(ui([&](TestClient&) { return result->notes; }), Notes{"back 3"});
    EXPECT_EQ(hits(), range(1, 29, 10));
}

// An old page's answer that comes after the page was replaced (here: the
// search changed while it was on its way, and the persona became ready
// again, which sent the new search at once) is dropped: it neither reaches
// the new search nor is filed into the chat as if its messages had just
// arrived.
TEST_F(MessageSearch, ReplacedPageAnswerNeverReachesTheChat)
{
    support::LogCapture log(Log::DBG);
    connectAndWaitReady();
    searchWithheld("alpha", 20);
    h.onUI([&](TestClient&) {
        search->search("beta", ASearchRequest::KIND_MESSAGE, 10, 0, "");
        search->onPersonaReady();
    });
    ASSERT_TRUE(waitNotes(1));
    EXPECT_EQ(hits(), (Indexes{10, 20, 30}));

    peer.command(R"({"cmd":"release"})");
    ASSERT_TRUE(support::waitUntil([&] { return pendingCalls() == 0; }));
    // Messages of one chat are filed in order: a stray hit of the old page
    // would be in the chat before this live message.
    const std::string chat = support::toHex(std::string(reinterpret_cast<const char*>(kTeam.bytes()), 16));
    peer.command(R"({"cmd":"chat_message","chat":")" + chat + R"(","from":2002,"text":"live"})");
    const DVL::UserChatID team{kTeam, 1001};
    const auto chatMessages = [&] {
        return ui([&](TestClient& c) {
            DVL::UI::AChat* found = c.findChat(team);
            return found ? found->messages().size() : 0u;
        });
    };
    ASSERT_TRUE(support::waitUntil([&] { return chatMessages() != 0; }));
    h.drainUI();
    EXPECT_EQ(chatMessages(), 1u);

    ASSERT_TRUE(support::waitUntil([&] {
        return log.count("DBG", "DVL::UI::ASearchRequest ignore status of a replaced page request") == 1;
    }));
    EXPECT_EQ(log.count("DBG", "DVL::UI::ASearchRequest ignore message of a replaced page request"), 20u);
    EXPECT_EQ(notes(), Notes{"completed 3"});
    EXPECT_EQ(hits(), (Indexes{10, 20, 30}));
}

// Pages on their way when the connection drops are never reported: the
// search and a hit's context page keep them pending, and once the persona is
// ready again both go out by themselves, on the new connection, and complete
// with the right messages.
TEST_F(MessageSearch, PagesOnTheirWaySurviveADroppedConnection)
{
    connectAndWaitReady();
    h.onUI([&](TestClient&) { search->search("alpha", ASearchRequest::KIND_MESSAGE, 20, 0, ""); });
    ASSERT_TRUE(waitNotes(1));
    const uint64_t firstConnection = nextSearch().getUInt64("conn", 0);
    // The service keeps back the next page of each, then the connection goes.
    TestResult* result = pagesOfSearchAndResultKeptBack(2);
    ASSERT_NE(result, nullptr);
    peer.waitFor(ServicePeer::event("withheld"));
    peer.waitFor(ServicePeer::event("withheld"));
    peer.command(R"({"cmd":"drop"})");

    const JSON::Object& again = nextSearch();
    EXPECT_NE(again.getUInt64("conn", 0), firstConnection);
    EXPECT_EQ(again.getUInt64("from", 0), idOf(8));
    EXPECT_EQ(again.getUInt64("count", 0), 20u);
    const JSON::Object& context = peer.waitFor(ServicePeer::historyRequest(1));
    EXPECT_EQ(ServicePeer::number(context, 21), 3u);
    ASSERT_TRUE(waitNotes(2));
    ASSERT_TRUE(support::waitUntil([&] { return !ui([&](TestClient&) { return result->notes; }).empty(); }));
    ASSERT_TRUE(support::waitUntil([&] { return pendingCalls() == 0; }));
    h.drainUI();
    EXPECT_EQ(notes(), (Notes{"completed 20", "completed 7"}));
    EXPECT_EQ(hits(), range(1, 29, 10));
    EXPECT_EQ(ui([&](TestClient&) { return result->notes; }), Notes{"back 3"});
    EXPECT_EQ(ui([&](TestClient&) { return indexesOf(result->messages()); }), range(13, 15));
}

// After close the search leaves the persona's list; a late answer is only
// logged.
TEST_F(MessageSearch, ClosedSearchIgnoresLateAnswers)
{
    support::LogCapture log(Log::DBG);
    connectAndWaitReady();
    searchWithheld("beta", 10);
    const int32_t before = ui([&](TestClient&) { return search->refCount(); });
    h.onUI([&](TestClient&) { search->close(); });
    EXPECT_EQ(ui([&](TestClient&) { return search->refCount(); }), before - 1);
    peer.command(R"({"cmd":"release"})");
    ASSERT_TRUE(support::waitUntil([&] { return !log.matching("Ignore status for closed search request").empty(); }));
    EXPECT_EQ(log.matching("Ignore message for closed search request").size(), 3u);
    EXPECT_TRUE(notes().empty());
    EXPECT_TRUE(hits().empty());
    // The persona no longer tells it anything.
    ASSERT_TRUE(support::waitUntil([&] { return ui([&](TestClient&) { return search->refCount(); }) == 1; }));
}

} // namespace
