// What the chat's store and actions make of the service's answers, against
// the service stand-in with two accounts: messages sent in order behind a
// link's previews and approved with their server time, an edit made while
// the send is on its way going out as an edit, refusals reported (of plain,
// scheduled and upload-transaction messages), pages of
// older history loaded back, and the favourite chats saved as versioned
// user data, refused as out of date, loaded again and merged.

#include "ChatsLiveFixture.h"

#include "DVL/UI/Chats/AChatInfo.h"
#include "DVL/UI/Chats/ChatActions.h"
#include "DVL/UI/Chats/FavoritesMgr.h"
#include "DVL/UI/Chats/MessageComposer.h"
#include "DVL/UI/Chats/MessagesHistoryChunk.h"
#include "DVL/UI/Chats/TransactionAction.h"
#include "DVL/UI/Resolver/Resolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace livetest;
using DVL::UI::MessageInfo;

// The texts of the chat messages the client sent, in order, from the
// records read so far on.
std::vector<std::string> sentTexts(ServicePeer& peer, size_t count)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i)
        out.push_back(ServicePeer::text(peer.waitFor(ServicePeer::packet(18)), 15));
    return out;
}

using ChatsSendLive = ChatsLive;

// Two messages in a row, the first with a link: the second waits for the
// first one's previews (the link names a private address: refused at
// once, nothing leaves the machine); both go out and are approved, in order.
TEST_F(ChatsSendLive, TwoMessagesTheFirstWithALinkAreAcknowledgedInOrder)
{
    openBoth(kTeam);
    peer().skipAll();
    alice.with(kTeam, [](LiveChat& c) {
        c.sendText("look at https://10.1.2.3/page");
        c.sendText("and then this");
        return c.messages().lockedQueueSize();
    });
    EXPECT_EQ(sentTexts(peer(), 2), (std::vector<std::string>{"look at https://10.1.2.3/page", "and then this"}));
    ASSERT_TRUE(alice.sees(kTeam, "sent and then this"));
    const Trace sent = alice.with(kTeam, [](LiveChat& c) {
        Trace out;
        for (const std::string& line : c.trace)
            if (line.rfind("sent ", 0) == 0)
                out.push_back(line);
        return out;
    });
    EXPECT_EQ(sent, (Trace{"sent look at https://10.1.2.3/page", "sent and then this"}));
    EXPECT_TRUE(bob.sees(kTeam, "new and then this from 1001"));
    // Approved: server times, newest last, the actions gone.
    alice.with(kTeam, [](LiveChat& c) {
        const AMessage* newest = c.messages().newest();
        EXPECT_FALSE(newest->isPending());
        EXPECT_EQ(textOf(*newest), "and then this");
        EXPECT_LT(newest->next()->id(), newest->id());
        EXPECT_EQ(c.firstAction(), nullptr);
        return 0;
    });
}

// An edit while the send is on its way: the answer approves the message,
// sees the text changed and sends it again as an edit of that message.
TEST_F(ChatsSendLive, EditWhileSendingGoesAsAnEdit)
{
    openBoth(kTeam);
    peer().command(R"({"cmd":"rule","match":{"type":"ChatMessage"},"delay":0.3,"count":1})");
    peer().skipAll();
    alice.with(kTeam, [](LiveChat& c) {
        AMessage* m = c.sendText("draft");
        c.editMessage(m, "final");
        return 0;
    });
    const JSON::Object& first = peer().waitFor(ServicePeer::packet(18));
    EXPECT_EQ(ServicePeer::text(first, 15), "draft");
    EXPECT_EQ(ServicePeer::fixed(first, "value_a"), 0u);
    const JSON::Object& edit = peer().waitFor(ServicePeer::event("edit"));
    EXPECT_EQ(edit.getString("text", ""), "final");
    EXPECT_TRUE(bob.sees(kTeam, "changed final"));
    ASSERT_TRUE(support::waitUntil([&] { return alice.with(kTeam, [](LiveChat& c) { return !c.firstAction(); }); }));
    alice.with(kTeam, [&](LiveChat& c) {
        const AMessage* m = c.messages().newest();
        EXPECT_EQ(textOf(*m), "final");
        EXPECT_EQ(m->id(), edit.getUInt64("id", 0));
        return 0;
    });
    peer().command(R"({"cmd":"clear_rules"})");
}

// Every action of an operation is released once the operation is done:
// the live count of actions returns to where it was.
TEST_F(ChatsSendLive, FinishedOperationsReleaseTheirActions)
{
    openBoth(kTeam);
    const uint32_t before = DVL::UI::ChatAction::liveCount();
    alice.with(kTeam, [](LiveChat& c) {
        c.sendText("one");
        AMessage* second = c.sendText("two, see https://10.1.2.3/2");
        c.setTitle("renamed");
        c.setMuted(true, false);
        c.editMessage(second, "two, edited");
        c.markAsUnread();
        return 0;
    });
    EXPECT_TRUE(bob.sees(kTeam, "title renamed"));
    EXPECT_TRUE(support::waitUntil([&] { return DVL::UI::ChatAction::liveCount() == before; }))
        << DVL::UI::ChatAction::liveCount() << " vs " << before << " "
        << alice.with(kTeam, [](LiveChat& c) { return uitest::queuedActions(c).size(); });
}

// A refusal of the service ends the send and is reported; error 8 marks
// the message as blocked. The message stays, pending, to be sent again.
struct Refusal
{
    uint32_t code;
    const char* mark;
};

TEST_F(ChatsSendLive, RefusedSendsAreReported)
{
    openBoth(kTeam);
    for (const Refusal& r : {Refusal{8, "BLOCKED"}, Refusal{5, ""}}) {
        peer().command(R"({"cmd":"rule","match":{"type":"ChatMessage"},"error":{"code":)" + std::to_string(r.code) +
                       R"(,"text":"no"},"count":1})");
        const std::string text = "refused " + std::to_string(r.code);
        alice.with(kTeam, [&](LiveChat& c) { return c.sendText(text) != nullptr; });
        ASSERT_TRUE(alice.sees(kTeam, "failed " + text)) << r.code;
        alice.with(kTeam, [&](LiveChat& c) {
            const AMessage* m = c.messages().newest();
            EXPECT_TRUE(m->isPending());
            EXPECT_EQ(std::string(m->deliveryCode().c_str(), static_cast<size_t>(m->deliveryCode().length())), r.mark);
            EXPECT_EQ(m->activeAction(), nullptr);
            EXPECT_EQ(c.firstAction(), nullptr);
            return 0;
        });
    }
    peer().command(R"({"cmd":"clear_rules"})");
}

// The size check weighs a message with the session attribute that its chat
// writes into the packet: a text that fits alone but not with the
// attribute is refused at once, nothing sent; without the attribute the
// same text goes out.
TEST_F(ChatsSendLive, SizeCheckCountsTheChatsSessionAttribute)
{
    constexpr size_t kLimit = 8u << 20;
    openBoth(kTeam);
    peer().skipAll();
    const std::string text(kLimit - 1000, 't');
    const std::string refusal = alice.with(kTeam, [&](LiveChat& c) {
        c.setUserState(std::string(2000, 'a'));
        DVL::UI::SendMessageRequest request;
        request.text() = text;
        EXPECT_EQ(c.sendMessage(request), nullptr);
        c.setUserState({});
        EXPECT_NE(c.sendText(text), nullptr);
        return request.error();
    });
    EXPECT_NE(refusal.find("more than the 8388608"), std::string::npos) << refusal;
    const JSON::Object& sent = peer().waitFor(ServicePeer::packet(18));
    EXPECT_GT(sent.getUInt("len", 0), text.size());
    EXPECT_LT(sent.getUInt("len", 0), kLimit);
    EXPECT_EQ(peer().tryWaitFor(ServicePeer::packet(18), 200), nullptr) << "the refused one never went";
}

// A scheduled message the service refuses: the chat hears that the send
// failed (error 8 marks it blocked); it stays in the persona's scheduled
// list, pending.
TEST_F(ChatsSendLive, RefusedScheduledMessageIsReportedToItsChat)
{
    openBoth(kTeam);
    peer().command(R"({"cmd":"rule","match":{"type":"ChatMessage"},"error":{"code":8,"text":"no"},"count":1})");
    AMessage* sent = alice.with(kTeam, [](LiveChat& c) {
        DVL::UI::SendMessageRequest request;
        request.appendText("see you later");
        request.scheduledTime = 900;
        return c.sendMessage(request);
    });
    ASSERT_NE(sent, nullptr);
    ASSERT_TRUE(alice.sees(kTeam, "failed see you later"));
    alice.with(kTeam, [&](LiveChat& c) {
        EXPECT_TRUE(sent->isPending());
        EXPECT_EQ(std::string(sent->deliveryCode().c_str(), static_cast<size_t>(sent->deliveryCode().length())),
                  "BLOCKED");
        EXPECT_EQ(sent->activeAction(), nullptr);
        EXPECT_EQ(c.findScheduledMessage(), std::vector<AMessage*>{sent});
        return 0;
    });
    peer().command(R"({"cmd":"clear_rules"})");
}

// Older history comes back page by page: 30 asked for, then 100 more by
// the main chunk itself; a page that brings nothing ends the loads.
TEST_F(ChatsSendLive, HistoryPagesAreLoadedBack)
{
    std::string messages;
    const uint64_t base = uint64_t{1600000000} << 32;
    for (int i = 0; i < 130; ++i)
        messages += std::string(i ? "," : "") + R"({"from":1002,"text":"old )" + std::to_string(i) +
                    R"(","id":)" + std::to_string(base + i) + R"(,"time":)" + std::to_string(base + i) + "}";
    peer().command(R"({"cmd":"history","chat":")" + kTeam.toHex() + R"(","messages":[)" + messages + "]}");
    alice.open(kTeam);
    peer().skipAll();
    const size_t from = peer().records().size();
    // (The chat may have asked for a page itself already, when the member
    // list told it how far back its history is visible: then this one waits.)
    alice.with(kTeam, [](LiveChat& c) {
        c.messages().loadHistory(30);
        return 0;
    });
    ASSERT_TRUE(support::waitUntil([&] { return alice.with(kTeam, [](LiveChat& c) { return c.messages().size(); }) == 130u; }));
    peer().skipAll();
    // History pages only: the client's periodic flush shares their packet
    // type, and one that came last would read as a page of 0.
    std::vector<uint64_t> pages;
    for (size_t i = from; i < peer().records().size(); ++i)
        if (ServicePeer::historyRequest(1)(*peer().records()[i]))
            pages.push_back(ServicePeer::number(*peer().records()[i], 21));
    // After a page as full as asked, the main chunk went on by itself.
    ASSERT_GE(pages.size(), 2u);
    EXPECT_EQ(pages.back(), 100u);
    alice.with(kTeam, [&](LiveChat& c) {
        EXPECT_EQ(textOf(*c.messages().newest()), "old 129");
        EXPECT_EQ(textOf(*c.messages().oldest()), "old 0");
        EXPECT_TRUE(c.messages().view().mainChunk().back().haveMore());
        c.messages().loadHistory(50);
        return 0;
    });
    ASSERT_TRUE(support::waitUntil([&] {
        return alice.with(kTeam, [](LiveChat& c) { return !c.messages().view().mainChunk().back().haveMore(); });
    }));
    EXPECT_EQ(alice.with(kTeam, [](LiveChat& c) { return c.messages().size(); }), 130u);
}

// ---- a message whose files are uploaded: the upload transaction

const char kPendingMeta[] = R"({"type":"attachment","atype":"file","items":[{"name":"a.txt","status":"pending"}]})";
const char kFailedMeta[] = R"({"type":"attachment","atype":"file","items":[{"name":"a.txt","status":"failed"}]})";
const char kFinalMeta[] = R"({"type":"attachment","atype":"file","items":[{"name":"a.txt","status":"ready","sid":"s1"}]})";

// The transaction of a new message as the chat and its uploader make it
// (UI thread).
DVL::UI::TransactionAction* startTransaction(LiveChat& c, bool notify)
{
    MessageInfo info;
    info.chat = &c;
    info.kind = MessageInfo::MESSAGE;
    info.sender = kAlice;
    c.netClient()->makeUUID(info.uuid);
    AMessage* m = c.messages().addOutgoingMessage(info, false);
    auto* transaction = new DVL::UI::TransactionAction(&c, m, notify);
    transaction->setPendingMessage("a.txt", kPendingMeta, kFailedMeta);
    transaction->addRef(); // the test's
    c.execAction(transaction);
    return transaction;
}

// Without notifications: the message shows at once with its pending meta
// (a transaction of both records); after the commit a final transaction
// names the message by its time.
TEST_F(ChatsSendLive, UploadTransactionShowsAtOnceThenFinalizes)
{
    openBoth(kTeam);
    peer().skipAll();
    RefObj::Ptr<DVL::UI::TransactionAction> transaction(
        alice.with(kTeam, [](LiveChat& c) { return startTransaction(c, false); }));
    const JSON::Object& first = peer().waitFor(ServicePeer::packet(22));
    EXPECT_EQ(ServicePeer::fixed(first, "value_b"), 0u);
    EXPECT_EQ(first.getUInt64("flags", 0) & 0x40000, 0u);
    ASSERT_TRUE(alice.sees(kTeam, "sent "));
    const uint64_t id = alice.with(kTeam, [&](LiveChat&) {
        EXPECT_EQ(transaction->pendingMeta(), kFailedMeta);
        EXPECT_NE(transaction->chat(), nullptr); // waits for the commit
        transaction->commit(kFinalMeta, true);
        transaction->commit(kFinalMeta, true); // a second commit changes nothing
        return transaction->message()->id();
    });
    const JSON::Object& final = peer().waitFor(ServicePeer::packet(22));
    EXPECT_EQ(ServicePeer::fixed(final, "value_b"), id);
    EXPECT_EQ(final.getUInt64("flags", 0) & 0x40000, 0x40000u);
    EXPECT_EQ(ServicePeer::text(final, 16), kFinalMeta);
    ASSERT_TRUE(support::waitUntil([&] { return alice.with(kTeam, [](LiveChat& c) { return !c.firstAction(); }); }));
    EXPECT_TRUE(transaction->pendingMeta().empty());
}

// With notifications: nothing goes out while the files upload; the commit
// tells the members it completed, then the message goes out once.
TEST_F(ChatsSendLive, NotifyingTransactionSendsTheMessageAfterTheUpload)
{
    openBoth(kTeam);
    peer().skipAll();
    RefObj::Ptr<DVL::UI::TransactionAction> transaction(
        alice.with(kTeam, [](LiveChat& c) { return startTransaction(c, true); }));
    EXPECT_EQ(peer().tryWaitFor(ServicePeer::packet(18), 300), nullptr);
    alice.with(kTeam, [&](LiveChat&) {
        transaction->commit(kFinalMeta, true);
        return 0;
    });
    const JSON::Object& done = peer().waitFor(ServicePeer::packet(19));
    EXPECT_EQ(ServicePeer::text(done, 15),
              R"({"type":"upload", "uuid": ")" + transaction->uuid() + R"(", "status": "completed"})");
    const JSON::Object& message = peer().waitFor(ServicePeer::packet(18));
    EXPECT_EQ(ServicePeer::text(message, 16), kFinalMeta);
    ASSERT_TRUE(support::waitUntil([&] { return alice.with(kTeam, [](LiveChat& c) { return !c.firstAction(); }); }));
    EXPECT_FALSE(transaction->message()->isPending());
}

// The service refuses the message of an upload transaction: when nothing
// is left to send, the chat hears that the send failed, as for a refused
// plain message (error 8 marks it blocked); the message stays, pending.
// Without notifications the refused first transaction waits for the commit
// and the final send is refused as well; with them only the final send goes.
TEST_F(ChatsSendLive, RefusedUploadTransactionsAreReported)
{
    openBoth(kTeam);
    struct Case
    {
        bool notify;
        uint32_t code;
        const char* mark;
    };
    for (const Case& c : {Case{true, 5, ""}, Case{false, 8, "BLOCKED"}}) {
        SCOPED_TRACE(c.notify ? "notify" : "without notify");
        const std::string error = R"(,"error":{"code":)" + std::to_string(c.code) + R"(,"text":"no"},"count":1})";
        peer().command(R"({"cmd":"rule","match":{"type":"ChatMessage"})" + error);
        if (!c.notify)
            peer().command(R"({"cmd":"rule","match":{"type":"ChatTransaction"})" + error);
        peer().skipAll();
        alice.with(kTeam, [](LiveChat& chat) {
            chat.trace.clear();
            return 0;
        });
        RefObj::Ptr<DVL::UI::TransactionAction> transaction(
            alice.with(kTeam, [&](LiveChat& chat) { return startTransaction(chat, c.notify); }));
        if (!c.notify)
            peer().waitFor(ServicePeer::packet(22));
        alice.with(kTeam, [&](LiveChat&) {
            transaction->commit(kFinalMeta, true);
            return 0;
        });
        peer().waitFor(ServicePeer::packet(18));
        ASSERT_TRUE(alice.sees(kTeam, "failed "));
        alice.with(kTeam, [&](LiveChat& chat) {
            const AMessage* m = transaction->message();
            EXPECT_TRUE(m->isPending());
            EXPECT_EQ(std::string(m->deliveryCode().c_str(), static_cast<size_t>(m->deliveryCode().length())), c.mark);
            EXPECT_EQ(chat.firstAction(), nullptr);
            EXPECT_EQ(std::count(chat.trace.begin(), chat.trace.end(), "failed "), 1);
            return 0;
        });
        peer().command(R"({"cmd":"clear_rules"})");
    }
}

// ---- favourite chats

// The hex text of the chats' bytes, as the stand-in records a block.
std::string chatBytes(const std::vector<ZWT::ChatID>& chats)
{
    std::string hex;
    for (const ZWT::ChatID& chat : chats)
        hex += chat.toHex();
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::tolower(c); });
    return hex;
}

class Favourites : public ChatsLive
{
protected:
    void SetUp() override
    {
        DVL::UI::FavoritesMgr::setBackoff({10, 40});
        ChatsLive::SetUp();
    }
    void TearDown() override { DVL::UI::FavoritesMgr::setBackoff({}); }

    DVL::UI::FavoritesMgr& favourites(Account& account)
    {
        return account.h.client().netClient()->mainResolver()->favorites();
    }
    // On the network thread: fn(manager).
    template <class Fn>
    auto onFavourites(Account& account, Fn fn)
    {
        return account.h.net().run([&] { return fn(favourites(account)); });
    }
    bool favouriteFlag(const ZWT::ChatID& id)
    {
        return alice.with(id, [](LiveChat& c) { return (c.info()->record().appFlags & 0x1) != 0; });
    }
    const JSON::Object& save() { return peer().waitFor(ServicePeer::event("user_data_save")); }

    const ZWT::ChatID kOther{0x1000000000000A02ull, 0x43};
};

// Saved with the version held; a save that another device's save made out
// of date is refused, the list is loaded again, merged, and saved with the
// new version: the other device's list plus the local change.
TEST_F(Favourites, SavedRefusedReloadedAndMerged)
{
    alice.with(kTeam, [](LiveChat& c) {
        c.setFavorite(true, true);
        return 0;
    });
    const JSON::Object& first = save();
    EXPECT_TRUE(first.getBool("accepted", false));
    EXPECT_EQ(first.getUInt64("version", 99), 0u);
    EXPECT_EQ(first.getString("hex", ""), chatBytes({kTeam}));
    ASSERT_TRUE(support::waitUntil([&] { return onFavourites(alice, [](auto& f) { return f.version(); }) == 1u; }));

    // Another device: the private chat only, version 5.
    peer().command(R"({"cmd":"user_data","uid":1001,"key":1,"version":5,"hex":")" + kPrivate.toHex() + R"("})");
    alice.with(kOther, [](LiveChat& c) {
        c.setFavorite(true, true);
        return 0;
    });
    const JSON::Object& refused = save();
    EXPECT_FALSE(refused.getBool("accepted", true));
    EXPECT_EQ(refused.getUInt64("version", 0), 1u);
    peer().waitFor(ServicePeer::event("user_data_load"));
    const JSON::Object& merged = save();
    EXPECT_TRUE(merged.getBool("accepted", false));
    EXPECT_EQ(merged.getUInt64("version", 0), 5u);
    // In the order of the ids' first halves, then their second ones.
    EXPECT_EQ(merged.getString("hex", ""), chatBytes({kPrivate, kOther}));
    ASSERT_TRUE(support::waitUntil([&] { return onFavourites(alice, [](auto& f) { return f.version(); }) == 6u; }));
    EXPECT_EQ(onFavourites(alice, [](auto& f) { return f.favorites(); }),
              (DVL::UI::FavoritesMgr::ChatSet{kPrivate, kOther}));
    EXPECT_TRUE(onFavourites(alice, [](auto& f) { return f.added().empty() && f.deleted().empty(); }));
    // The chat the other device dropped lost its flag; the others have it.
    EXPECT_TRUE(support::waitUntil([&] { return !favouriteFlag(kTeam); }));
    EXPECT_TRUE(favouriteFlag(kOther));
}

// Refusals in a row: each one loads the list once before the next save,
// later ones after a growing wait, until a save is taken. No save repeats
// a refused version at once.
TEST_F(Favourites, RepeatedRefusalsBackOff)
{
    peer().command(R"({"cmd":"user_data","uid":1001,"key":1,"refuse":3})");
    peer().skipAll();
    const size_t from = peer().records().size();
    alice.with(kTeam, [](LiveChat& c) {
        c.setFavorite(true, true);
        return 0;
    });
    for (int refusal = 0; refusal < 3; ++refusal) {
        peer().waitFor(ServicePeer::packet(27));
        peer().waitFor(ServicePeer::event("user_data_load"));
    }
    const JSON::Object& taken = save();
    EXPECT_TRUE(taken.getBool("accepted", false));
    ASSERT_TRUE(support::waitUntil([&] { return onFavourites(alice, [](auto& f) { return f.version(); }) == 1u; }));
    EXPECT_EQ(onFavourites(alice, [](auto& f) { return f.refusals(); }), 0u);
    size_t saves = 0, loads = 0;
    for (size_t i = from; i < peer().records().size(); ++i) {
        const JSON::Object& record = *peer().records()[i];
        saves += ServicePeer::packet(27)(record);
        loads += record.getString("ev", "") == "user_data_load";
    }
    EXPECT_EQ(saves, 4u);
    EXPECT_EQ(loads, 3u); // one per refusal
}

} // namespace
