// A chat's history: segments (placement, growth, the split, removal
// moving the shorter side), the history's search and insertion checked
// against a plain sorted vector over thousands of random steps, and the
// main chunk's pages (loads until 100 or the read position, a short page
// ending them, failures, pages the service does not answer in time and
// their late answers, touching chunks merged, live edits and wipes of
// messages that are not loaded).

#include "UIHarness.h"

#include "DVL/ProgressStatus.h"
#include "DVL/UI/Chats/AChatInfo.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Chats/ChatMessagesManager.h"
#include "DVL/UI/Chats/MessagesHistory.h"
#include "DVL/UI/Chats/MessagesHistoryChunk.h"
#include "Log/Log.h"
#include "support/LogCapture.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using DVL::ProgressStatus;
using DVL::UI::AChat;
using DVL::UI::AMessage;
using DVL::UI::MessageInfo;
using DVL::UI::MessagesHistory;
using DVL::UI::MessagesHistoryChunk;
using DVL::UI::MessagesHistorySegment;

constexpr uint64_t kBase = uint64_t{1700000000} << 32;

// A message at a timestamp (an entry of kind 5 needs no core message).
AMessage* entryAt(uint64_t ts)
{
    MessageInfo info;
    info.kind = MessageInfo::SERVICE;
    info.id = ts;
    return new AMessage(info);
}

// The timestamps of a history from the newest to the oldest, walked
// through the messages' own links.
std::vector<uint64_t> walk(const MessagesHistory& history)
{
    std::vector<uint64_t> out;
    for (AMessage* m = history.newest(); m; m = m->next())
        out.push_back(m->id());
    return out;
}

// Every segment: ordered, its indexes and bounds right, and the counts add up.
void expectSound(const MessagesHistory& history, const std::string& where)
{
    uint32_t count = 0;
    uint64_t previousOldest = UINT64_MAX;
    for (MessagesHistorySegment* s = history.head(); s; s = s->next) {
        ASSERT_FALSE(s->empty()) << where;
        ASSERT_LT(s->lastIndex(), s->capacity()) << where;
        ASSERT_EQ(s->newestTs(), s->at(s->firstIndex())->id()) << where;
        ASSERT_EQ(s->oldestTs(), s->at(s->lastIndex())->id()) << where;
        ASSERT_LT(s->newestTs(), previousOldest) << where;
        for (uint32_t i = s->firstIndex(); i <= s->lastIndex(); ++i) {
            ASSERT_EQ(s->at(i)->historySegment(), s) << where << " index " << i;
            ASSERT_EQ(s->at(i)->historyIndex(), i) << where;
            if (i > s->firstIndex()) {
                ASSERT_LT(s->at(i)->id(), s->at(i - 1)->id()) << where;
            }
        }
        previousOldest = s->oldestTs();
        count += s->size();
        if (s->next) {
            ASSERT_EQ(s->next->prev, s) << where;
        }
    }
    ASSERT_EQ(count, history.size()) << where;
}

// Inserts at the place find gives, as the chunks do.
void add(MessagesHistory& history, uint64_t ts)
{
    RefObj::Ptr<AMessage> m(entryAt(ts));
    history.insert(m.get(), history.find(ts));
}

// ---- segments

struct PlacementCase
{
    uint32_t placement;
    uint32_t index;
};

TEST(HistorySegment, FirstMessageTakesItsPlacement)
{
    for (const PlacementCase& c : {PlacementCase{MessagesHistorySegment::AT_START, 0},
                                   PlacementCase{MessagesHistorySegment::AT_END, 499},
                                   PlacementCase{MessagesHistorySegment::IN_MIDDLE, 250}}) {
        MessagesHistorySegment segment(entryAt(kBase), c.placement);
        EXPECT_EQ(segment.capacity(), 500u);
        EXPECT_EQ(segment.firstIndex(), c.index) << c.placement;
        EXPECT_EQ(segment.lastIndex(), c.index) << c.placement;
        EXPECT_EQ(segment.newestTs(), kBase);
    }
}

// The first message of an empty history sits in the middle: 250 newer ones
// fit in front of it, the 251st opens a new head segment; a page of 500
// older ones fills the rest and opens a new tail whose first message sits at
// index 0.
TEST(HistorySegment, NewestAndOldestEndsGrowWithoutMovingMessages)
{
    MessagesHistory history;
    add(history, kBase + 1000);
    for (uint64_t i = 1; i <= 250; ++i)
        add(history, kBase + 1000 + i);
    EXPECT_EQ(history.head(), history.tail());
    EXPECT_EQ(history.head()->firstIndex(), 0u);
    add(history, kBase + 1251);
    ASSERT_NE(history.head(), history.tail());
    EXPECT_EQ(history.head()->firstIndex(), 499u);
    for (uint64_t i = 1; i <= 249; ++i)
        add(history, kBase + 1000 - i);
    EXPECT_EQ(history.tail()->lastIndex(), 499u);
    add(history, kBase + 1000 - 250);
    EXPECT_EQ(history.tail()->firstIndex(), 0u);
    EXPECT_EQ(history.tail()->lastIndex(), 0u);
    expectSound(history, "ends");
}

// A full segment grows by 300 slots for a message in its middle; a segment
// of 800 splits into 400 and 400 before the next one goes in.
TEST(HistorySegment, FullSegmentGrowsAndEightHundredSplit)
{
    MessagesHistory history;
    // 500 messages filling one segment (even timestamps).
    add(history, kBase + 2000);
    for (uint64_t i = 1; i <= 250; ++i)
        add(history, kBase + 2000 + 2 * i);
    for (uint64_t i = 1; i < 250; ++i)
        add(history, kBase + 2000 - 2 * i);
    ASSERT_EQ(history.head(), history.tail());
    ASSERT_EQ(history.head()->size(), 500u);
    add(history, kBase + 2001); // in the middle of a full segment
    EXPECT_EQ(history.head()->capacity(), 800u);
    EXPECT_EQ(history.head()->size(), 501u);
    for (uint64_t odd = 1503; history.head()->size() < 800; odd += 2)
        if (odd != 2001)
            add(history, kBase + odd);
    ASSERT_EQ(history.head(), history.tail());
    add(history, kBase + 2201);
    ASSERT_NE(history.head(), history.tail());
    EXPECT_EQ(history.head()->size() + history.tail()->size(), 801u);
    EXPECT_TRUE(history.head()->size() == 400u || history.head()->size() == 401u);
    EXPECT_TRUE(history.tail()->size() == 400u || history.tail()->size() == 401u);
    EXPECT_EQ(history.tail()->firstIndex(), 0u);
    expectSound(history, "split");
}

// Removing a message moves the shorter side: the older ones down when no
// more lie behind it than before it, else the newer ones up.
struct RemovalCase
{
    const char* name;
    uint32_t position; // counted from the newest of 9
    uint32_t first, last;
};

TEST(HistorySegment, RemovalMovesTheShorterSide)
{
    for (const RemovalCase& c : {RemovalCase{"newest", 0, 247, 254}, RemovalCase{"oldest", 8, 246, 253},
                                 RemovalCase{"middle", 4, 246, 253}, RemovalCase{"newer half", 2, 247, 254},
                                 RemovalCase{"older half", 6, 246, 253}}) {
        MessagesHistory history;
        add(history, kBase + 100);
        for (uint64_t i = 1; i <= 4; ++i) {
            add(history, kBase + 100 + i);
            add(history, kBase + 100 - i);
        }
        ASSERT_EQ(history.head()->firstIndex(), 246u);
        std::vector<uint64_t> expected = walk(history);
        AMessage* victim = history.newest();
        for (uint32_t i = 0; i < c.position; ++i)
            victim = victim->next();
        history.remove(victim, true);
        expected.erase(expected.begin() + c.position);
        EXPECT_EQ(walk(history), expected) << c.name;
        EXPECT_EQ(history.head()->firstIndex(), c.first) << c.name;
        EXPECT_EQ(history.head()->lastIndex(), c.last) << c.name;
        expectSound(history, c.name);
    }
}

// The history's answers and its messages' links against a sorted vector,
// over random insertions (at both ends with gaps between them, late ones
// into the gaps just below the newest, and in the middle, in runs that grow
// and split segments) and removals.
TEST(HistoryModel, MatchesAPlainVectorOverRandomSteps)
{
    for (uint32_t seed : {1u, 17u, 2026u}) {
        std::mt19937 random(seed);
        MessagesHistory history;
        std::vector<uint64_t> model; // ascending
        std::set<uint64_t> used;
        const auto fresh = [&](uint64_t from, uint64_t span) {
            uint64_t ts;
            do
                ts = kBase + from + random() % span;
            while (!used.insert(ts).second);
            return ts;
        };
        // A message that arrives late: into the gap just below one of the
        // four newest (0 when that gap is closed).
        const auto late = [&]() -> uint64_t {
            if (model.size() < 5)
                return 0;
            const size_t above = model.size() - 1 - random() % 4;
            const uint64_t gap = model[above] - model[above - 1];
            if (gap < 2)
                return 0;
            const uint64_t ts = model[above - 1] + 1 + random() % (gap - 1);
            used.insert(ts);
            return ts;
        };
        for (int step = 0; step < 4000; ++step) {
            const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
            const uint32_t what = random() % 10;
            if (what < 6 || model.empty()) {
                // Newest, oldest, late or anywhere; some inserts in a narrow
                // band so that one segment fills up and splits.
                uint64_t ts = 0;
                if (what < 2 && !model.empty())
                    ts = fresh(model.back() - kBase + 1, 40);
                else if (what < 3 && !model.empty() && model.front() - kBase > 4)
                    ts = fresh(model.front() - kBase - 3, 3);
                else if (what < 4)
                    ts = fresh(500000, 20000);
                else if (what == 4)
                    ts = late();
                if (ts == 0)
                    ts = fresh(0, 1000000);
                add(history, ts);
                model.insert(std::lower_bound(model.begin(), model.end(), ts), ts);
            } else if (what < 8) {
                const uint64_t victim = model[random() % model.size()];
                AMessage* m = history.findExact(victim);
                ASSERT_NE(m, nullptr) << where;
                RefObj::Ptr<AMessage> keep(m);
                m->addRef();
                history.remove(m, true);
                EXPECT_EQ(m->historySegment(), nullptr) << where;
                EXPECT_FALSE(m->isAlive()) << where;
                model.erase(std::lower_bound(model.begin(), model.end(), victim));
                used.erase(victim);
            }
            // A look-up anywhere: the oldest message not older than ts.
            const uint64_t probe = kBase + random() % 1000010;
            const auto it = std::lower_bound(model.begin(), model.end(), probe);
            AMessage* found = history.find(probe);
            if (it == model.end()) {
                ASSERT_EQ(found, nullptr) << where;
            } else {
                ASSERT_TRUE(found && found->id() == *it) << where << " probe " << probe;
            }
            if (step % 97 == 0 || step == 3999) {
                ASSERT_EQ(walk(history), std::vector<uint64_t>(model.rbegin(), model.rend())) << where;
                expectSound(history, where);
                std::vector<uint64_t> upwards;
                for (AMessage* m = history.oldest(); m; m = m->previous())
                    upwards.push_back(m->id());
                ASSERT_EQ(upwards, model) << where;
            }
            if (testing::Test::HasFatalFailure())
                return;
        }
    }
}

// ---- the main chunk's pages

// Records the history pages it is asked for and its load hooks.
class PageChat : public AChat
{
public:
    using AChat::AChat;

    struct Page
    {
        uint64_t from;
        uint32_t quantity;
        int32_t direction;
        uint32_t number;
    };

    uint32_t coreLoadHistoryPage(uint64_t from, uint32_t quantity, int32_t direction, uint32_t number) override
    {
        pages.push_back({from, quantity, direction, number});
        return number;
    }
    void onHistoryLoaded(uint32_t count) override { trace.push_back("loaded " + std::to_string(count)); }
    void onHistoryLoadFailed(uint32_t code, const std::string& text) override
    {
        trace.push_back("failed " + std::to_string(code));
        failure = text;
    }
    void onNewMessage(AMessage* m, bool fromHistory) override
    {
        trace.push_back(std::string(fromHistory ? "old " : "new ") + std::to_string(m->id() - kBase));
    }

    std::vector<Page> pages;
    std::vector<std::string> trace;
    std::string failure; // the text of the last failed load
};

class HistoryPages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        h.onUI([&](uitest::TestClient& client) {
            DVL::UI::APersona* persona = client.mainPersona();
            persona->setChannel(0);
            persona->setReady();
            const uint64_t own = persona->account();
            RefObj::Ptr<DVL::UI::AChatInfo> info(
                new DVL::UI::AChatInfo(DVL::UserChatID{ZWT::ChatID(0x1000000000000C01ull, 9), own}, 2));
            info->uiRecord().members[own] = {};
            chat.attach(new PageChat(info.get(), persona));
        });
    }
    void TearDown() override
    {
        h.onUI([&](uitest::TestClient&) { chat.reset(); });
    }

    MessagesHistoryChunk& main() { return chat->messages().view().mainChunk(); }

    // A page message from the service (a plain new message).
    static MessageInfo pageMessage(uint64_t offset)
    {
        RefObj::Ptr<DVL::ChatMessage> core(new DVL::ChatMessage);
        core->senderUid = 2002;
        core->valueA = core->valueB = kBase + offset;
        MessageInfo info;
        info.kind = MessageInfo::MESSAGE;
        info.id = kBase + offset;
        info.message = core;
        return info;
    }

    // The last page's answer: messages from offset down (or up), then Ok
    // with the count and where the next page starts.
    void answer(uint32_t count, uint64_t offset, int32_t direction = -1)
    {
        answerPage(direction < 0 ? main().back().page : main().front().page, count, offset, direction);
    }
    // The same for the page of that number.
    void answerPage(uint32_t page, uint32_t count, uint64_t offset, int32_t direction = -1)
    {
        for (uint32_t i = 0; i < count; ++i)
            main().onPageMessage(direction, pageMessage(direction < 0 ? offset - i : offset + i), page);
        ProgressStatus done;
        done.status = ProgressStatus::SUCCESS;
        done.value = count;
        done.time = count ? kBase + (direction < 0 ? offset - count : offset + count) : 0;
        main().onPageStatus(direction, done, page);
    }
    static ProgressStatus failedWith(uint32_t code)
    {
        ProgressStatus failed;
        failed.status = ProgressStatus::FAILED;
        failed.code = code;
        return failed;
    }

    uitest::Harness h;
    RefObj::Ptr<PageChat> chat;
};

// A page as full as asked leaves more to load: while the main chunk holds
// fewer than 100 messages and has not reached the read position, it asks
// for 100 older ones by itself; a short page ends it.
TEST_F(HistoryPages, MainChunkLoadsUntilAHundredOrTheReadPosition)
{
    h.onUI([&](uitest::TestClient&) {
        chat->messages().loadHistory(20);
        ASSERT_EQ(chat->pages.size(), 1u);
        EXPECT_EQ(chat->pages[0].from, 0u);
        EXPECT_EQ(chat->pages[0].quantity, 20u);
        EXPECT_EQ(chat->pages[0].direction, -1);
        EXPECT_TRUE(main().back().pending());
        answer(20, 1000);
        EXPECT_TRUE(main().back().haveMore());
        EXPECT_TRUE(main().back().ready());
        EXPECT_EQ(main().back().ts, kBase + 980);
        // Fewer than 100, more to load: the next page follows from there.
        ASSERT_EQ(chat->pages.size(), 2u);
        EXPECT_EQ(chat->pages[1].from, kBase + 980);
        EXPECT_EQ(chat->pages[1].quantity, 100u);
        answer(100, 980);
        EXPECT_EQ(main().size(), 120u);
        EXPECT_EQ(chat->pages.size(), 2u); // a hundred held: no more
        EXPECT_EQ(std::count(chat->trace.begin(), chat->trace.end(), "loaded 100"), 1);
    });
}

TEST_F(HistoryPages, ShortPageEndsTheLoadsAndTheReadPositionStopsThem)
{
    h.onUI([&](uitest::TestClient&) {
        chat->messages().loadHistory(50);
        answer(30, 1000);
        EXPECT_FALSE(main().back().haveMore());
        EXPECT_EQ(chat->pages.size(), 1u);
    });
    // 30 unread above the read position: the loads go on until a page
    // reaches a message at or before it.
    h.onUI([&](uitest::TestClient&) { chat.reset(); });
    SetUp(); // a fresh chat
    h.onUI([&](uitest::TestClient&) {
        chat->messages().onOwnMRS(kBase + 940);
        chat->messages().loadHistory(30);
        answer(30, 1000); // down to 971: all unread
        ASSERT_EQ(chat->pages.size(), 2u);
        answer(100, 970); // down to 871: past the read position
        EXPECT_EQ(chat->pages.size(), 2u);
        EXPECT_EQ(main().size(), 130u);
    });
}

// A refused page is given up: the end is idle again (nothing loading, so
// the bound of held messages applies), a resume sends nothing, and the next
// request asks for the page anew. A page lost with the connection stays
// asked for and goes again on resume.
TEST_F(HistoryPages, RefusedRequestsAndFailedPages)
{
    support::LogCapture log(Log::PNC | Log::FLT);
    h.onUI([&](uitest::TestClient&) {
        chat->messages().loadHistory(0);
        chat->messages().loadHistory(10);
        chat->messages().loadHistory(10); // one at a time
        ASSERT_EQ(chat->pages.size(), 1u);
        main().onPageStatus(-1, failedWith(0x800005), main().back().page);
        EXPECT_EQ(chat->trace, (std::vector<std::string>{"failed 8388613"}));
        EXPECT_FALSE(chat->messages().isLoading());
        EXPECT_FALSE(main().back().pending());
        EXPECT_TRUE(main().back().haveMore());
        chat->messages().resumeLoads();
        EXPECT_EQ(chat->pages.size(), 1u) << "a refused page is not sent again by itself";
        chat->messages().loadHistory(10);
        ASSERT_EQ(chat->pages.size(), 2u);
        EXPECT_EQ(chat->pages[1].from, 0u);
        EXPECT_EQ(chat->pages[1].quantity, 10u);
        // A disconnect returns a sent page to requested; its abort keeps it
        // so, and the next resume sends it again.
        chat->messages().onClientDisconnected();
        EXPECT_FALSE(main().back().pending());
        main().onPageStatus(-1, failedWith(ProgressStatus::kAbortedCode), main().back().page);
        EXPECT_TRUE(chat->messages().isLoading());
        chat->messages().resumeLoads();
        ASSERT_EQ(chat->pages.size(), 3u);
        EXPECT_EQ(chat->pages[2].quantity, 10u);
        EXPECT_TRUE(main().back().pending());
    });
    EXPECT_EQ(log.messagesAt("PNC").size(), 2u);
    EXPECT_EQ(log.messagesAt("FLT").size(), 2u);
}

// A page the service does not answer in time fails once, with the time it
// waited, and the next request asks anew. What the service sends for the
// given-up page later (messages, status), and its time-out once answered,
// change nothing: the page in flight takes its own answer only.
TEST_F(HistoryPages, PageNotAnsweredInTimeFailsAndItsLateAnswerIsDropped)
{
    h.onUI([&](uitest::TestClient&) {
        chat->messages().loadHistory(10);
        const uint32_t first = main().back().page;
        ASSERT_NE(first, 0u);
        main().onPageTimeout(-1, first + 1, 1500); // another page's
        main().onPageTimeout(1, first, 1500);      // the other end's
        EXPECT_TRUE(chat->trace.empty());
        main().onPageTimeout(-1, first, 1500);
        main().onPageTimeout(-1, first, 1500);
        EXPECT_EQ(chat->trace, (std::vector<std::string>{"failed 65542"}));
        EXPECT_EQ(chat->failure, "the service did not answer the history page within 1500 ms");
        EXPECT_FALSE(chat->messages().isLoading());
        chat->messages().loadHistory(10);
        ASSERT_EQ(chat->pages.size(), 2u);
        const uint32_t second = main().back().page;
        EXPECT_NE(second, first);
        answerPage(first, 10, 1000); // late
        EXPECT_EQ(main().size(), 0u);
        EXPECT_TRUE(main().back().pending());
        EXPECT_EQ(chat->trace.size(), 1u);
        main().onPageStatus(-1, failedWith(0x800005), first);
        EXPECT_TRUE(main().back().pending());
        answerPage(second, 10, 1000);
        EXPECT_EQ(main().size(), 10u);
        EXPECT_EQ(main().oldest()->id(), kBase + 991);
        EXPECT_EQ(chat->trace.back(), "loaded 10");
        const size_t traced = chat->trace.size();
        main().onPageTimeout(-1, second, 30000);
        EXPECT_EQ(chat->trace.size(), traced);
    });
}

// The time-out runs by itself from the moment the page is sent.
TEST_F(HistoryPages, PageTimeOutRunsOnItsOwn)
{
    MessagesHistoryChunk::setPageTimeoutMs(50);
    h.onUI([&](uitest::TestClient&) { chat->messages().loadHistory(10); });
    MessagesHistoryChunk::setPageTimeoutMs(MessagesHistoryChunk::kDefaultPageTimeoutMs);
    std::vector<std::string> trace;
    EXPECT_TRUE(support::waitUntil([&] {
        h.onUI([&](uitest::TestClient&) { trace = chat->trace; });
        return !trace.empty();
    }));
    EXPECT_EQ(trace, (std::vector<std::string>{"failed 65542"}));
    h.onUI([&](uitest::TestClient&) {
        EXPECT_EQ(chat->failure, "the service did not answer the history page within 50 ms");
        EXPECT_FALSE(chat->messages().isLoading());
    });
}

// A page given up at its time-out lets go of its registration, whose
// callbacks hold the chunk, then: the chunk goes with its chat instead of
// waiting for the connection to end.
TEST_F(HistoryPages, PageGivenUpAtItsTimeOutLetsGoOfItsCallbacks)
{
    const auto registrations = [&] {
        size_t count = 0;
        h.net().run([&] { count = h.client().netClient()->pendingProgressCalls(); });
        return count;
    };
    const size_t before = registrations();
    MessagesHistoryChunk::setPageTimeoutMs(50);
    h.onUI([&](uitest::TestClient&) { chat->messages().loadHistory(10); });
    MessagesHistoryChunk::setPageTimeoutMs(MessagesHistoryChunk::kDefaultPageTimeoutMs);
    EXPECT_EQ(registrations(), before + 1);
    std::vector<std::string> trace;
    ASSERT_TRUE(support::waitUntil([&] {
        h.onUI([&](uitest::TestClient&) { trace = chat->trace; });
        return !trace.empty();
    }));
    EXPECT_EQ(trace, (std::vector<std::string>{"failed 65542"}));
    EXPECT_EQ(registrations(), before);
    const uint32_t chunks = MessagesHistoryChunk::liveCount();
    // The callbacks end on the UI thread, after the network thread let go.
    h.drainUI();
    h.onUI([&](uitest::TestClient&) { chat.reset(); });
    EXPECT_EQ(MessagesHistoryChunk::liveCount(), chunks - 1);
}

// A live edit of a message older than what is loaded is dropped while older
// history remains (it comes with that history); with all history loaded it
// is placed. A wipe of a message that is not loaded changes nothing.
TEST_F(HistoryPages, LiveEditsOfUnloadedMessagesAndWipes)
{
    h.onUI([&](uitest::TestClient&) {
        chat->messages().loadHistory(5);
        answer(5, 1000);
        MessageInfo edit = pageMessage(900);
        edit.message->valueB = kBase + 1100; // edited later
        EXPECT_EQ(main().placeMessage(edit, false), nullptr);
        MessageInfo wipe = pageMessage(950);
        wipe.flags = MessageInfo::WIPE;
        EXPECT_EQ(main().placeMessage(wipe, false), nullptr);
        EXPECT_EQ(main().size(), 5u);
        main().back().flags &= ~MessagesHistoryChunk::HAVE_MORE;
        AMessage* placed = main().placeMessage(edit, false);
        ASSERT_NE(placed, nullptr);
        EXPECT_EQ(placed->id(), kBase + 900);
        EXPECT_EQ(main().oldest(), placed);
    });
}

// A chunk opened around an older position merges into the main chunk as
// soon as its newer page reaches what the main chunk holds.
TEST_F(HistoryPages, TouchingChunksMerge)
{
    h.onUI([&](uitest::TestClient&) {
        chat->messages().loadHistory(10);
        answer(10, 1000);                   // main: 991..1000, back at 990
        chat->pages.clear();
        DVL::UI::ChatHistoryView& view = chat->messages().view();
        EXPECT_FALSE(view.selectChunk(kBase + 900, 20));
        MessagesHistoryChunk* older = view.pendingChunk();
        ASSERT_NE(older, nullptr);
        ASSERT_EQ(chat->pages.size(), 2u);   // 40 newer and 40 older around 900
        EXPECT_EQ(chat->pages[0].direction, 1);
        EXPECT_EQ(chat->pages[1].direction, -1);
        EXPECT_EQ(view.lastChunk(), older);
        const uint32_t olderPage = older->back().page, newerPage = older->front().page;
        older->onPageMessage(-1, pageMessage(900), olderPage);
        older->onPageMessage(-1, pageMessage(899), olderPage);
        EXPECT_EQ(older->size(), 2u);
        // The newer page walks up to the main chunk's oldest end.
        older->onPageMessage(1, pageMessage(901), newerPage);
        older->onPageMessage(1, pageMessage(990), newerPage);
        EXPECT_EQ(older->chat(), nullptr);   // merged away
        EXPECT_EQ(view.lastChunk(), &main());
        EXPECT_EQ(view.pendingChunk(), &main());
        EXPECT_EQ(main().size(), 13u);
        EXPECT_NE(main().findExact(kBase + 900), nullptr);
        EXPECT_NE(std::find(chat->trace.begin(), chat->trace.end(), "loaded 0"), chat->trace.end());
        expectSound(main(), "merged");
    });
}

} // namespace
