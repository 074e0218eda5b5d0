// The chat: its open state machine (one open request at a time, queued
// actions run on open, the closed flag of a limited session, the open
// token kept out of the log), syncChatInfo's steps in their order, and the
// operations reaching their actions with the right arguments.

#include "UIHarness.h"

#include "DVL/BaseChat.h"
#include "DVL/Client.h"
#include "DVL/ClientImpl.h"
#include "DVL/GroupChatImpl.h"
#include "DVL/ProgressStatus.h"
#include "DVL/RoomRequests.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AChatInfo.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Chats/ChatActions.h"
#include "DVL/UI/Chats/MessageComposer.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using DVL::ProgressStatus;
using DVL::UserChatID;
using DVL::UI::AChat;
using DVL::UI::AChatInfo;
using DVL::UI::ChatAction;

// The id also appears in decimal inside expected action texts such as KickChatMemberAction(2002),
// so changing it means changing those strings too.
constexpr uint64_t kPeer = 2002;

// Records its hooks and the core calls; the core chat handle is a real
// group chat handle once the test says the core knows the chat.
class RecordingChat : public AChat
{
public:
    using AChat::AChat;

    // Each hook appends one word to the trace and does not call the base. Tests compare the whole
    // list, so an extra, missing or reordered hook call fails them.
    void onProfileChanged() override { trace.push_back("profile"); }
    void onInfoChanged() override { trace.push_back("info"); }
    void onFavoriteChanged() override { trace.push_back("favorite"); }
    void onMemberAdded(DVL::UI::AMember*, uint32_t) override { trace.push_back("added"); }
    void onMemberRemoved(DVL::UI::AMember*) override { trace.push_back("removed"); }
    void onMemberMRSChanged(DVL::UI::AMember*) override { trace.push_back("mrs"); }
    void onMemberJoinedChanged(DVL::UI::AMember*) override { trace.push_back("joined"); }
    void onGuestAdded(DVL::UI::AGuest*) override { trace.push_back("guest+"); }
    void onGuestRemoved(DVL::UI::AGuest*) override { trace.push_back("guest-"); }
    void onUnreadChanged() override { trace.push_back("unread"); }
    void onResolved() override { trace.push_back("resolved"); }
    void onChatStarted() override { trace.push_back("started"); }

    // Nothing is sent. The token and the request number are kept and the number is handed back, so
    // the request stays unanswered until the test calls complete(). That gap is what lets tests
    // look at the chat while it waits.
    uint32_t coreLoadChat(uint32_t, uint64_t, const std::string& token, uint32_t number) override
    {
        loads.push_back(token);
        lastNumber = number;
        return number;
    }
    // Each call builds a new handle around a new impl and returns it as a raw pointer; this class
    // keeps no reference to it. A group handle is built whatever the kind of chat.
    DVL::BaseChat* coreGetChat() override
    {
        if (!coreKnows)
            return nullptr;
        RefObj::Ptr<DVL::BaseChatImpl> impl(new DVL::GroupChatImpl(netClient()->core()->impl(), id(), 0, 0));
        return new DVL::GroupChat(std::move(impl));
    }
    // Shares lastNumber with coreLoadChat, so complete() answers whichever of the two requests
    // came last.
    uint32_t coreStartRoom(uint32_t, const DVL::RoomDescription& room, uint32_t number) override
    {
        starts.push_back(room);
        lastNumber = number;
        return number;
    }
    bool isLimited() const override { return limited; }

    std::vector<std::string> trace;
    std::vector<std::string> loads;
    std::vector<DVL::RoomDescription> starts;
    // Overwritten by each load or start. An earlier request can no longer be answered through
    // complete() once a newer one was made.
    uint32_t lastNumber = 0;
    // Tests that expect an open chat set this before they deliver the success status, because from
    // then on the chat may ask for its core handle to run the queue.
    bool coreKnows = false;
    bool limited = false;
};

// An action that counts its runs and stays queued until told.
class ProbeAction : public ChatAction
{
public:
    explicit ProbeAction(AChat* chat) : ChatAction(chat, "ProbeAction") {}
    // Counts without ending the action, so a probe that has run is still in the queue as a running
    // one. A second run would show up as 2.
    void doExec(DVL::BaseChat&) override { ++runs; }
    uint32_t runs = 0;
};

class ChatTest : public ::testing::Test
{
protected:
    // makeChat() depends on both values stored here: persona becomes the owner of the chat and own
    // goes into its id and member list.
    void SetUp() override
    {
        h.onUI([&](uitest::TestClient& client) {
            persona = client.mainPersona();
            persona->setChannel(0);
            persona->setReady();
            own = persona->account();
        });
    }
    // Drops the fixture's reference on the UI side while the harness is still alive. Left to the
    // member destructors, the release would happen on the test's own thread.
    void TearDown() override
    {
        h.onUI([&](uitest::TestClient&) { chat.reset(); });
    }

    // A chat of the persona: a group chat (kind nibble 1) or a private one
    // with kPeer, the own account a member.
    void makeChat(bool group = true)
    {
        h.onUI([&](uitest::TestClient&) {
            // The top hex digit of the first word is the kind, so 0x1000000000000AB1 gives kind 1.
            // The private id is built from the two accounts instead, and peerUid() later finds
            // kPeer from it.
            const ZWT::ChatID id = group ? ZWT::ChatID(0x1000000000000AB1ull, 0x77) : ZWT::ChatID::privateChat(own, kPeer);
            RefObj::Ptr<AChatInfo> info(new AChatInfo(UserChatID{id, own}, group ? 2 : 1));
            info->uiRecord().members[own] = {};
            // On a repeated call attach() replaces the chat of the previous round, which is why
            // this also runs inside onUI.
            chat.attach(new RecordingChat(info.get(), persona));
        });
    }

    // Completes the chat's last request (open or start) with the status.
    void complete(const ProgressStatus& status)
    {
        // The call is taken from the client on the net side and its status delivered on the UI
        // side, each step waiting for the one before. Use it between onUI blocks, not inside one.
        // The assertion ends just this helper, so a missing call marks the test as failed but the
        // test body goes on.
        std::unique_ptr<DVL::UI::ProgressCall> call;
        DVL::UI::NetClient* nc = h.client().netClient();
        const uint32_t number = chat->lastNumber;
        h.net().run([&] { call = nc->takeProgressCall(number); });
        ASSERT_TRUE(call);
        h.ui().run([&] { call->onStatus(status); });
    }

    // For an open request the text is the token the server assigns; the closed-chat test passes
    // one and expects it in the next load.
    static ProgressStatus success(const std::string& text = {})
    {
        ProgressStatus status;
        status.status = ProgressStatus::SUCCESS;
        status.text = text;
        return status;
    }

    // Declared first so that it is destroyed last, after the members that refer to objects living
    // in it.
    uitest::Harness h;
    DVL::UI::APersona* persona = nullptr;
    uint64_t own = 0;
    RefObj::Ptr<RecordingChat> chat;
};

TEST_F(ChatTest, OneOpenRequestAtATimeAndQueuedActionsRunOnOpen)
{
    makeChat();
    RefObj::Ptr<ProbeAction> first, second, third;
    h.onUI([&](uitest::TestClient&) {
        first.attach(new ProbeAction(chat.get()));
        second.attach(new ProbeAction(chat.get()));
        third.attach(new ProbeAction(chat.get()));
        for (ProbeAction* probe : {first.get(), second.get(), third.get()})
            probe->addRef(); // one for the queue
        // This first action sends the one load request. The title, the mute, the second probe and
        // even the explicit tryOpenChat(true) find OPEN_PENDING set and add no further load.
        chat->execAction(first.get());
        chat->setTitle("Team");
        chat->setMuted(true, false);
        chat->execAction(second.get());
        chat->tryOpenChat(true);
        EXPECT_EQ(chat->loads.size(), 1u);
        EXPECT_TRUE(chat->flags() & AChat::OPEN_PENDING);
        EXPECT_FALSE(chat->isOpen());
        // Queue order is call order: four actions from the four queuing calls, with tryOpenChat
        // adding none.
        EXPECT_EQ(uitest::queuedActions(*chat), (std::vector<std::string>{"ProbeAction()", "RenameChatAction(Team)",
                                                                         "ConfigChatAction(mute=1)", "ProbeAction()"}));
        for (ChatAction* action = chat->firstAction(); action; action = action->next)
            EXPECT_FALSE(action->isRunning()) << action->name();
        EXPECT_EQ(first->runs + second->runs, 0u);
        // Set after the checks above and just before the answer, so the core handle becomes
        // available at the moment the open succeeds.
        chat->coreKnows = true;
    });
    complete(success());
    h.onUI([&](uitest::TestClient&) {
        EXPECT_TRUE(chat->isOpen());
        EXPECT_FALSE(chat->flags() & AChat::OPEN_PENDING);
        EXPECT_EQ(first->runs, 1u);
        EXPECT_EQ(second->runs, 1u);
        // Whatever has not finished yet is running, not waiting.
        for (ChatAction* action = chat->firstAction(); action; action = action->next)
            EXPECT_TRUE(action->isRunning()) << action->name();
        // Open: a new action runs at once, without another request.
        chat->execAction(third.get());
        EXPECT_EQ(third->runs, 1u);
        EXPECT_EQ(chat->loads.size(), 1u);
    });
}

TEST_F(ChatTest, ClosedChatIsNotReopenedUntilReadyAndTheTokenStaysOutOfTheLog)
{
    // The full mask captures every log level, and capture begins before the chat exists, so the
    // token search at the end covers the whole exchange.
    support::LogCapture log(0xFFFFFFFF);
    makeChat();
    const std::string token = "tok-5f3a9c-open";
    h.onUI([&](uitest::TestClient&) {
        // Makes isLimited() true before the first request. Its load still carries an empty token,
        // since no answer has assigned one yet.
        chat->limited = true;
        chat->setTitle("A");
    });
    complete(success(token));
    h.onUI([&](uitest::TestClient&) {
        EXPECT_EQ(chat->loads, (std::vector<std::string>{""}));
        chat->onCloseReceived();
        EXPECT_TRUE(chat->flags() & AChat::CLOSED);
        EXPECT_FALSE(chat->isOpen());
        // Both the new title and the direct tryOpenChat(false) are turned down while CLOSED is
        // set. Each logs one line, hence two matches, and the load count stays at 1.
        chat->setTitle("B");
        chat->tryOpenChat(false);
        EXPECT_EQ(chat->loads.size(), 1u);
        EXPECT_EQ(log.matching("don't open closed chat").size(), 2u);
        // Clears CLOSED and sends the second load by itself; the test makes no other call for it.
        chat->onReadyReceived();
        EXPECT_FALSE(chat->flags() & AChat::CLOSED);
        // The next open request carries the token the server assigned.
        EXPECT_EQ(chat->loads, (std::vector<std::string>{"", token}));
    });
    EXPECT_EQ(log.text().find(token), std::string::npos);
    // Shows that the assignment was logged at all. Without this check, the missing token above
    // could just mean that nothing was captured.
    EXPECT_EQ(log.matching("open token assigned").size(), 1u);
}

TEST_F(ChatTest, FailedOpenClearsThePendingFlagAndKeepsTheQueue)
{
    support::LogCapture log(Log::PNC | Log::FLT);
    makeChat();
    h.onUI([&](uitest::TestClient&) { chat->kickMember(kPeer); });
    ProgressStatus failed;
    failed.status = ProgressStatus::FAILED;
    failed.code = 0x800008;
    complete(failed);
    h.onUI([&](uitest::TestClient&) {
        EXPECT_FALSE(chat->flags() & AChat::OPEN_PENDING);
        EXPECT_EQ(uitest::queuedActions(*chat), (std::vector<std::string>{"KickChatMemberAction(2002)"}));
        // The kick is still queued after the failure, so there is a reason to open again and a
        // second load goes out. If OPEN_PENDING had stayed set, the count would remain at 1.
        chat->openIfPending();
        EXPECT_EQ(chat->loads.size(), 2u);
    });
    // Must be an ASSERT, because the next line indexes the first message.
    ASSERT_EQ(log.messagesAt("FLT").size(), 1u);
    EXPECT_NE(log.messagesAt("FLT")[0].find("can't open chat"), std::string::npos);
}

TEST_F(ChatTest, SyncChatInfoRunsItsStepsInOrder)
{
    makeChat();
    h.onUI([&](uitest::TestClient&) {
        AChatInfo::Record& mine = chat->info()->uiRecord();
        // The third value is the joined value, the first the MRS value. The peer starts with
        // joined 500 and gets 100 from the new info, which is the one source of "joined" in the
        // trace.
        mine.members[kPeer] = {0, 0, 500};
        mine.members[3003] = {};
        // Comes after the record is filled, so that the chat starts out with 3003 as a member that
        // the sync can remove.
        chat->initMembers();

        RefObj::Ptr<AChatInfo> next(new AChatInfo(chat->id(), 2));
        AChatInfo::Record& theirs = next->uiRecord();
        theirs.version = 5;
        theirs.unreadMark = (uint64_t{1700000000} << 32) | 1;
        theirs.profile.title = "New title";
        theirs.hubId = 9;
        theirs.appFlags = 0x1;
        theirs.userFlags = 0x1;
        theirs.members[own] = {(uint64_t{1700000000} << 32) | 2, 0, 0};
        theirs.members[kPeer] = {0, 0, 100};
        theirs.members[4004] = {};
        next->setFlagBits(DVL::UI::AObjectInfo::RESOLVED);
        chat->syncChatInfo(next.get());

        // Member steps traced: "mrs" is the own entry going from 0 to 1700000000.2, "joined" is
        // the peer, "removed" is 3003, "added" is 4004. "resolved" comes last, after all the data
        // is in place.
        EXPECT_EQ(chat->trace, (std::vector<std::string>{"profile", "info", "favorite", "info", "mrs", "joined",
                                                         "removed", "added", "unread", "resolved"}));
        EXPECT_EQ(chat->info()->record().version, 5u);
        EXPECT_TRUE(chat->isMuted());
        EXPECT_TRUE(chat->hasMember(4004));
        EXPECT_FALSE(chat->hasMember(3003));
        EXPECT_EQ(chat->messages().ownMRS(), theirs.members[own].mrsValue);
        // The same info again changes nothing.
        chat->trace.clear();
        // Each step must compare before it acts. One that fired its hook unconditionally would
        // leave an entry here.
        chat->syncChatInfo(next.get());
        EXPECT_TRUE(chat->trace.empty());
    });
}

TEST_F(ChatTest, HistoryIsSharedWhenAWaitingMemberShowsUp)
{
    makeChat();
    h.onUI([&](uitest::TestClient&) {
        chat->info()->uiRecord().members[own].joined = 100;
        chat->initMembers();
        // With true as second argument the member goes on the wait list as well as into a join
        // action. The chat is never opened here, so that action stays queued.
        chat->addMember(5005, true);
        EXPECT_EQ(chat->historyWaitList().count(5005), 1u);
        EXPECT_EQ(uitest::queuedActions(*chat), (std::vector<std::string>{"JoinChatAction(5005)"}));

        RefObj::Ptr<AChatInfo> next(new AChatInfo(chat->id(), 2));
        // Repeats the own joined value, so the arrival of 5005 is the difference that matters. Its
        // entry empties the wait list and queues the share action behind the join.
        next->uiRecord().members[own].joined = 100;
        next->uiRecord().members[5005].joined = 200;
        chat->syncChatInfo(next.get());
        EXPECT_TRUE(chat->historyWaitList().empty());
        EXPECT_EQ(uitest::queuedActions(*chat), (std::vector<std::string>{"JoinChatAction(5005)", "ShareHistoryAction(5005)"}));
    });
}

TEST_F(ChatTest, SentMessageIsPendingUntilTheServerGivesItsId)
{
    makeChat();
    h.onUI([&](uitest::TestClient&) {
        DVL::UI::AMessage* first = chat->sendText("hi");
        DVL::UI::AMessage* second = chat->sendText("again");
        ASSERT_TRUE(first && second);
        EXPECT_TRUE(first->isPending());
        EXPECT_EQ(second->index(), first->index() + 1);
        EXPECT_EQ(first->uuid().size(), 36u);
        EXPECT_NE(first->uuid(), second->uuid());
        EXPECT_EQ(chat->messages().findMessage(first->id()), first);
        ASSERT_EQ(uitest::queuedActions(*chat).size(), 2u);
        // The upper half of a pending id is 2147483647, the largest signed 32-bit value, so it
        // compares greater than a server id such as 1700000000.7. The lower half is the message
        // index.
        EXPECT_EQ(uitest::queuedActions(*chat)[0], "SendMessageAction(2147483647." + std::to_string(first->index()) + ")");
        EXPECT_EQ(first->activeAction(), chat->firstAction());

        const uint64_t serverId = (uint64_t{1700000000} << 32) | 7;
        RefObj::Ptr<DVL::UI::AMessage> keep(first);
        // Pairs with the reference that keep drops at the end of the block, so first stays valid
        // while the message changes its id.
        first->addRef();
        // The same object moves to the new id: lookup by serverId returns first, not a copy.
        chat->messages().approveMessage(*first, serverId);
        EXPECT_EQ(first->id(), serverId);
        EXPECT_EQ(chat->messages().findMessage(serverId), first);
        // The action stays until its own answer ends it.
        EXPECT_EQ(first->activeAction(), chat->firstAction());
    });
}

// A request whose style value or mention did not fit its record is not
// sent: no message, nothing queued, the refusal logged.
TEST_F(ChatTest, RequestWithARefusedRecordIsNotSent)
{
    makeChat();
    // Long enough that both calls below return false, while appendText still takes the same text.
    const std::string huge(70000, 'x');
    const std::vector<std::function<void(DVL::UI::SendMessageRequest&)>> faults = {
        [&](DVL::UI::SendMessageRequest& r) { EXPECT_FALSE(r.addStyleValue(1, 0, Utils::EString(huge))); },
        [&](DVL::UI::SendMessageRequest& r) { EXPECT_FALSE(r.addMention(2002, 0, huge.size())); },
    };
    for (const auto& fault : faults) {
        // Created anew in each round, so the single expected refusal is counted per fault. The
        // chat is shared by both rounds, which works because a refused request leaves it empty.
        support::LogCapture log(Log::FLT);
        h.onUI([&](uitest::TestClient&) {
            DVL::UI::SendMessageRequest request;
            request.appendText(Utils::EString(huge));
            fault(request);
            ASSERT_TRUE(request.hasError());
            EXPECT_EQ(chat->sendMessage(request), nullptr);
            EXPECT_EQ(chat->messages().size(), 0u);
            EXPECT_TRUE(uitest::queuedActions(*chat).empty());
        });
        EXPECT_EQ(log.matching("refuse to send message").size(), 1u);
    }
}

TEST_F(ChatTest, NewGroupChatIsStartedOnOwnerReadyAndTakesItsId)
{
    RefObj::Ptr<ProbeAction> probe;
    h.onUI([&](uitest::TestClient&) {
        // The empty ChatID is what makes this a chat still to be created: it leads to
        // coreStartRoom instead of coreLoadChat.
        RefObj::Ptr<AChatInfo> info(new AChatInfo(UserChatID{ZWT::ChatID(), own}, 2));
        AChatInfo::Record& record = info->uiRecord();
        record.members[own] = {};
        record.members[kPeer] = {};
        record.uuid = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
        record.profile.title = "Project";
        record.globalFlags = 0x2;
        chat.attach(new RecordingChat(info.get(), persona));
        chat->setTitle("Project");
        probe.attach(new ProbeAction(chat.get()));
        probe->addRef();
        chat->execAction(probe.get());
        chat->onOwnerReady();
        EXPECT_TRUE(chat->loads.empty());
        ASSERT_EQ(chat->starts.size(), 1u);
        const DVL::RoomDescription& room = chat->starts[0];
        // The own account is in the record but left out of the room request, which names just the
        // other members.
        EXPECT_EQ(room.members, (std::set<uint64_t>{kPeer}));
        EXPECT_EQ(room.text40, "1b4e28ba-2fa1-11d2-883f-0016d3cca427");
        EXPECT_EQ(room.subject, "Project");
        // Looks at two bits alone: 0x100 must be set and 0x200 clear. Other bits of the value are
        // not checked.
        EXPECT_EQ(room.value111 & 0x300, 0x100u);
        chat->coreKnows = true;
    });
    // A conference chat id: kind nibble 3 in byte 7, another top nibble in
    // the last byte.
    ProgressStatus started = success();
    // The leading 3 of the first word gives kind 3, while the chat was created as a group chat
    // with no id. The chat must take the id as answered, kind included.
    started.objectId = ZWT::ChatID(0x3000000000000042ull, 0x0100000000000005ull);
    complete(started);
    h.onUI([&](uitest::TestClient&) {
        EXPECT_EQ(chat->id().chat, started.objectId);
        EXPECT_EQ(chat->id().chat.kind(), 3u);
        // Taking the new id raises this one hook, and the title set earlier raised none.
        EXPECT_EQ(chat->trace, (std::vector<std::string>{"started"}));
        EXPECT_TRUE(chat->isOpen());
        EXPECT_EQ(probe->runs, 1u);
    });
}

// Each operation queues its action with the arguments it was given.
struct OpCase
{
    const char* name;
    std::function<void(AChat&)> op;
    // An empty list means that the operation must queue nothing.
    std::vector<std::string> expected;
};

TEST_F(ChatTest, OperationsQueueTheirActions)
{
    // Ids hold seconds in the upper 32 bits and a counter in the lower, so this one prints as
    // 1700000000.3 in the action texts.
    const uint64_t msg = (uint64_t{1700000000} << 32) | 3;
    // No load is answered here, so actions stay queued and can be read back. Muting twice leaves
    // one entry with the last value, mute=0. A profile with just a title becomes a rename, one
    // with a description an update, and one equal to the empty current profile nothing.
    const std::vector<OpCase> cases = {
        {"title", [](AChat& c) { c.setTitle("Room"); }, {"RenameChatAction(Room)"}},
        {"mute twice", [](AChat& c) { c.setMuted(true, false), c.setMuted(false, false); }, {"ConfigChatAction(mute=0)"}},
        {"wipe by id", [&](AChat& c) { c.wipeMessage(msg); }, {"WipeMessage(1700000000.3)"}},
        {"publish", [&](AChat& c) { c.publishMessage(msg); }, {"PublishMessageAction(1700000000.3)"}},
        {"user data", [&](AChat& c) { c.setMessageUserData(msg, "{}"); }, {"MUDAction(1700000000.3 {})"}},
        {"add member", [](AChat& c) { c.addMember(kPeer, false); }, {"JoinChatAction(2002)"}},
        {"kick", [](AChat& c) { c.kickMember(kPeer); }, {"KickChatMemberAction(2002)"}},
        {"leave", [](AChat& c) { c.leave(); }, {"LeaveChatAction()"}},
        {"share history", [](AChat& c) { c.shareHistory(kPeer); }, {"ShareHistoryAction(2002)"}},
        {"profile, title only", [](AChat& c) { c.setProfile({"T", "", ""}); }, {"RenameChatAction(T)"}},
        {"profile", [](AChat& c) { c.setProfile({"", "about", ""}); }, {"UpdateChatAction(|{\"description\":\"about\"})"}},
        {"profile unchanged", [](AChat& c) { c.setProfile({}); }, {}},
    };
    for (const OpCase& test : cases) {
        // A new chat for each case keeps the queue and the load count of one operation from
        // leaking into the next.
        makeChat();
        h.onUI([&](uitest::TestClient&) {
            test.op(*chat);
            EXPECT_EQ(uitest::queuedActions(*chat), test.expected) << test.name;
            EXPECT_LE(chat->loads.size(), 1u) << test.name;
        });
    }
}

TEST_F(ChatTest, PrivateChatRefusesGroupOperations)
{
    support::LogCapture log(Log::PNC);
    makeChat(false);
    h.onUI([&](uitest::TestClient&) {
        chat->setTitle("x");
        chat->setProfile({"x", "y", ""});
        chat->addMember(kPeer, false);
        chat->kickMember(kPeer);
        chat->leave();
        chat->shareHistory(kPeer);
        EXPECT_EQ(chat->firstAction(), nullptr);
        EXPECT_EQ(chat->peerUid(), kPeer);
    });
    // The whole list is compared, so each of the six calls must log exactly one line, in call
    // order.
    EXPECT_EQ(log.messagesAt("PNC"),
              (std::vector<std::string>{"DVL::UI::AChat can't set title for private chat",
                                        "DVL::UI::AChat can't set chat profile for private chat",
                                        "Can't add member to private chat", "Can't kick member from private chat",
                                        "Can't leave from private chat", "DVL::UI can't share history in private chat"}));
}

TEST_F(ChatTest, UnreadMarkUsesTheLastMessageOrTheServerTime)
{
    makeChat();
    h.onUI([&](uitest::TestClient&) {
        // The chat has no messages, so the mark is built from the server time: seconds in the
        // upper half, zero in the lower.
        chat->markAsUnread();
        ASSERT_EQ(uitest::queuedActions(*chat).size(), 1u);
        const uint64_t mark = chat->info()->record().unreadMark;
        EXPECT_NE(mark >> 32, 0u);
        EXPECT_EQ(mark & 0xFFFFFFFF, 0u);
        EXPECT_TRUE(chat->isMarkedUnread());
        chat->markAsUnread(); // already marked: refused
        EXPECT_EQ(uitest::queuedActions(*chat).size(), 1u);
        // Clears the mark at once in the record and queues an action with the zero mark, printed
        // as 0.0. It is looked up as the last entry because the earlier mark action may still be
        // queued.
        chat->markAsRead(0);
        EXPECT_EQ(chat->info()->record().unreadMark, 0u);
        EXPECT_EQ(uitest::queuedActions(*chat).back(), "MarkAsUnread(0.0)");
    });
}

} // namespace
