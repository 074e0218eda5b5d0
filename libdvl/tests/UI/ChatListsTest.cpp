// The chats list on real NET and UI threads: the recent order (one table),
// chats by id (the self chat for the zero id, on-demand chats kept out of
// the order), local chats getting their id from the service, recent pages
// (full, short, failed, aborted and re-sent), and dropped chats with their
// delayed release.

#include "UIHarness.h"

#include "DVL/ProgressStatus.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AChatInfo.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"
#include "support/LogCapture.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using DVL::ProgressStatus;
using DVL::UserChatID;
using DVL::UI::AChat;
using DVL::UI::AChatInfo;
using DVL::UI::BaseChatsList;

constexpr uint64_t kOwn = 1001;

// A group chat id whose second half is the test's name of the chat.
ZWT::ChatID groupId(char tag) { return ZWT::ChatID(0x1000000000000000ull | static_cast<uint8_t>(tag), tag); }

std::string tagOf(const AChat* chat)
{
    const uint64_t second = chat->id().chat.second();
    return second < 128 ? std::string(1, static_cast<char>(second)) : "self";
}

// Records its hooks and the recent pages it would send.
class RecChat : public AChat
{
public:
    using AChat::AChat;
    void onChatStarted() override { ++started; }
    int started = 0;
};

class RecList : public uitest::TestChatsList
{
public:
    using TestChatsList::TestChatsList;

    struct Page
    {
        uint64_t since;
        uint32_t count, number;
    };

    AChat* createChat(AChatInfo* info) override { return new RecChat(info, owner()); }
    void onChatPositionChanged(AChat* chat, int32_t old) override
    {
        trace.push_back("pos " + tagOf(chat) + " " + std::to_string(old));
    }
    void onListChanged() override { trace.push_back("list"); }
    void onChatDropped(AChat* chat) override { trace.push_back("dropped " + tagOf(chat)); }
    void onRecentLoaded(uint32_t count) override { trace.push_back("loaded " + std::to_string(count)); }
    void onRecentLoadFailed(uint32_t code, const std::string& text) override
    {
        trace.push_back("failed " + std::to_string(code) + " " + text);
    }
    void coreLoadRecent(uint32_t, uint64_t since, uint32_t count, uint32_t, uint32_t number) override
    {
        pages.push_back({since, count, number});
    }

    // The recent order as "C0 B1 A2" (tag and position).
    std::string order() const
    {
        std::string out;
        for (AChat* c = firstChat(); c; c = links(c).next)
            out += (out.empty() ? "" : " ") + tagOf(c) + std::to_string(position(c));
        return out;
    }

    std::vector<std::string> trace;
    std::vector<Page> pages;
};

class ListPersona : public uitest::TestPersona
{
public:
    using TestPersona::TestPersona;

protected:
    BaseChatsList* createChatsList() override { return new RecList(netClient()); }
};

class ChatListsTest : public ::testing::Test
{
protected:
    ChatListsTest()
        : h(nullptr, uitest::TestClient::ModelFactories{
                         nullptr, nullptr,
                         [](DVL::UI::NetClient& nc, uint64_t account) { return new ListPersona(nc, account); },
                         nullptr, nullptr, nullptr})
    {
        h.onUI([&](uitest::TestClient& c) {
            persona = c.getPersona(kOwn);
            list = static_cast<RecList*>(persona->chatsList());
        });
    }

    // Runs step with the list on the UI thread.
    void onList(const std::function<void(RecList&)>& step)
    {
        h.onUI([&](uitest::TestClient&) { step(*list); });
    }

    // A resolved chat info as the resolver would send it.
    static RefObj::Ptr<AChatInfo> infoOf(const ZWT::ChatID& id, uint64_t activity, bool favourite = false)
    {
        RefObj::Ptr<AChatInfo> info(new AChatInfo(UserChatID{id, kOwn}, id.kind() + 1));
        info->uiRecord().members[kOwn] = {};
        info->touch(activity, false, nullptr);
        if (favourite)
            info->uiRecord().appFlags |= 0x1;
        return info;
    }

    AChat* sync(char tag, uint64_t activity, bool favourite = false)
    {
        return list->syncChatInfo(infoOf(groupId(tag), activity, favourite).get());
    }

    // Completes the recent page of that number with the status.
    void complete(uint32_t number, const ProgressStatus& status)
    {
        std::unique_ptr<DVL::UI::ProgressCall> call;
        DVL::UI::NetClient* nc = h.client().netClient();
        h.net().run([&] { call = nc->takeProgressCall(number); });
        ASSERT_TRUE(call) << number;
        h.ui().run([&] { call->onStatus(status); });
    }

    static ProgressStatus status(uint32_t code, uint64_t value, uint64_t time)
    {
        ProgressStatus s;
        s.status = code;
        s.value = value;
        s.time = time;
        if (code == ProgressStatus::FAILED) {
            s.code = static_cast<uint32_t>(value);
            s.text = "refused";
        }
        return s;
    }

    size_t pendingCalls()
    {
        size_t n = 0;
        DVL::UI::NetClient* nc = h.client().netClient();
        h.net().run([&] { n = nc->pendingProgressCalls(); });
        return n;
    }

    uitest::Harness h;
    DVL::UI::APersona* persona = nullptr;
    RecList* list = nullptr;
};

TEST_F(ChatListsTest, RecentOrderFollowsFavouritesThenActivityEqualsInFront)
{
    struct Placed
    {
        char tag;
        uint64_t activity;
        bool favourite;
    };
    struct Case
    {
        const char* name;
        std::vector<Placed> placed;
        const char* order;
    } cases[] = {
        {"equal keys go in front of equals", {{'A', 5, false}, {'B', 7, false}, {'C', 7, false}}, "C0 B1 A2"},
        {"newest first", {{'C', 9, false}, {'B', 7, false}, {'A', 5, false}}, "C0 B1 A2"},
        {"favourite ahead of newer chats", {{'A', 5, false}, {'F', 1, true}, {'B', 7, false}}, "F0 B1 A2"},
        {"favourites among themselves by activity", {{'F', 1, true}, {'G', 3, true}, {'A', 5, false}}, "G0 F1 A2"},
        {"into the middle", {{'A', 5, false}, {'C', 9, false}, {'B', 7, false}}, "C0 B1 A2"},
    };
    uint64_t account = kOwn;
    for (const Case& c : cases) {
        // A persona of its own for each case: an empty list.
        h.onUI([&](uitest::TestClient& client) {
            auto& l = *static_cast<RecList*>(client.getPersona(++account)->chatsList());
            for (const Placed& p : c.placed)
                l.syncChatInfo(infoOf(groupId(p.tag), p.activity, p.favourite).get());
            EXPECT_EQ(l.order(), c.order) << c.name;
        });
    }
}

TEST_F(ChatListsTest, ResortAndTouchMoveOnlyWhatChanged)
{
    onList([&](RecList& l) {
        AChat* f = sync('F', 1, true);
        sync('A', 5);
        sync('B', 7);
        ASSERT_EQ(l.order(), "F0 B1 A2");

        // Not newer: nothing moves, no hook.
        l.trace.clear();
        l.touchChat(f, 1);
        l.touchChat(l.findChat(groupId('A')), 4);
        EXPECT_TRUE(l.trace.empty());

        // The favourite flag cleared: resort(false) moves the chats that
        // belong before F, each reported, and then the list once.
        f->info()->uiRecord().appFlags &= ~0x1u;
        l.resort(false);
        EXPECT_EQ(l.order(), "B0 A1 F2");
        EXPECT_EQ(l.trace, (std::vector<std::string>{"pos B 1", "pos A 2", "list"}));
        l.trace.clear();
        l.resort(false); // nothing moves: no hook
        EXPECT_TRUE(l.trace.empty());

        // A newer activity takes A to the top.
        l.trace.clear();
        l.touchChat(l.findChat(groupId('A')), 8);
        EXPECT_EQ(l.order(), "A0 B1 F2");
        EXPECT_EQ(l.trace, (std::vector<std::string>{"pos A 1", "list"}));
    });
}

// A favourite or priority flag set on the chat counts in the next
// comparison at once, before the re-sort it posts; the application's own
// comparators replace the default order until reset.
TEST_F(ChatListsTest, ChangedFlagsAndOwnComparatorsDecideTheNextMove)
{
    auto order = [&] {
        std::string out;
        onList([&](RecList& l) { out = l.order(); });
        return out;
    };
    onList([&](RecList& l) {
        AChat* f = sync('F', 1, true);
        sync('A', 5);
        sync('B', 7);
        ASSERT_EQ(l.order(), "F0 B1 A2");
        // F is no favourite any more: the newest chat goes above it.
        f->setFavorite(false, false);
        l.touchChat(l.findChat(groupId('A')), 9);
        EXPECT_EQ(l.order(), "A0 F1 B2");
    });
    // The posted re-sort puts F at its activity's place.
    EXPECT_TRUE(support::waitUntil([&] { return order() == "A0 B1 F2"; })) << order();
    onList([&](RecList& l) {
        AChat* f = l.findChat(groupId('F'));
        f->setPriority(true);
        EXPECT_EQ(l.order(), "F0 A1 B2");

        // By name, whatever the activity.
        l.setComparators([](AChat* a, AChat* b) { return tagOf(a) > tagOf(b); },
                         [](AChat* a, AChat* b) { return tagOf(a) < tagOf(b); });
        l.resort(false);
        EXPECT_EQ(l.order(), "A0 B1 F2");
        l.trace.clear();
        l.touchChat(l.findChat(groupId('B')), 20);
        EXPECT_TRUE(l.trace.empty());
        EXPECT_EQ(l.order(), "A0 B1 F2");

        l.setComparators(nullptr, nullptr);
        l.resort(false);
        EXPECT_EQ(l.order(), "F0 B1 A2");
    });
}

TEST_F(ChatListsTest, ZeroIdGivesTheSelfChatAndOnDemandChatsStayOutOfTheOrder)
{
    support::LogCapture log(Log::PNC);
    onList([&](RecList& l) {
        AChat* self = l.findOrCreateChat(ZWT::zeroChatID, false);
        ASSERT_NE(self, nullptr);
        EXPECT_EQ(self->id(), (UserChatID{ZWT::ChatID(kOwn, kOwn), kOwn}));
        EXPECT_EQ(l.findOrCreateChat(ZWT::zeroChatID, false), self);
        EXPECT_EQ(l.findOrCreateChat(ZWT::ChatID(kOwn, kOwn), false), self);
        EXPECT_EQ(l.firstChat(), self);

        const ZWT::ChatID id = groupId('D');
        AChat* onDemand = l.findOrCreateChat(id, true);
        ASSERT_NE(onDemand, nullptr);
        EXPECT_EQ(l.findChat(id), onDemand);
        EXPECT_TRUE(onDemand->info()->isOnDemand());
        EXPECT_EQ(l.position(onDemand), -1);
        EXPECT_EQ(l.order(), "self0");
        // Asked for in earnest: the same chat; the flag's removal goes to
        // the service, and the chat places itself when its info comes back.
        EXPECT_EQ(l.findOrCreateChat(DVL::toHexString(id), false), onDemand);
        EXPECT_EQ(l.chatsCount(), 2u);
    });
    EXPECT_NE(log.text().find("DVL::UI requested zero chat, return self chat instead"), std::string::npos);
}

TEST_F(ChatListsTest, LocalChatsWaitUnderTheirUuidUntilTheServiceGivesTheirId)
{
    onList([&](RecList& l) {
        sync('A', 100);
        auto& lists = static_cast<DVL::UI::AChatsList&>(l);
        AChat* group = lists.createGroupChat({2002, 3003}, "Team", nullptr);
        ASSERT_NE(group, nullptr);
        EXPECT_TRUE(group->id().chat.isZero());
        EXPECT_EQ(group->info()->members().size(), 3u); // the two and the owner
        EXPECT_EQ(group->info()->lastActivity(), 100u + 0x1234);
        EXPECT_EQ(group->profile().title, "Team");
        EXPECT_TRUE(group->flags() & AChat::CREATED_BY_LIST);
        EXPECT_EQ(l.firstChat(), group);
        EXPECT_EQ(l.chatsCount(), 1u); // not by id yet

        // The service started it: the resolver's info names its UUID.
        RefObj::Ptr<AChatInfo> started = infoOf(groupId('G'), 200);
        started->uiRecord().uuid = group->info()->record().uuid;
        EXPECT_EQ(l.syncChatInfo(started.get()), group);
        EXPECT_EQ(l.findChat(groupId('G')), group);
        EXPECT_EQ(group->id().chat, groupId('G'));
        EXPECT_EQ(static_cast<RecChat*>(group)->started, 1);
        EXPECT_EQ(l.chatsCount(), 2u);

        // Private chats: one per peer, on demand ones made ordinary.
        AChat* priv = lists.findOrCreatePrivateChat(2002, true);
        ASSERT_NE(priv, nullptr);
        EXPECT_EQ(priv->id().chat, ZWT::ChatID::privateChat(kOwn, 2002));
        EXPECT_EQ(priv->peerUid(), 2002u);
        EXPECT_EQ(lists.findOrCreatePrivateChat(2002, false), priv);
        EXPECT_EQ(l.firstChat(), priv);
    });
}

TEST_F(ChatListsTest, AssistantChatStaysOutOfTheOrderAndItsRemovalOnlyClearsHistory)
{
    onList([&](RecList& l) {
        auto& lists = static_cast<DVL::UI::AChatsList&>(l);
        AChat* assistant = lists.getAssistantChat(); // the harness's bridge has the flag
        ASSERT_NE(assistant, nullptr);
        EXPECT_EQ(assistant->peerUid(), 0u);
        EXPECT_EQ(lists.getAssistantChat(), assistant);
        EXPECT_EQ(l.firstChat(), nullptr);
        l.updateChatPosition(assistant);
        l.onChatRemoveEvent(assistant->id().chat, ZWT::Timestamp(~0ull));
        EXPECT_EQ(l.findChat(assistant->id().chat), assistant);
        EXPECT_TRUE(l.trace.empty());
    });
}

TEST_F(ChatListsTest, RecentPagesMoveTheCursorAndEndWithAShortPage)
{
    constexpr uint64_t t1 = (uint64_t{1700000000} << 32) | 4;
    onList([&](RecList& l) {
        l.loadRecent(20); // the owner is not ready: only the count is kept
        EXPECT_TRUE(l.pages.empty());
        EXPECT_EQ(l.recentRequested(), 20u);
        persona->setChannel(0);
        persona->setReady();
        l.onOwnerReady();
        l.loadRecent(5); // pending: ignored
        ASSERT_EQ(l.pages.size(), 1u);
        EXPECT_EQ(l.pages[0].since, 0u);
        EXPECT_EQ(l.pages[0].count, 20u);
    });
    struct Step
    {
        const char* name;
        ProgressStatus answer;
        const char* hook;
        uint64_t cursor;
        bool completed;
    };
    const Step steps[] = {
        {"a full page", status(ProgressStatus::SUCCESS, 20, t1), "loaded 20", t1, false},
        {"an answer without a time keeps the cursor", status(ProgressStatus::SUCCESS, 20, 0), "loaded 20", t1, false},
        {"a short page completes", status(ProgressStatus::SUCCESS, 7, 0), "loaded 7", t1, true},
        {"a failure keeps cursor and completed", status(ProgressStatus::FAILED, 5, 0), "failed 5 refused", t1, true},
    };
    uint32_t number = 0;
    for (const Step& s : steps) {
        onList([&](RecList& l) {
            if (l.recentRequested() == 0)
                l.loadRecent(20);
            number = l.pages.back().number;
            l.trace.clear();
        });
        complete(number, s.answer);
        onList([&](RecList& l) {
            EXPECT_EQ(l.trace, (std::vector<std::string>{s.hook})) << s.name;
            EXPECT_EQ(l.recentCursor().value(), s.cursor) << s.name;
            EXPECT_EQ(l.recentCompleted(), s.completed) << s.name;
            EXPECT_EQ(l.recentRequested(), 0u) << s.name;
        });
    }
    onList([&](RecList& l) {
        const size_t sent = l.pages.size();
        l.loadRecent(0); // logged and ignored
        EXPECT_EQ(l.pages.size(), sent);
        EXPECT_EQ(l.recentRequested(), 0u);
        EXPECT_EQ(l.pages.back().since, t1); // the next page goes on from the cursor
    });
}

TEST_F(ChatListsTest, APendingPageIsSentAgainWithoutLeavingItsOldRegistration)
{
    onList([&](RecList&) {
        persona->setChannel(0);
        persona->setReady();
    });
    onList([&](RecList& l) { l.loadRecent(20); });
    const size_t pending = pendingCalls();
    ASSERT_GE(pending, 1u);
    for (int i = 0; i < 3; ++i)
        onList([&](RecList& l) { l.onOwnerReady(); });
    EXPECT_EQ(pendingCalls(), pending);

    // The connection went: the aborted page stays pending and goes again.
    uint32_t number = 0;
    onList([&](RecList& l) {
        ASSERT_EQ(l.pages.size(), 4u);
        EXPECT_NE(l.pages[3].number, l.pages[0].number);
        number = l.pages.back().number;
    });
    ProgressStatus aborted = status(ProgressStatus::FAILED, 0, 0);
    aborted.code = ProgressStatus::kAbortedCode;
    complete(number, aborted);
    onList([&](RecList& l) {
        EXPECT_TRUE(l.trace.empty());
        EXPECT_EQ(l.recentRequested(), 20u);
        l.onOwnerReady();
        ASSERT_EQ(l.pages.size(), 5u);
        number = l.pages.back().number;
    });
    complete(number, status(ProgressStatus::SUCCESS, 20, 0));
    onList([&](RecList& l) { EXPECT_EQ(l.trace, (std::vector<std::string>{"loaded 20"})); });
    EXPECT_EQ(pendingCalls(), pending - 1);
}

TEST_F(ChatListsTest, DroppedChatIsReleasedAfterTheDelayAndTheRestRenumbered)
{
    EXPECT_EQ(BaseChatsList::Timings{}.dropReleaseMs, 2500u);
    const uint32_t before = AChat::liveCount();
    onList([&](RecList& l) {
        l.setTimings({50});
        sync('A', 5);
        sync('B', 7);
        AChat* c = sync('C', 9);
        ASSERT_EQ(l.order(), "C0 B1 A2");
        l.trace.clear();

        // Without the removed flag nothing happens; an event older than the
        // chat's activity is ignored; an equal one is accepted.
        l.dropChat(c);
        l.onChatRemoveEvent(c->id().chat, ZWT::Timestamp(8));
        EXPECT_EQ(l.findChat(groupId('C')), c);
        EXPECT_TRUE(l.trace.empty());
        l.onChatRemoveEvent(c->id().chat, ZWT::Timestamp(9));
        EXPECT_EQ(l.findChat(groupId('C')), nullptr);
        EXPECT_EQ(l.order(), "B0 A1");
        EXPECT_EQ(l.trace, (std::vector<std::string>{"dropped C", "pos B 1", "pos A 2", "list"}));
        EXPECT_EQ(AChat::liveCount(), before + 3); // still alive after the hook
    });
    EXPECT_TRUE(support::waitUntil([&] { return AChat::liveCount() == before + 2; }));
}

// Placements in any order, touches to the top, favourites switched and
// drops: every chat's position stays its place in the order (the index
// spreads its slots out again many times on the way).
TEST_F(ChatListsTest, PositionsFollowTheOrderThroughManyMoves)
{
    onList([&](RecList& l) {
        std::mt19937 random(5);
        std::vector<AChat*> chats;
        uint32_t made = 0;
        uint64_t time = 1000;
        for (int step = 0; step < 3000; ++step) {
            const uint32_t what = random() % 10;
            if (what < 3 || chats.size() < 2) {
                const uint32_t n = made++;
                chats.push_back(l.syncChatInfo(
                    infoOf(ZWT::ChatID(0x1000000000000000ull | n, 1000 + n), random() % time, random() % 8 == 0)
                        .get()));
            } else if (what < 8) {
                l.touchChat(chats[random() % chats.size()], ++time);
            } else if (what < 9) {
                AChat* c = chats[random() % chats.size()];
                c->info()->uiRecord().appFlags ^= 0x1u;
                l.resort(false);
            } else {
                const size_t i = random() % chats.size();
                chats[i]->markRemoved();
                l.dropChat(chats[i]);
                chats.erase(chats.begin() + static_cast<std::ptrdiff_t>(i));
            }
            int32_t index = 0;
            for (AChat* c = l.firstChat(); c; c = BaseChatsList::links(c).next, ++index)
                ASSERT_EQ(l.position(c), index) << "step " << step;
            ASSERT_EQ(static_cast<size_t>(index), chats.size()) << "step " << step;
            for (AChat* c = l.firstChat(); c && BaseChatsList::links(c).next; c = BaseChatsList::links(c).next)
                ASSERT_FALSE(BaseChatsList::isBeforeDefault(BaseChatsList::links(c).next, c)) << "step " << step;
        }
    });
}

// A chat handed to a list that does not hold it (another persona's): the
// list logs it and leaves both orders as they are.
TEST_F(ChatListsTest, AChatOfAnotherListLeavesBothOrdersAlone)
{
    support::LogCapture log(Log::PNC);
    RecList* otherList = nullptr;
    h.onUI([&](uitest::TestClient& c) { otherList = static_cast<RecList*>(c.getPersona(kOwn + 1)->chatsList()); });
    onList([&](RecList& l) {
        sync('A', 5);
        sync('B', 7);
        RecList& other = *otherList;
        AChat* x = other.syncChatInfo(infoOf(groupId('X'), 3).get());
        other.syncChatInfo(infoOf(groupId('Y'), 4).get());
        ASSERT_EQ(other.order(), "Y0 X1");
        l.trace.clear();

        EXPECT_EQ(l.position(x), -1);
        x->info()->uiRecord().appFlags |= 0x1; // a favourite now: it would move
        l.updateChatPosition(x);
        l.touchChat(x, 9);
        l.insertOrdered(x, true);
        x->markRemoved();
        l.dropChat(x);

        EXPECT_EQ(l.order(), "B0 A1");
        EXPECT_EQ(other.order(), "Y0 X1");
        EXPECT_TRUE(l.trace.empty());
        other.updateChatPosition(x); // its own list still moves it
        EXPECT_EQ(other.order(), "X0 Y1");
    });
    // position, updateChatPosition (twice: the touch's too) and dropChat;
    // insertOrdered finds the chat already linked.
    EXPECT_EQ(log.matching("is in another list").size(), 4u);
    EXPECT_EQ(log.matching("which already in list").size(), 1u);
}

TEST(ChatListsRelease, ADroppedChatGoesWithTheClientBeforeItsDelay)
{
    const uint32_t before = AChat::liveCount();
    {
        uitest::Harness h(nullptr, uitest::TestClient::ModelFactories{
                                       nullptr, nullptr, [](DVL::UI::NetClient& nc, uint64_t account) {
                                           return new ListPersona(nc, account);
                                       },
                                       nullptr, nullptr, nullptr});
        h.onUI([&](uitest::TestClient& c) {
            auto& l = *static_cast<RecList*>(c.getPersona(kOwn)->chatsList());
            l.setTimings({600000});
            RefObj::Ptr<AChatInfo> info(new AChatInfo(UserChatID{groupId('X'), kOwn}, 2));
            AChat* chat = l.syncChatInfo(info.get());
            chat->markRemoved();
            l.dropChat(chat);
            EXPECT_EQ(l.findChat(groupId('X')), nullptr);
        });
        EXPECT_EQ(AChat::liveCount(), before + 1);
    }
    // The client and its loops are gone; the pending release went with them.
    EXPECT_EQ(AChat::liveCount(), before);
}

} // namespace
