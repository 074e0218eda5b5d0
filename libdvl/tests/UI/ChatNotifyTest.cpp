// Chat notifications and chat calls: the exact notification texts, the own
// typing timing on an injected clock, received notifications reaching the
// members and hooks, the call hand-over check, and the chat's call through
// starts, invites, cancels, state changes and disconnects.

#include "UIHarness.h"

#include "DVL/BaseChat.h"
#include "DVL/Client.h"
#include "DVL/ClientImpl.h"
#include "DVL/ConfInvite.h"
#include "DVL/GroupChatImpl.h"
#include "DVL/Messages.h"
#include "DVL/ProgressStatus.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AChatInfo.h"
#include "DVL/UI/Chats/AMember.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Chats/ChatActions.h"
#include "DVL/UI/Calls/ChatCallInfo.h"
#include "DVL/UI/Chats/ChatNotifyText.h"
#include "DVL/UI/Chats/MessageInfo.h"
#include "DVL/UI/Chats/NCPlugin.h"
#include "DVL/UI/Client/ModelFwd.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Calls/ChatCallActions.h"
#include "Log/Log.h"
#include "support/LogCapture.h"
#include "JSON/Object.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using DVL::ProgressStatus;
using DVL::UserChatID;
using DVL::UI::ACallInfo;
using DVL::UI::AChat;
using DVL::UI::AChatInfo;
using DVL::UI::AMember;
using DVL::UI::ChatAction;
using DVL::UI::UploadInfo;
namespace NotifyText = DVL::UI::NotifyText;

// The uids, the call id and the message id are arbitrary but distinct. kMessage carries 1700000000
// in its upper 32 bits and 5 in the lower, which is 7301444403200000005 in decimal, the number
// spelled out in the emoji text further down.
constexpr uint64_t kPeer = 2002;
constexpr uint64_t kStranger = 3003;
constexpr uint64_t kCall = 77;
constexpr uint64_t kMessage = (uint64_t{1700000000} << 32) | 5;

// What the hooks and the plug-in saw, in order.
using Trace = std::vector<std::string>;

// Writes into the same trace as the chat's own hooks, with a "plugin" prefix, so one comparison
// checks both that the plug-in was told and that it was told after the chat's hook. It keeps a
// reference, so the trace has to outlive it.
class RecordingPlugin : public DVL::UI::NCPlugin
{
public:
    explicit RecordingPlugin(Trace& trace) : m_trace(trace) {}
    void dvlOnCallStarted(AChat*, ACallInfo* call) override { note("plugin started", call); }
    void dvlOnCallUpdated(AChat*, ACallInfo* call) override { note("plugin updated", call); }
    void dvlOnCallFinished(AChat*, ACallInfo* call) override { note("plugin finished", call); }

private:
    void note(const char* what, ACallInfo* call)
    {
        // A null call is recorded as id 0 instead of being dereferenced, so a wrong report shows
        // up as a trace mismatch and not as a crash.
        m_trace.push_back(std::string(what) + " " + std::to_string(call ? call->invite().callId : 0));
    }
    Trace& m_trace;
};

// Records hooks and what went to the core chat; the clock is the test's and
// the timer's period so long that only the test ticks it.
class NotifyChat : public AChat
{
public:
    // The trace is held by reference and belongs to the fixture. The chat must be gone before the
    // fixture's trace is destroyed.
    NotifyChat(AChatInfo* info, DVL::UI::APersona* persona, Trace& trace) : AChat(info, persona), trace(trace) {}

    void onMemberTyping(AMember* member) override
    {
        // The deadline is an absolute second on the test clock: a timeout of 5 received at 1000 is
        // recorded as 1005. When the typing has expired the recorded deadline is 0.
        trace.push_back("typing " + std::to_string(member->uid()) + " " + std::to_string(member->typingDeadline()));
    }
    void onMemberUpload(AMember* member, const void* upload) override
    {
        // The hook hands the upload over as an untyped pointer; the cast has to match the
        // UploadInfo the member passes. The state is traced as its number, 1 for pending and 2 for
        // completed in the expectations below.
        const auto* info = static_cast<const UploadInfo*>(upload);
        trace.push_back("upload " + std::to_string(member->uid()) + " " + info->uuid + " " +
                        std::to_string(info->state));
    }
    void onMemberCallState(uint64_t uid, uint32_t state) override
    {
        trace.push_back("call state " + std::to_string(uid) + " " + std::to_string(state));
    }
    void onMessageChanged(DVL::UI::AMessage* message, bool) override
    {
        // The flag argument is left out of the trace, so expectations depend on the message id
        // alone.
        trace.push_back("changed " + std::to_string(message->id()));
    }
    void onCallStarted(ACallInfo* call, AChat*) override { note("started", call); }
    void onCallUpdated(ACallInfo* call) override { note("updated", call); }
    void onCallFinished(ACallInfo* call) override { note("finished", call); }

    // Loads nothing. It counts the request and keeps its number, with which completeOpen later
    // finds the pending progress call and answers it, so a test decides when an open finishes.
    uint32_t coreLoadChat(uint32_t, uint64_t, const std::string&, uint32_t number) override
    {
        ++loads;
        lastNumber = number;
        return number;
    }
    DVL::BaseChat* coreGetChat() override
    {
        if (!coreKnows)
            return nullptr;
        // Each call builds a new GroupChat around a new implementation object for this chat's id,
        // so tests can't rely on getting the same core chat twice.
        RefObj::Ptr<DVL::BaseChatImpl> impl(new DVL::GroupChatImpl(netClient()->core()->impl(), id(), 0, 0));
        return new DVL::GroupChat(std::move(impl));
    }
    void coreSendNotification(const std::string& text, bool silent) override
    {
        // The silent flag is folded into the text as a suffix, which lets one string comparison
        // cover both. Notifications that wait in the action queue and are sent from there do not
        // show up in this list.
        sent.push_back(text + (silent ? " silent" : ""));
    }
    void coreStopCall(uint64_t callId, const char* reason) override
    {
        trace.push_back("stop " + std::to_string(callId) + " " + reason);
    }
    // Time stands still unless a test adds to clock, so deadlines can be compared as exact
    // numbers.
    uint32_t nowSeconds() const override { return clock; }
    // One hour in milliseconds. The timer can be started and asked for its state, but its ticks
    // come from tests calling onTimerTick themselves.
    uint32_t timerPeriodMs() const override { return 3600 * 1000; }

    void note(const char* what, ACallInfo* call)
    {
        trace.push_back(std::string(what) + " " + std::to_string(call ? call->invite().callId : 0));
    }

    Trace& trace;
    std::vector<std::string> sent;
    // The starting second for the deadline arithmetic in the tests: 1000 plus a timeout of 5 gives
    // 1005.
    uint32_t clock = 1000;
    uint32_t loads = 0;
    uint32_t lastNumber = 0;
    // While false, coreGetChat returns null, which is how makeChat(false) models a closed chat.
    // Tests set it to true before completeOpen, so that the chat finds its core chat when the load
    // succeeds.
    bool coreKnows = true;
};

// Builds an invite with no text2, so the call it starts has no conf_sbc. A sync action for such a
// call stays in the queue, which some tests use to look at it; placeCallAndSetStates adds the
// conf_sbc for tests that need it to run. The pointer owns the invite, so passing *invite(...) is
// good only for the duration of that call.
RefObj::Ptr<DVL::ConfInvite> invite(uint64_t callId, bool cancel = false)
{
    RefObj::Ptr<DVL::ConfInvite> out(new DVL::ConfInvite);
    out->callId = callId;
    out->value44 = 1; // its start value: the call has started
    out->text3 = "call-" + std::to_string(callId); // its name
    out->stopFlag = cancel;
    return out;
}

class ChatNotifyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The persona is made ready first because the chats are created on it later, and whether
        // it is connected decides if a notification is sent, queued or dropped. The plug-in gets
        // the fixture's trace, the same one the chats write to.
        h.onUI([&](uitest::TestClient& client) {
            persona = client.mainPersona();
            persona->setChannel(0);
            persona->setReady();
            own = persona->account();
            client.netClient()->setChatCallPlugin(new RecordingPlugin(trace));
        });
    }
    // Chat and plug-in both refer to trace, which is destroyed with the fixture, so both are let
    // go here, on the UI thread. The chat goes first, while the plug-in is still set.
    void TearDown() override
    {
        h.onUI([&](uitest::TestClient& client) {
            chat.reset();
            client.netClient()->setChatCallPlugin(nullptr);
        });
    }

    // A group chat with the own account and kPeer as members, open unless
    // the core does not know it yet.
    void makeChat(bool open = true)
    {
        h.onUI([&](uitest::TestClient&) {
            const UserChatID id{ZWT::ChatID(0x1000000000000AB1ull, 0x77), own};
            RefObj::Ptr<AChatInfo> info(new AChatInfo(id, 2));
            // The member records are filled in before initMembers is called, so that
            // findMember(kPeer) and notifications from kPeer find a member. kStranger is left out
            // on purpose, as the sender nobody knows.
            info->uiRecord().members[own] = {};
            info->uiRecord().members[kPeer] = {};
            // Replaces the fixture's reference to an earlier chat, so a test can call this once
            // per table case and start with a fresh clock, sent list and member state. A test that
            // still needs the earlier chat must hold its own pointer.
            chat.attach(new NotifyChat(info.get(), persona, trace));
            chat->initMembers();
            chat->coreKnows = open;
            if (open)
                chat->attachChat();
            // Drops whatever the set-up itself recorded, so expected traces begin with the test's
            // first action.
            trace.clear();
        });
    }

    // The chat's call kCall, placed at the service, with the own state
    // set to state and then to next (UI thread).
    void placeCallAndSetStates(uint32_t state, uint32_t next)
    {
        // Both states are set without letting the UI queue run in between. The sync action starts
        // on the first one, and the second arrives while its posted resync is still waiting.
        auto placed = invite(kCall);
        placed->text2 = R"({"conf_sbc":"sbc"})";
        chat->processConfInvite(*placed);
        chat->setCallState(state);
        chat->setCallState(next);
    }

    // Puts a message from kPeer into the chat, optionally with user data already on it. The trace
    // is cleared at the end, so call this before the steps whose hooks are to be checked.
    void addMessage(uint64_t messageId, const std::string& userData = {})
    {
        RefObj::Ptr<DVL::ChatMessage> message(new DVL::ChatMessage);
        message->chat = chat->id();
        message->senderUid = kPeer;
        message->valueA = message->valueB = messageId; // a new message, not an edit
        DVL::UI::MessageInfo info;
        info.chatId = chat->id();
        info.kind = DVL::UI::MessageInfo::MESSAGE;
        info.id = messageId;
        info.message = message;
        chat->messages().receiveMessage(info, true, false);
        // A failed ASSERT returns from this helper alone; the calling test goes on. It keeps the
        // setUserData line below from using a null message.
        ASSERT_NE(chat->messages().findMessage(messageId), nullptr);
        if (!userData.empty())
            chat->messages().findMessage(messageId)->setUserData(Utils::SharedString(userData.c_str()));
        trace.clear();
    }

    // Delivers a notification as if it had been received. Sender and own-account flag are separate
    // parameters because the chat goes by the flag: the tables below also pair kPeer with a set
    // flag and expect nothing to reach the member.
    void notify(uint64_t sender, bool ownAccount, const std::string& text)
    {
        RefObj::Ptr<DVL::ChatNotification> record(new DVL::ChatNotification);
        record->chat = chat->id();
        record->senderUid = sender;
        record->ownFlag = ownAccount;
        record->text = Utils::SharedString(text.c_str());
        chat->onNotification(*record);
    }

    // Completes the chat's open request.
    void completeOpen()
    {
        // The progress call is taken on the net thread and its success reported on the UI thread,
        // so this must be called from the test body and not from within onUI. An open must have
        // been requested before, since lastNumber is what identifies the call. With no call under
        // that number the ASSERT ends the helper and the chat stays closed.
        std::unique_ptr<DVL::UI::ProgressCall> call;
        DVL::UI::NetClient* nc = h.client().netClient();
        const uint32_t number = chat->lastNumber;
        h.net().run([&] { call = nc->takeProgressCall(number); });
        ASSERT_TRUE(call);
        ProgressStatus status;
        status.status = ProgressStatus::SUCCESS;
        h.ui().run([&] { call->onStatus(status); });
    }

    // Declared first and so destroyed last: the trace and the chat pointer go while the client and
    // its threads still exist.
    uitest::Harness h;
    // Borrowed from the client, not owned.
    DVL::UI::APersona* persona = nullptr;
    uint64_t own = 0;
    Trace trace;
    RefObj::Ptr<NotifyChat> chat;
};

// ---- texts

TEST(ChatNotifyText, TextsAreExactAndValidJson)
{
    struct Case
    {
        std::string text;
        const char* expected;
    };
    // These rows also fix the state numbers used throughout the tests: 1 is DECLINED, 2 JOINED, 3
    // LEAVE and 4 MISSING, while an unlisted one such as 7 is written as UNKNOWN. The largest
    // 64-bit call id checks that ids are printed unsigned and in full. The uneven spacing after
    // the colons is part of the expected text.
    const std::vector<Case> cases = {
        {NotifyText::typing(5), "{\"type\":\"typing\", \"timeout\":5}"},
        {NotifyText::emoji(kMessage, 128077), "{\"type\":\"msg_emoji\", \"msg_ts\": 7301444403200000005, \"code\":128077}"},
        {NotifyText::callState(18446744073709551615ull, 2),
         "{\"type\":\"call_state\", \"call_id\":18446744073709551615, \"state\":\"JOINED\"}"},
        {NotifyText::callState(9, 1), "{\"type\":\"call_state\", \"call_id\":9, \"state\":\"DECLINED\"}"},
        {NotifyText::callState(9, 3), "{\"type\":\"call_state\", \"call_id\":9, \"state\":\"LEAVE\"}"},
        {NotifyText::callState(9, 4), "{\"type\":\"call_state\", \"call_id\":9, \"state\":\"MISSING\"}"},
        {NotifyText::callState(9, 7), "{\"type\":\"call_state\", \"call_id\":9, \"state\":\"UNKNOWN\"}"},
        {NotifyText::uploadPending("5e0c6a1e-93f4-4b7e-9a51-2f4be8f0c001", 4096, 1024),
         "{\"type\":\"upload\", \"uuid\": \"5e0c6a1e-93f4-4b7e-9a51-2f4be8f0c001\", \"status\": \"pending\", "
         "\"size\": 4096, \"completed\": 1024, \"timeout\":10}"},
        {NotifyText::uploadCompleted("u-1"), "{\"type\":\"upload\", \"uuid\": \"u-1\", \"status\": \"completed\"}"},
        {NotifyText::uploadFailed("u-1"), "{\"type\":\"upload\", \"uuid\": \"u-1\", \"status\": \"failed\"}"},
        {NotifyText::transferCall(kCall, "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"),
         "{\"type\":\"transfer_call\", \"call\": 77, \"target\": \"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\"}"},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(test.text, test.expected);
        JSON::Object json;
        // The comparison above proves the bytes, this one that they parse. Both are needed, as a
        // mistake made alike in text and expectation would pass the first.
        EXPECT_NO_THROW(json.parse(test.text)) << test.text;
        EXPECT_FALSE(json.getString("type", "").empty()) << test.text;
    }
}

TEST(ChatNotifyText, OutsideIdsAreEscaped)
{
    // A quote, a backslash, a line break, and an id that, pasted in raw, would end its string and
    // the object and go on with a type of its own. Each has to come back from the parser
    // unchanged.
    const std::vector<std::string> ids = {"a\"b", "c\\d", "\"}, \"type\":\"typing", "x\ny"};
    for (const std::string& id : ids) {
        for (const std::string& text : {NotifyText::uploadPending(id, 1, 0), NotifyText::uploadCompleted(id),
                                        NotifyText::uploadFailed(id), NotifyText::transferCall(1, id)}) {
            JSON::Object json;
            ASSERT_NO_THROW(json.parse(text)) << text;
            // The two kinds of text carry the id under different keys, so the parsed type picks
            // the key. The last check then makes sure that the type is still the one the text was
            // built with.
            const bool upload = json.getString("type", "") == "upload";
            EXPECT_EQ(json.getString(upload ? "uuid" : "target", ""), id) << text;
            EXPECT_EQ(json.getString("type", ""), upload ? "upload" : "transfer_call") << text;
        }
    }
}

// ---- own typing

TEST_F(ChatNotifyTest, TypingIsAnnouncedOncePerPeriodAndExtendedInItsLastSecond)
{
    makeChat();
    h.onUI([&](uitest::TestClient&) {
        // Announces 5 seconds at 1000, so both the deadline and the announced time are 1005. The
        // repeat moves neither, which is why nothing is sent and no timer is needed.
        chat->setTyping(5);
        chat->setTyping(5); // the same second: covered by the announcement
        EXPECT_EQ(chat->sent, (std::vector<std::string>{NotifyText::typing(5)}));
        EXPECT_FALSE(chat->isTimerActive());

        chat->clock += 2;
        chat->setTyping(5); // deadline 1007, announced 1005: owed later
        EXPECT_EQ(chat->sent.size(), 1u);
        EXPECT_TRUE(chat->isTimerActive());

        chat->clock += 1; // 1003: more than a second of the announcement left
        // A tick returns true while something is still owed and the timer has to go on. The
        // announcement runs until 1005, so at 1003 two seconds are left and it is not yet renewed.
        EXPECT_TRUE(chat->onTimerTick());
        EXPECT_EQ(chat->sent.size(), 1u);

        chat->clock += 1; // 1004: its last second
        EXPECT_FALSE(chat->onTimerTick());
        // The renewal carries what remains and not the original timeout: deadline 1007 minus the
        // current 1004 gives 3. With that announced nothing is owed, so the tick returned false.
        EXPECT_EQ(chat->sent, (std::vector<std::string>{NotifyText::typing(5), NotifyText::typing(3)}));

        chat->clock += 10;
        chat->setTyping(0); // stops without a notification
        EXPECT_EQ(chat->sent.size(), 2u);
        // Stopping moves the deadline to the current second, here 1014. The other side gets no
        // message and lets its own deadline run out.
        EXPECT_EQ(chat->typingDeadline(), chat->clock);
        // A deadline that passed owes nothing: the timer stops.
        EXPECT_FALSE(chat->onTimerTick());
    });
}

TEST_F(ChatNotifyTest, TypingOfAClosedChatOpensItAndIsSentOnOpen)
{
    makeChat(false);
    h.onUI([&](uitest::TestClient&) {
        // The deadline is set to 1008 at once although nothing can be sent yet; the request only
        // triggers one load.
        chat->setTyping(8);
        EXPECT_TRUE(chat->sent.empty());
        EXPECT_EQ(chat->loads, 1u);
        chat->clock += 3;
        chat->coreKnows = true;
    });
    completeOpen();
    h.onUI([&](uitest::TestClient&) {
        EXPECT_TRUE(chat->isOpen());
        // The chat opens at 1003, so 1008 minus 1003 leaves 5 seconds to announce and not the 8
        // first asked for.
        EXPECT_EQ(chat->sent, (std::vector<std::string>{NotifyText::typing(5)}));
    });
}

TEST_F(ChatNotifyTest, NotificationsGoOutAtOnceQueuedOrDropped)
{
    makeChat(false);
    h.onUI([&](uitest::TestClient&) {
        chat->sendNotification("{\"type\":\"x\"}"); // ready, not open: queued and opens
        EXPECT_EQ(uitest::queuedActions(*chat), (std::vector<std::string>{"SendNotificationAction({\"type\":\"x\"})"}));
        addMessage(kMessage);
        // The own emoji is put on the message right away, before the notification has left the
        // queue. It is queued behind the first one and marked silent.
        chat->setMessageEmoji(chat->messages().findMessage(kMessage), 7);
        EXPECT_EQ(uitest::queuedActions(*chat).back(), "SendNotificationAction(" + NotifyText::emoji(kMessage, 7) + " silent)");
        const auto& emojis = chat->messages().findMessage(kMessage)->emojis();
        ASSERT_EQ(emojis.size(), 1u);
        EXPECT_EQ(emojis[0].uid, own);
        EXPECT_EQ(emojis[0].code, 7u);
        chat->coreKnows = true;
    });
    completeOpen(); // the queued sends run and finish
    h.onUI([&](uitest::TestClient&) {
        EXPECT_TRUE(uitest::queuedActions(*chat).empty());
        chat->sendNotification("{\"type\":\"y\"}");
        // Only the direct send is listed. The two queued ones were sent by their actions, which do
        // not pass through coreSendNotification.
        EXPECT_EQ(chat->sent, (std::vector<std::string>{"{\"type\":\"y\"}"}));
        // Chat and persona are both told of the disconnect. With the persona no longer ready a
        // notification is dropped: it is neither queued for later nor sent.
        chat->onClientDisconnected();
        persona->onDisconnected();
        chat->sendNotification("{\"type\":\"z\"}");
        EXPECT_TRUE(uitest::queuedActions(*chat).empty());
        EXPECT_EQ(chat->sent.size(), 1u);
    });
}

// ---- received notifications

TEST_F(ChatNotifyTest, ReceivedNotificationsReachMembersAndHooks)
{
    struct Case
    {
        const char* name;
        uint64_t sender;
        bool ownAccount;
        std::vector<std::string> texts;
        Trace expected;
    };
    const std::string peer = std::to_string(kPeer);
    const std::string ownId = "own";
    const std::string pending = NotifyText::uploadPending("u1", 100, 10);
    // Each row gives the texts delivered in order and the complete trace they may leave, so an
    // empty trace means that they were ignored. Repeats count as no change: a second typing
    // extends the deadline without a hook, and the same emoji twice changes the message once. A
    // call state without a call id is applied to the current call, one with id 78 is ignored, and
    // an unknown state name arrives as 0.
    const std::vector<Case> cases = {
        {"typing", kPeer, false, {"{\"type\":\"typing\", \"timeout\":5}"}, {"typing " + peer + " 1005"}},
        {"typing again: no new hook", kPeer, false, {NotifyText::typing(5), NotifyText::typing(9)},
         {"typing " + peer + " 1005"}},
        {"typing of the own account", kPeer, true, {NotifyText::typing(5)}, {}},
        {"typing of a stranger", kStranger, false, {NotifyText::typing(5)}, {}},
        {"upload pending, then completed", kPeer, false, {pending, NotifyText::uploadCompleted("u1")},
         {"upload " + peer + " u1 1", "upload " + peer + " u1 2"}},
        {"upload of another uuid finished", kPeer, false, {NotifyText::uploadFailed("u2")}, {}},
        {"upload with an unknown status", kPeer, false, {"{\"type\":\"upload\", \"uuid\":\"u1\", \"status\":\"x\"}"},
         {}},
        {"upload of the own account", kPeer, true, {pending}, {}},
        {"call state without call id", kPeer, false, {"{\"type\":\"call_state\", \"state\":\"JOINED\"}"},
         {"call state " + peer + " 2"}},
        {"call state of another call", kPeer, false, {NotifyText::callState(kCall + 1, 2)}, {}},
        {"call state with an unknown name", kPeer, false, {NotifyText::callState(kCall, 9)}, {"call state " + peer + " 0"}},
        {"emoji, then the same again", kPeer, false, {NotifyText::emoji(kMessage, 3), NotifyText::emoji(kMessage, 3)},
         {"changed " + std::to_string(kMessage)}},
        {"emoji on an unknown message", kPeer, false, {NotifyText::emoji(kMessage + 1, 3)}, {}},
        {"broken JSON", kPeer, false, {"{\"type\":\"typing\", ", "[1,2]", "\"typing\"", ""}, {}},
        {"unknown type", kPeer, false, {"{\"type\":\"wave\"}", "{}"}, {}},
    };
    for (const Case& test : cases) {
        // A new chat for each row, as typing deadlines, uploads and emojis left by the row before
        // would change what counts as news.
        makeChat();
        h.onUI([&](uitest::TestClient&) {
            addMessage(kMessage);
            chat->assignCall(chat->createCallInfo(invite(kCall).get()));
            // createCallInfo returns a call with a reference for its caller. The chat has taken
            // its own in assignCall, so this one is given back; without it the call would leak.
            chat->call()->release(); // the factory's reference
            trace.clear();
            for (const std::string& text : test.texts)
                notify(test.sender, test.ownAccount, text);
            EXPECT_EQ(trace, test.expected) << test.name;
        });
    }
}

TEST_F(ChatNotifyTest, OwnCallStateFromAnotherDeviceReachesTheCall)
{
    makeChat();
    h.onUI([&](uitest::TestClient&) {
        // With no call in the chat the notification has no effect at all, not even on the member
        // hook, although its sender and state are valid.
        notify(own, true, NotifyText::callState(kCall, 2)); // no call: nothing
        EXPECT_TRUE(trace.empty());
        chat->processConfInvite(*invite(kCall));
        trace.clear();
        notify(own, true, NotifyText::callState(kCall, 3));
        // The call takes it as its user data state and reports the change.
        EXPECT_EQ(trace, (Trace{"call state " + std::to_string(own) + " 3", "updated 77", "plugin updated 77"}));
        EXPECT_EQ(chat->call()->mudValue(), 3u);
    });
}

TEST_F(ChatNotifyTest, TimerTickExpiresMemberTypingAndUploads)
{
    makeChat();
    h.onUI([&](uitest::TestClient&) {
        AMember* peer = chat->findMember(kPeer);
        ASSERT_NE(peer, nullptr);
        // Without a timeout the typing is good until 1000 itself, so it has run out by the tick at
        // 1001. The upload carries a timeout of 10 and lasts until 1010.
        notify(kPeer, false, "{\"type\":\"typing\"}"); // until the current second
        notify(kPeer, false, NotifyText::uploadPending("u1", 100, 10)); // 10 s
        EXPECT_TRUE(chat->isTimerActive());
        trace.clear();

        chat->clock += 1;
        EXPECT_TRUE(chat->onTimerTick()); // the upload is still on
        EXPECT_EQ(trace, (Trace{"typing " + std::to_string(kPeer) + " 0"}));
        EXPECT_EQ(peer->uploads().size(), 1u);

        // Now 1010, the upload's deadline: reaching it is enough to expire. The upload is reported
        // as timed out and removed, and with no typing or upload left the tick returns false.
        chat->clock += 9;
        EXPECT_FALSE(chat->onTimerTick());
        EXPECT_EQ(trace.back(), "upload " + std::to_string(kPeer) + " u1 " + std::to_string(UploadInfo::TimedOut));
        EXPECT_TRUE(peer->uploads().empty());
    });
}

// ---- the call hand-over

TEST_F(ChatNotifyTest, TransferCallIsTakenOnlyFromTheOwnAccount)
{
    struct Case
    {
        const char* name;
        bool ownAccount;
        uint64_t callId;
        bool toThisDevice;
        bool leaves;
    };
    // The device leaves only when three things hold together: the notification is from the own
    // account, it names the current call, and its target is another device. Each of the other rows
    // breaks at least one of them.
    const std::vector<Case> cases = {
        {"another member names the call", false, kCall, false, false},
        {"another member names this device", false, kCall, true, false},
        {"own account, other device", true, kCall, false, true},
        {"own account, this device", true, kCall, true, false},
        {"own account, another call", true, kCall + 1, false, false},
    };
    for (const Case& test : cases) {
        makeChat();
        h.onUI([&](uitest::TestClient& client) {
            chat->processConfInvite(*invite(kCall));
            chat->setUserState("in call");
            trace.clear();
            const std::string target = test.toThisDevice ? client.netClient()->instanceId() : "other-device";
            notify(test.ownAccount ? own : kPeer, test.ownAccount, NotifyText::transferCall(test.callId, target));
            // Leaving by hand-over does not remove the call from the chat; it merely changes its
            // state, since the call goes on elsewhere.
            ASSERT_NE(chat->call(), nullptr) << test.name;
            if (test.leaves) {
                // Leaving announces LEAVE to the others, sets the own state to 3, clears the user
                // state text and reports one update.
                EXPECT_EQ(chat->sent, (std::vector<std::string>{NotifyText::callState(kCall, 3)})) << test.name;
                EXPECT_EQ(chat->call()->userCallState(), 3u) << test.name;
                EXPECT_EQ(chat->userState(), "") << test.name;
                EXPECT_EQ(trace, (Trace{"updated 77", "plugin updated 77"})) << test.name;
            } else {
                EXPECT_TRUE(chat->sent.empty()) << test.name;
                EXPECT_EQ(chat->call()->userCallState(), 0u) << test.name;
                EXPECT_EQ(chat->userState(), "in call") << test.name;
                EXPECT_TRUE(trace.empty()) << test.name;
            }
        });
    }
}

// ---- chat calls

TEST_F(ChatNotifyTest, StartCallMakesOneStartActionAtATime)
{
    makeChat();
    h.onUI([&](uitest::TestClient&) {
        ACallInfo* call = chat->startCall(nullptr);
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->invite().text3.size(), 36u); // a fresh UUID
        EXPECT_EQ(call->invite().chat.chat, chat->id().chat);
        // While the first start action is pending, a second start returns null and queues nothing,
        // so callers have to be ready for a null call.
        EXPECT_EQ(chat->startCall(nullptr), nullptr);
        EXPECT_EQ(uitest::queuedActions(*chat), (std::vector<std::string>{"StartCallAction()"}));
        EXPECT_EQ(chat->startCallAction()->call(), call);

        // Plays the end of a successful start by hand: the chat takes the call first, and the
        // action is removed afterwards.
        chat->assignCall(call); // the start succeeded
        chat->removeAction(chat->startCallAction());
        EXPECT_EQ(chat->call(), call);
        EXPECT_EQ(chat->startCallAction(), nullptr);
        // The pending action is what blocks a start, not the existing call: with the action gone a
        // new start is accepted although the chat still has its call.
        EXPECT_NE(chat->startCall(nullptr), nullptr);
    });
}

TEST_F(ChatNotifyTest, ConferenceInvitesStartUpdateReplaceAndFinishTheCall)
{
    makeChat();
    h.onUI([&](uitest::TestClient&) {
        chat->processConfInvite(*invite(kCall, true)); // cancel of no call
        chat->processConfInvite(*invite(kCall));
        chat->processConfInvite(*invite(kCall));
        // Call 88 takes the place of 77 without a "finished 77" in the trace. A plug-in therefore
        // can't count on one finish for each start.
        chat->processConfInvite(*invite(88)); // another call replaces it
        // The cancel is matched by call id. The current call is 88 by now, so the late cancel of
        // 77 must not end it.
        chat->processConfInvite(*invite(kCall, true)); // a cancel of the old one
        ASSERT_NE(chat->call(), nullptr);
        EXPECT_EQ(chat->call()->invite().callId, 88u);
        chat->processConfInvite(*invite(88, true));
        EXPECT_EQ(chat->call(), nullptr);
        EXPECT_EQ(trace, (Trace{"started 77", "plugin started 77", "updated 77", "plugin updated 77", "started 88",
                                "plugin started 88", "finished 88", "plugin finished 88"}));
    });
}

TEST_F(ChatNotifyTest, InviteNamingTheCallMessageReadsItsUserData)
{
    makeChat();
    h.onUI([&](uitest::TestClient&) {
        addMessage(kMessage, "{\"type\":\"call_state\", \"state\":\"JOINED\"}");
        auto named = invite(kCall);
        // value48 names the message that belongs to the call. It was added above with its user
        // data, so the state can be read while the invite is being processed.
        named->value48 = kMessage;
        chat->processConfInvite(*named);
        ASSERT_NE(chat->call(), nullptr);
        EXPECT_EQ(chat->call()->invite().value48, kMessage);
        // The message's user data says JOINED: the call is updated with it
        // before it is reported started.
        EXPECT_EQ(chat->call()->mudValue(), 2u);
        EXPECT_EQ(trace, (Trace{"updated 77", "plugin updated 77", "started 77", "plugin started 77"}));
        // A message that is not loaded only lowers what is known.
        auto missing = invite(88);
        // No message has this id. The invite must still be accepted and its call replace 77.
        missing->value48 = kMessage + 1;
        chat->processConfInvite(*missing);
        EXPECT_EQ(chat->call()->invite().callId, 88u);
    });
}

TEST_F(ChatNotifyTest, CallStateIsAnnouncedAndSyncedWhileConnected)
{
    makeChat();
    h.onUI([&](uitest::TestClient&) {
        chat->setCallState(2); // no call: nothing
        EXPECT_TRUE(chat->sent.empty());
        chat->processConfInvite(*invite(kCall));
        chat->setCallState(2);
        // Both states are announced at once, but there is a single sync action: it is given the
        // latest state and no second one is queued behind it.
        chat->setCallState(3); // the pending sync takes the new state
        EXPECT_EQ(chat->sent, (std::vector<std::string>{NotifyText::callState(kCall, 2), NotifyText::callState(kCall, 3)}));
        ASSERT_NE(chat->syncCallAction(), nullptr);
        EXPECT_EQ(uitest::queuedActions(*chat), (std::vector<std::string>{"SyncCallAction(state=3)"}));
        EXPECT_EQ(chat->call()->userCallState(), 3u);

        // Handing over turns the state back to JOINED, even after LEAVE, and announces it. The
        // transfer notification itself goes through the action queue, so the last direct send is
        // the call state.
        chat->transferCall();
        EXPECT_EQ(chat->sent.back(), NotifyText::callState(kCall, 2));
        EXPECT_EQ(chat->call()->userCallState(), 2u);
    });
    // The hand-over was sent on the open chat and leaves the queue once its
    // deferred completion has run.
    h.drainUI();
    h.onUI([&](uitest::TestClient&) {
        // The sync action is still waiting because this call has no conf_sbc. The same run of
        // states on a call that has one ends with an empty queue, as the burst test below shows.
        EXPECT_EQ(uitest::queuedActions(*chat), (std::vector<std::string>{"SyncCallAction(state=2)"}));
    });
}

TEST_F(ChatNotifyTest, WithoutConnectionOnlyJoinedKeepsTheCall)
{
    makeChat();
    h.onUI([&](uitest::TestClient&) {
        chat->processConfInvite(*invite(kCall));
        // Only the persona is told, not the chat, so the call is still there and the state changes
        // below are what decides over it. JOINED is kept to be taken up again later, while LEAVE
        // without a connection finishes the call on the spot.
        persona->onDisconnected();
        trace.clear();
        chat->setCallState(2);
        ASSERT_NE(chat->call(), nullptr);
        EXPECT_EQ(chat->call()->userCallState(), 2u);
        chat->setCallState(3);
        EXPECT_EQ(chat->call(), nullptr);
        EXPECT_EQ(trace, (Trace{"finished 77", "plugin finished 77"}));

        chat->processConfInvite(*invite(88));
        trace.clear();
        chat->stopCall(1); // completed locally
        EXPECT_EQ(chat->call(), nullptr);
        // No "stop 88" appears: without a connection the core is not asked, and the call is
        // finished in the chat alone.
        EXPECT_EQ(trace, (Trace{"finished 88", "plugin finished 88"}));
    });
}

TEST_F(ChatNotifyTest, DisconnectKeepsAJoinedCallAndFinishesAnyOther)
{
    for (const uint32_t state : {2u, 3u}) {
        makeChat();
        h.onUI([&](uitest::TestClient&) {
            chat->processConfInvite(*invite(kCall));
            // Sets the bare value without announcing or syncing it, so the disconnect is the first
            // thing that reacts to the state.
            chat->call()->setUserCallStateValue(state);
            chat->call()->setReconnect(true);
            trace.clear();
            chat->onClientDisconnected();
            if (state == 2) {
                ASSERT_NE(chat->call(), nullptr);
                // The joined call survives, but its reconnect flag does not. No hook is called, as
                // for the user nothing has changed yet.
                EXPECT_FALSE(chat->call()->reconnect());
                EXPECT_TRUE(trace.empty());
            } else {
                EXPECT_EQ(chat->call(), nullptr);
                EXPECT_EQ(trace, (Trace{"finished 77", "plugin finished 77"}));
            }
        });
    }
}

TEST_F(ChatNotifyTest, JoinedCallIsAnnouncedAgainWhenTheOwnerIsReady)
{
    makeChat();
    h.onUI([&](uitest::TestClient&) {
        chat->processConfInvite(*invite(kCall));
        chat->setCallState(2);
        chat->onClientDisconnected();
        persona->onDisconnected();
        ASSERT_NE(chat->call(), nullptr);
        EXPECT_TRUE(uitest::queuedActions(*chat).empty()); // the sync went with the connection
        // Forgets the announcement made before the disconnect, so the one found below can come
        // only from the owner getting ready again.
        chat->sent.clear();
        persona->setChannel(0);
        persona->setReady();
        chat->onOwnerReady();
        // The chat opens without completeOpen, since the core already knows it. The call kept as
        // joined is then announced again and gets a new sync action in place of the lost one.
        EXPECT_TRUE(chat->isOpen());
        EXPECT_EQ(chat->sent, (std::vector<std::string>{NotifyText::callState(kCall, 2)}));
        EXPECT_EQ(uitest::queuedActions(*chat), (std::vector<std::string>{"SyncCallAction(state=2)"}));
    });
}

TEST_F(ChatNotifyTest, UpgradeMovesTheCallItsActionsAndTheUserState)
{
    makeChat();
    // Keeps the first chat alive, as the second makeChat replaces the fixture's pointer. The
    // second chat is a closed one, so the moved action stays in its queue where it can be
    // inspected.
    RefObj::Ptr<NotifyChat> from = chat;
    makeChat(false);
    h.onUI([&](uitest::TestClient&) {
        from->processConfInvite(*invite(kCall));
        from->setCallState(2);
        from->setUserState("in call");
        ACallInfo* call = from->call();
        from->moveCallTo(chat.get());
        EXPECT_EQ(from->call(), nullptr);
        EXPECT_EQ(from->syncCallAction(), nullptr);
        EXPECT_TRUE(uitest::queuedActions(*from).empty());
        EXPECT_EQ(from->userState(), "");
        // The same call object has moved; it is not a copy. The hooks and callers that hold a
        // pointer to it can keep it.
        EXPECT_EQ(chat->call(), call);
        EXPECT_EQ(uitest::queuedActions(*chat), (std::vector<std::string>{"SyncCallAction(state=2)"}));
        EXPECT_EQ(static_cast<ChatAction*>(chat->syncCallAction()), chat->firstAction());
        // The action's back pointer has to follow the move. Left on the old chat it would dangle
        // once that chat is released.
        EXPECT_EQ(chat->firstAction()->chat(), chat.get());
        EXPECT_EQ(chat->userState(), "in call");
        // Released here so that the old chat is destroyed on the UI thread; at the end of the test
        // body it would go on the test's own thread.
        from.reset();
    });
}

TEST_F(ChatNotifyTest, StopCallOfAClosedChatOpensItFirst)
{
    makeChat(false);
    h.onUI([&](uitest::TestClient&) {
        chat->stopCall(1); // no call
        // Without a call there is nothing to stop, so the chat isn't opened for it either.
        EXPECT_EQ(chat->loads, 0u);
        chat->processConfInvite(*invite(kCall));
        trace.clear();
        chat->stopCall(1);
        // On a closed chat the stop has to wait for the open: the call is not finished locally as
        // it is without a connection, and the core has not been asked yet.
        EXPECT_TRUE(trace.empty());
        EXPECT_EQ(chat->loads, 1u);
        chat->coreKnows = true;
    });
    completeOpen();
    h.onUI([&](uitest::TestClient&) {
        chat->stopCall(2);
        // The trace was last cleared before the first stop, so this expects exactly one stop
        // through coreStopCall in the whole test.
        EXPECT_EQ(trace, (Trace{"stop 77 UNANSWERED"}));
    });
}


// ---- the call info

TEST(ChatCallParams, PlainKeysWinAndTheConfKeysStandIn)
{
    struct Case
    {
        const char* json;
        const char* accessCode;
        const char* pin;
    };
    // First the conf_ keys alone, which then fill both fields; next both kinds, where the plain
    // ones win; last a key with no counterpart, which leaves the pin empty.
    const std::vector<Case> cases = {
        {R"({"conf_ac":"1","conf_pin":"2"})", "1", "2"},
        {R"({"access_code":"A","conf_ac":"1","pin":"P","conf_pin":"2"})", "A", "P"},
        {R"({"access_code":"A"})", "A", ""},
    };
    for (const Case& c : cases) {
        DVL::UI::NBQCallParams params;
        params.parse(c.json);
        EXPECT_EQ(params.accessCode, c.accessCode) << c.json;
        EXPECT_EQ(params.pin, c.pin) << c.json;
    }
    DVL::UI::NBQCallParams all;
    all.parse(R"({"ciid":"c","nbq_id":"n","online_id":"o","token":"t","conf_did":"d","conf_sbc":"s"})");
    // Each value is a different letter, so joining the fields in a fixed order reveals a swapped,
    // missing or doubled one in a single comparison.
    EXPECT_EQ(all.ciid + all.nbqId + all.onlineId + all.token + all.confDid + all.confSbc, "cnotds");
}

TEST(ChatCallParams, MalformedJSONChangesNothingAndIsNotLogged)
{
    support::LogCapture log(Log::PNC);
    DVL::UI::NBQCallParams params;
    params.parse(R"({"token":"t1"})");
    // The text breaks off after the first pair. The token already taken from the valid text has to
    // stay t1, and the failure is logged once without quoting the input, since that may hold a
    // token.
    params.parse(R"({"token":"secret-token", )");
    EXPECT_EQ(params.token, "t1");
    ASSERT_EQ(log.matching("fail parse call params").size(), 1u);
    EXPECT_TRUE(log.matching("secret-token").empty());
}

TEST(ChatCallInfo, ReadsItsInviteAndTakesOnlyNewerInvitesOfItsCall)
{
    // Call id 0 means that the call has no id yet. Until it gets one, its name in text3 is what
    // tells its invites from those of other calls, and the name also serves as the ciid.
    DVL::ConfInvite named;
    named.callId = 0;
    named.text3 = "call-1";
    RefObj::Ptr<DVL::UI::NBQCallInfo> byName(new DVL::UI::NBQCallInfo(named));
    EXPECT_FALSE(byName->isPlaced());
    EXPECT_EQ(byName->params().ciid, "call-1");
    EXPECT_FALSE(byName->isStarted());

    DVL::ConfInvite other = named;
    other.text3 = "call-2";
    EXPECT_FALSE(byName->parse(other));
    DVL::ConfInvite placed = named;
    placed.callId = kCall;
    placed.value44 = 1; // started
    placed.text2 = R"({"conf_sbc":"sbc"})";
    // Accepted because the name still matches, and with it the call takes over the id 77, the
    // started state and the parameters in text2.
    EXPECT_TRUE(byName->parse(placed));
    EXPECT_TRUE(byName->isPlaced());
    EXPECT_TRUE(byName->isStarted());
    EXPECT_EQ(byName->invite().callId, kCall);
    EXPECT_EQ(byName->params().confSbc, "sbc");

    // Placed, it goes by the call id.
    DVL::ConfInvite sameName = placed;
    sameName.callId = kCall + 1;
    // From here on the name counts for nothing: the same name with id 78 is refused, a new name
    // with id 77 accepted.
    EXPECT_FALSE(byName->parse(sameName));
    DVL::ConfInvite renamed = placed;
    renamed.text3 = "renamed";
    EXPECT_TRUE(byName->parse(renamed));
}

TEST_F(ChatNotifyTest, CallStateUserDataIsTakenUntilJoined)
{
    makeChat();
    h.onUI([&](uitest::TestClient&) {
        chat->processConfInvite(*invite(kCall));
        ACallInfo* call = chat->call();
        trace.clear();
        // Three texts that must leave the state at 0 without a report: another type, a state name
        // that isn't known, and something that doesn't parse.
        call->onMUDText(*chat, R"({"type":"other","state":"JOINED"})");
        call->onMUDText(*chat, R"({"type":"call_state","state":"DANCING"})");
        call->onMUDText(*chat, "not json");
        EXPECT_EQ(call->mudValue(), 0u);
        EXPECT_TRUE(trace.empty());
        call->onMUDText(*chat, R"({"type":"call_state","state":"LEAVE"})");
        call->onMUDText(*chat, R"({"type":"call_state","state":"LEAVE"})"); // the same again: no change
        EXPECT_EQ(call->mudValue(), 3u);
        EXPECT_EQ(trace, (Trace{"updated 77", "plugin updated 77"}));
        call->onMUDText(*chat, R"({"type":"call_state", "state":"JOINED"})");
        EXPECT_EQ(call->mudValue(), 2u);
        // One more pair of chat hook and plug-in entries makes four. The LEAVE that follows is
        // ignored, as JOINED is final for this message, and adds none.
        EXPECT_EQ(trace.size(), 4u);
        call->onMUDText(*chat, R"({"type":"call_state","state":"LEAVE"})");
        EXPECT_EQ(call->mudValue(), 2u);
        EXPECT_EQ(trace.size(), 4u);

        // A newer invite naming another call message forgets it.
        auto moved = invite(kCall);
        moved->value48 = kMessage;
        chat->processConfInvite(*moved);
        // Even JOINED is dropped here: the state belongs to the message it was read from, and the
        // call now has another one.
        EXPECT_EQ(call->mudValue(), 0u);
    });
}

TEST_F(ChatNotifyTest, OwnCallStateIsPublishedAsTheCallMessagesUserData)
{
    makeChat();
    h.onUI([&](uitest::TestClient&) {
        chat->processConfInvite(*invite(kCall)); // no call message yet
        ACallInfo* call = chat->call();
        call->setUserCallStateValue(2);
        // Without a call message there is nowhere to publish the state, so neither the value nor
        // the queue changes. The state itself stays at 2 and is published by the second call
        // below, once an invite has named the message.
        call->setUserCallState(*chat);
        EXPECT_EQ(call->mudValue(), 0u);
        EXPECT_TRUE(uitest::queuedActions(*chat).empty());

        auto named = invite(kCall);
        named->value48 = kMessage;
        chat->processConfInvite(*named);
        call->setUserCallState(*chat);
        // The published value is taken over at once, without waiting for the queued action to be
        // carried out.
        EXPECT_EQ(call->mudValue(), 2u);
        const auto* mud = dynamic_cast<DVL::UI::MUDAction*>(chat->findAction(DVL::UI::MUDAction::NAME));
        ASSERT_NE(mud, nullptr);
        EXPECT_EQ(mud->messageTime(), kMessage);
        // The string is built with its explicit length, so a wrong length or stray bytes after the
        // text would fail the comparison.
        EXPECT_EQ(std::string(mud->text().c_str(), static_cast<size_t>(mud->text().length())),
                  R"({"type":"call_state", "state":"JOINED"})");
        // Joined, it is published no more.
        call->setUserCallStateValue(3);
        const size_t before = uitest::queuedActions(*chat).size();
        call->setUserCallState(*chat);
        // The count is compared and not the contents, because the first publishing action may
        // still be in the queue.
        EXPECT_EQ(uitest::queuedActions(*chat).size(), before);
    });
}

TEST_F(ChatNotifyTest, StateBurstBeforeResyncCostsOneRunOfTheSyncAction)
{
    makeChat();
    support::LogCapture log(Log::EVT);
    h.onUI([&](uitest::TestClient&) {
        // At this point the action has subscribed for state 2 and posted its resync. The change to
        // 3 and back to 2 happens before that resync can run, as this block occupies the UI
        // thread.
        placeCallAndSetStates(2, 3); // the first runs at once on the open chat: subscribes
        chat->setCallState(2);       // in step again before the resync
        ASSERT_NE(chat->syncCallAction(), nullptr);
        // One run: it subscribed once and never left.
        EXPECT_EQ(log.matching("join to call 77").size(), 1u);
        EXPECT_TRUE(log.matching("leave call").empty());
        EXPECT_TRUE(chat->syncCallAction()->isRunning());
        // Wanted and synced state are equal again, yet the action still counts as running until
        // its resync has looked at them.
        EXPECT_EQ(chat->syncCallAction()->syncedState(), 2u);
    });
    h.drainUI();
    h.onUI([&](uitest::TestClient&) {
        EXPECT_EQ(chat->syncCallAction(), nullptr); // in step: done
        EXPECT_TRUE(uitest::queuedActions(*chat).empty());
    });
    EXPECT_EQ(log.matching("join to call 77").size(), 1u);
    EXPECT_TRUE(log.matching("leave call").empty());
}

TEST_F(ChatNotifyTest, StateChangeAfterTheResyncWasPostedRunsAgain)
{
    makeChat();
    support::LogCapture log(Log::EVT);
    h.onUI([&](uitest::TestClient&) {
        // The action subscribes for 2, and 3 is set while the resync waits. When the resync finds
        // 3 wanted but 2 synced, it has to run the action once more.
        placeCallAndSetStates(2, 3); // the second differs from what was synced
    });
    h.drainUI();
    h.onUI([&](uitest::TestClient&) {
        // The resync ran the action again (unsubscribing); its own resync ends it.
        EXPECT_EQ(chat->syncCallAction(), nullptr);
    });
    // One join and one leave: the second run undoes the first and doesn't subscribe again.
    EXPECT_EQ(log.matching("join to call 77").size(), 1u);
    EXPECT_EQ(log.matching("leave call 77").size(), 1u);
}


TEST_F(ChatNotifyTest, StartCallIsSentAgainAfterADisconnect)
{
    makeChat();
    support::LogCapture log(Log::DBG);
    h.onUI([&](uitest::TestClient&) {
        chat->startCall(nullptr);
        ASSERT_NE(chat->startCallAction(), nullptr);
        EXPECT_EQ(log.matching("start call request").size(), 1u);
        EXPECT_TRUE(chat->startCallAction()->isRunning());
        // The start action survives the disconnect, but is no longer marked running. If it were,
        // attaching the chat again would not send the request a second time and the start would
        // wait for an answer that can't come.
        chat->onClientDisconnected(); // its answer is lost with the connection
        ASSERT_NE(chat->startCallAction(), nullptr);
        EXPECT_FALSE(chat->startCallAction()->isRunning());
        chat->attachChat();
        // The count covers the whole test, so 2 means one request before the disconnect and one
        // after the chat was attached again.
        EXPECT_EQ(log.matching("start call request").size(), 2u);
        EXPECT_TRUE(chat->startCallAction()->isRunning());
    });
}

} // namespace
