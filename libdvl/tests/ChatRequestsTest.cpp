// The chat, history and room requests on an in-memory session: the bytes
// each one sends, and how the service's answers reach the listener.
#include "ChatFixtures.h"
#include "ChatPacketFixtures.h"

#include "DVL/BaseChat.h"
#include "DVL/BaseRequest.h"
#include "DVL/ConfInvite.h"
#include "DVL/HistoryRequest.h"
#include "DVL/RoomRequests.h"
#include "Log/Log.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace dvltest;
using ZWT::PKT::PacketPtr;

namespace {

// A session with the room kRoom (tag 7) in its table and a handle of it.
class RoomSession : public ChatSession
{
public:
    // The launch must come first: getChat can hand out the room only once it is in the table.
    RoomSession() : handle(nullptr)
    {
        apply({launch(1)});
        handle = std::make_unique<DVL::GroupChat>(impl().chats().getChat(key()));
        // Empties the list of sent packets, so that sendOne counts only what its own operation
        // sends.
        takeSent();
    }
    // The one packet the operation sent.
    Sent sendOne(const std::function<void()>& operation)
    {
        operation();
        // An operation may only post its work to the loop, so the packet can be looked for only
        // after the loop has run.
        run();
        std::vector<Sent> sent = takeSent();
        // ASSERT_EQ cannot be used in a function that returns a value, so a wrong count is noted
        // here and the test goes on. The next line therefore has to cope with an empty list, where
        // front() would be undefined; the caller then gets a default Sent.
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? Sent() : sent.front();
    }
    // As a member of the derived class the handle is destroyed before the ChatSession base, so it
    // gives up its room while the session still exists.
    std::unique_ptr<DVL::GroupChat> handle;
};

// Runs each table entry against its own session, so that pending requests of one entry cannot
// count for the next. Bytes are compared as hex, which keeps a mismatch readable.
TEST(ChatRequests, SendExactlyTheirPackets)
{
    for (const PacketFixture& fixture : packetFixtures()) {
        SCOPED_TRACE(fixture.name);
        RoomSession s;
        PacketFixture::Context context{s.impl(), *s.handle};
        const Sent sent = s.sendOne([&] { fixture.issue(context); });
        // The request id is cut out because the session assigns it; the chat id and tag
        // placeholders are filled with the values of the room that the constructor launched.
        EXPECT_EQ(toHex(withoutRequestId(sent.bytes)), toHex(fixtureBytes(fixture, kRoom, kRoomTag)));
        EXPECT_EQ(sent.requestId != 0, fixture.request);
        // No reply is fed, so a packet that expects one must still be pending, and one that
        // expects none must have left nothing behind.
        EXPECT_EQ(s.impl().transport().pendingCount(), fixture.request ? 1u : 0u);
    }
}

// Two numbers are in play: the caller's number, which the call returns and the report repeats, and
// the packet's request id, by which a reply finds its request. A number of 0 asks for a fresh one.
TEST(ChatRequests, NumbersAreReturnedAtOnceAndCarriedByTheReports)
{
    RoomSession s;
    EXPECT_EQ(s.handle->join(9, 77), 77u);
    // Read before the loop has run, which shows that the number does not depend on the packet
    // having been sent.
    const uint32_t fresh = s.handle->kick(9, 0);
    EXPECT_NE(fresh, 0u);
    EXPECT_NE(fresh, 77u);
    s.run();
    const std::vector<Sent> sent = s.takeSent();
    ASSERT_EQ(sent.size(), 2u);
    s.feed(*errorReply(sent[0].requestId, 403, "no"));
    s.feed(*okReply(sent[1].requestId));
    s.run();
    // State 4 reports a failure and 3 a success. The service's error code appears on top of
    // 0x800000: 403 is 0x193, hence 0x800193.
    EXPECT_TRUE(s.calls().has("joinProgress(0,77,4,0x800193,no)"));
    EXPECT_TRUE(s.calls().has("kickProgress(0," + std::to_string(fresh) + ",3,0x0,)"));
}

// Three requests made while the session is not ready must each fail through the callback that
// their success would use, with the number they were given, so a caller waiting on that callback
// is not left hanging.
TEST(ChatRequests, NotReadyAbortsThroughTheRequestsOwnReport)
{
    RoomSession s;
    // The state is changed on the loop, where the session's own work runs, and before the requests
    // are made.
    s.onLoop([&s] { s.impl().setState(DVL::ClientImpl::LOGIN_SENT); });
    s.handle->leave(5);
    s.impl().loadRecentChats(0, 0, 10, 4, 6);
    s.impl().requestFlush(8);
    s.run();
    EXPECT_TRUE(s.calls().has("leaveProgress(0,5,4,0x10004,Command aborted)"));
    // The digit in the callback name follows the kind passed to loadRecentChats, here 4; the
    // number 6 is its last argument.
    EXPECT_TRUE(s.calls().has("recent4(0,6,4,0x10004,Command aborted)"));
    EXPECT_TRUE(s.calls().has("history4(0,8,4,0x10004,Command aborted)"));
    // Reporting the abort must also release the request objects; one kept alive after its report
    // would show up here.
    EXPECT_EQ(DVL::BaseRequest::liveCount(), 0u);
}

// The chat belongs to uid 555, while the session's account is 100. The call still returns a
// number, since the abort is reported later under it, and no packet may go out.
TEST(ChatRequests, ChatHistoryOfAnAccountWithoutChannelIsAborted)
{
    RoomSession s;
    support::LogCapture quiet(Log::PNC | Log::WRN);
    const uint32_t number = s.impl().requestChatHistory(DVL::UserChatID{kRoom, 555}, 1, false);
    s.run();
    EXPECT_TRUE(s.takeSent().empty());
    EXPECT_TRUE(s.calls().has("history5(0," + std::to_string(number) + ",4,0x10004,Command aborted)"));
}

TEST(ChatReplies, MessageOkGivesIdTimeAndChat)
{
    RoomSession s;
    const Sent sent = s.sendOne([&] { s.handle->sendText("hi", "", 12); });
    PacketPtr ok = okReply(sent.requestId);
    auto& kv = static_cast<ZWT::PKT::KVPacket&>(*ok);
    // Key 4 ends up in the status as the first half of objectId, key 11 as time and key 22 as
    // chatId. Key 99 is unknown to the handler and must not spoil the success.
    kv.addU64(4, 0x4242);
    kv.addU64(11, 0x5555);
    kv.addChatID(22, kRoom);
    kv.addU32(99, 1);
    support::LogCapture log(Log::PNC);
    s.feed(*ok);
    s.run();
    EXPECT_EQ(s.calls().starting("messageProgress"), (std::vector<std::string>{"messageProgress(0,12,3,0x0,)"}));
    const DVL::ProgressStatus status = s.calls().allStatuses().back();
    EXPECT_EQ(status.objectId.first(), 0x4242u);
    EXPECT_EQ(status.time, 0x5555u);
    EXPECT_EQ(status.chatId, kRoom);
    // The log gives the entry's type and key in one number: a 32-bit entry shows 0x03 in the top
    // byte, and key 99 is 0x63 at the bottom.
    EXPECT_EQ(log.matching("unsuported key entry 0x03000063 in message OK response").size(), 1u);
}

// A recent-chats answer: records up to group ends, a closing group end,
// then the Ok's own entries. A zero chat id is skipped, the rest reported.
TEST(ChatReplies, RecentChatsAreReportedOneByOneThenTheTotal)
{
    RoomSession s;
    const Sent sent = s.sendOne([&] { s.impl().loadRecentChats(0, 0, 10, 3, 21); });
    PacketPtr ok = okReply(sent.requestId);
    auto& kv = static_cast<ZWT::PKT::KVPacket&>(*ok);
    // The first record is the full one: key 11 becomes time 5, key 22 the object id, key 25 the 7
    // in chatId and key 51 the value 9.
    kv.addU64(11, 5);
    kv.addChatID(22, kRoom);
    kv.addU32(25, 7);
    kv.addU64(51, 9);
    kv.endGroup();
    // The skipped record still has its own group end, which must be consumed with it; otherwise
    // that marker would be taken for the end of the list and the private chat after it would be
    // lost.
    kv.addChatID(22, ZWT::zeroChatID);
    kv.endGroup();
    kv.addChatID(22, kPrivate);
    kv.endGroup();
    // With no entry before it, this group end closes the list. Key 1 after it is the Ok's own and
    // becomes the value 2 of the final report.
    kv.endGroup();
    kv.addU32(1, 2);
    support::LogCapture log(Log::PNC);
    s.feed(*ok);
    s.run();
    // Three records give two reports in the interim state 2, because the zero id is skipped; the
    // last line, in state 3, is the Ok itself.
    EXPECT_EQ(s.calls().starting("recent"), (std::vector<std::string>{
                                                 "recent3(0,21,2,0x0,)",
                                                 "recent3(0,21,2,0x0,)",
                                                 "recent3(0,21,3,0x0,)",
                                             }));
    const auto statuses = s.calls().allStatuses();
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[0].objectId, kRoom);
    // The kind is 2 for a room and 1 for a private chat.
    EXPECT_EQ(statuses[0].objectKind, 2);
    EXPECT_EQ(statuses[0].owner, 100u);
    EXPECT_EQ(statuses[0].time, 5u);
    EXPECT_EQ(statuses[0].value, 9u);
    EXPECT_EQ(statuses[0].chatId.first(), 7u);
    EXPECT_EQ(statuses[1].objectId, kPrivate);
    EXPECT_EQ(statuses[1].objectKind, 1);
    EXPECT_EQ(statuses[2].value, 2u);
    EXPECT_EQ(log.matching("Skip ZERO chat ID in recent response").size(), 1u);

    // An answer that starts with the closing marker has no records.
    const Sent again = s.sendOne([&] { s.impl().loadRecentChats(0, 0, 10, 0, 22); });
    PacketPtr empty = okReply(again.requestId);
    static_cast<ZWT::PKT::KVPacket&>(*empty).endGroup();
    s.feed(*empty);
    s.run();
    // The calls of the first answer are still recorded, so this request uses kind 0 to have a
    // callback name of its own.
    EXPECT_EQ(s.calls().starting("recent0"), (std::vector<std::string>{"recent0(0,22,3,0x0,)"}));
}

// What arrives under a history request's id is handled as live traffic,
// with the request number and the sync flag.
TEST(ChatReplies, HistoryRepliesRunTheLiveHandling)
{
    for (const bool sync : {false, true}) {
        SCOPED_TRACE(sync ? "sync" : "page");
        RoomSession s;
        // Both ways of asking use the number 31, so the expectations below differ only in the sync
        // flag and in the name of the final callback.
        const Sent sent = s.sendOne([&] {
            if (sync)
                s.impl().syncHistory(0, 0, kRoom, 31);
            else
                s.impl().loadHistoryPage(0, kRoom, 0, 10, 0, 31);
        });
        // A packet counts as an answer only with both the request's id and the reply flag; the
        // same packet object is changed and passed on.
        auto reply = [&](PacketPtr p) {
            p->setRequestId(sent.requestId);
            p->addFlags(ZWT::PKT::FLAG_REPLY);
            return p;
        };
        PacketPtr message(new ZWT::PKT::ChatMessage(kRoom, kRoomTag, 8u));
        static_cast<ZWT::PKT::KVPacket&>(*message).addString(15, "old");
        support::LogCapture log(Log::PNC);
        // The Ok has to be last because it finishes the request. The join at version 5 is newer
        // than the launch at 1, and the kick at 6 would remove that member again if it were
        // applied.
        s.apply({reply(message), reply(join(5, 9)), reply(kick(6, 9, ZWT::PKT::FLAG_RECORD_ONLY)),
                 reply(PacketPtr(new ZWT::PKT::ShareHistory(kRoom, kRoomTag, 9))),
                 reply(PacketPtr(new ZWT::PKT::ChatInfo(kRoom, 1, 0))),
                 reply(PacketPtr(new ZWT::PKT::EventPacket(101, 0, 0))), okReply(sent.requestId)});
        const std::string flag = sync ? "1" : "0";
        EXPECT_TRUE(s.calls().has("chatMessage(0,100,0,old)"));
        EXPECT_TRUE(s.calls().has("messageValues(31," + flag + ")"));
        EXPECT_TRUE(s.calls().has("roomJoined(0,9,0,5,0," + flag + ")"));
        // The kick is reported although it is not applied; the 1 before the sync flag is its 0x8
        // mark, which is 0 for the join.
        EXPECT_TRUE(s.calls().has("roomKick(0,9,0,6,1," + flag + ")"));
        EXPECT_TRUE(s.calls().has("shareHistory(0,9,1," + flag + ")"));
        EXPECT_EQ(s.calls().count("chatInfo()"), 1u);
        // The event packet is the one in the list that history answers do not handle. It is logged
        // by its type number and passed over, and the Ok after it still completes the request.
        EXPECT_EQ(log.matching("Unsuported packet 44 as history response").size(), 1u);
        EXPECT_EQ(s.calls().count(sync ? "history3(0,31,3" : "history1(0,31,3"), 1u);
        // The join was applied, the kick marked 0x8 was not.
        EXPECT_EQ(s.state(), "v5 s= m=9:0/0/5, g=");
    }
}

// A history page given up ends at once, request and packet, without a
// report; what the service still sends for it is dropped, quietly.
TEST(ChatReplies, AHistoryPageGivenUpEndsAtOnceAndItsLateRepliesAreDropped)
{
    RoomSession s;
    // Taken before sending, so that the checks measure the change made by this one request.
    const uint32_t live = DVL::BaseRequest::liveCount();
    const Sent sent = s.sendOne([&] { s.impl().loadHistoryPage(0, kRoom, 0, 10, -1, 31); });
    const size_t pending = s.impl().transport().pendingCount();
    EXPECT_EQ(DVL::BaseRequest::liveCount(), live + 1);
    s.onLoop([&] { s.impl().transport().giveUp(30); }); // no request of that number
    EXPECT_EQ(s.impl().transport().pendingCount(), pending);
    // giveUp takes the caller's number, not the packet's request id, and runs on the loop like the
    // rest of the transport's work.
    s.onLoop([&] { s.impl().transport().giveUp(31); });
    EXPECT_EQ(s.impl().transport().pendingCount(), pending - 1);
    EXPECT_EQ(DVL::BaseRequest::liveCount(), live);
    EXPECT_EQ(s.calls().count("finished(" + std::to_string(sent.requestId) + ")"), 1u);

    PacketPtr message(new ZWT::PKT::ChatMessage(kRoom, kRoomTag, 8u));
    message->setRequestId(sent.requestId);
    message->addFlags(ZWT::PKT::FLAG_REPLY);
    // Counted beforehand and compared afterwards, so that only a message delivered by the late
    // replies would make a difference.
    const size_t messages = s.calls().starting("chatMessage").size();
    support::LogCapture log(Log::PNC | Log::EVT);
    s.apply({message, okReply(sent.requestId)});
    EXPECT_EQ(s.calls().starting("chatMessage").size(), messages);
    EXPECT_TRUE(s.calls().starting("history1").empty());
    // The streamed text is evaluated only when the check fails, that is when the list has an
    // entry, so front() is not reached on an empty list.
    EXPECT_TRUE(log.messagesAt("PNC").empty()) << log.messagesAt("PNC").front();
    // One line for the late message and one for the late Ok.
    EXPECT_EQ(log.matching("drop reply to request " + std::to_string(sent.requestId) + ", given up").size(), 2u);
}

// The Ok of a flush carries the sync position under key 11, and the listener must have that
// position before it hears that the flush is done.
TEST(ChatReplies, FlushReportsTheEventsSyncFirst)
{
    RoomSession s;
    const Sent sent = s.sendOne([&] { s.impl().requestFlush(40); });
    PacketPtr ok = okReply(sent.requestId);
    // The upper 32 bits hold 3 and the lower 4, which the listener shows as 3.4.
    static_cast<ZWT::PKT::KVPacket&>(*ok).addU64(11, (uint64_t(3) << 32) | 4);
    s.feed(*ok);
    s.run();
    const std::vector<std::string> lines = s.calls().all();
    const auto sync = std::find(lines.begin(), lines.end(), "eventsSync(3.4)");
    // Must stop the test here: stepping past the end iterator in the next line would be undefined.
    ASSERT_NE(sync, lines.end());
    ASSERT_NE(sync + 1, lines.end());
    EXPECT_EQ(*(sync + 1), "history4(0,40,3,0x0,)");
}

// A private chat load: the launch reply makes the chat (both halves as
// members) and is reported with the chat, then the final Ok once more.
TEST(ChatReplies, PrivateChatLoadMakesTheChat)
{
    RoomSession s;
    const Sent sent = s.sendOne([&] { DVL::ChatLoadRequest::send(s.impl(), 0, kPrivate, 0, "", 50); });
    PacketPtr reply(new ZWT::PKT::PChatLaunch(200, 0xFFFFFFFF, 64));
    // The chat id fills the 16 bytes from offset 16, so the tag follows at 32. The tag 12 comes
    // back both as the value of the report and as the tag of the chat made.
    reply->setFixedChatID(16, kPrivate);
    reply->setFixed<uint32_t>(32, 12);
    reply->setFixed<uint64_t>(40, 0x99);
    auto& kv = static_cast<ZWT::PKT::KVPacket&>(*reply);
    kv.addU64(11, 0x99);
    kv.addU64(78, 4);
    kv.addU32(79, 3);
    // Uid 200 is one half of the chat and gets its mark; 300 is neither half, so its record is
    // logged and dropped instead of adding a third member.
    kv.addString(50, marks({{200, 2, 2}, {300, 1, 1}}));
    reply->setRequestId(sent.requestId);
    reply->addFlags(ZWT::PKT::FLAG_REPLY);
    support::LogCapture log(Log::PNC);
    s.apply({reply, okReply(sent.requestId)});
    EXPECT_EQ(s.calls().starting("loadChat"),
              (std::vector<std::string>{"loadChat(0,50,3,0x0,)", "loadChat(0,50,3,0x0,)"}));
    const DVL::ProgressStatus withChat = s.calls().allStatuses()[0];
    EXPECT_EQ(withChat.objectId, kPrivate);
    EXPECT_EQ(withChat.owner, 100u);
    EXPECT_EQ(withChat.time, 0x99u);
    EXPECT_EQ(withChat.value, 12u);
    // Uid 100 is a member through the chat id alone; without a record its marks stay 0.
    EXPECT_EQ(s.state(kPrivate), "m=100:0/0/0,200:2/2/0, g=");
    EXPECT_EQ(log.matching("Member 300 not found in private chat P:64:C8@100").size(), 1u);
    auto chat = s.impl().chats().findPrivateChat(s.key(kPrivate));
    EXPECT_EQ(chat->tag(), 12u);
    EXPECT_EQ(chat->value78(), 4u);
    // The entry was 3, so a value other than 1 must also read as true.
    EXPECT_TRUE(chat->flag79());

    // A private chat of one uid with itself has one member.
    DVL::PrivateChatImpl self(s.impl(), s.key(ZWT::ChatID(100, 100)), 0, 1);
    EXPECT_EQ(self.members().size(), 1u);
}

// Unlike a private chat load, a room load does nothing with the launch it receives: the packet is
// logged by its type, 13, no room appears in the table, and the single report comes from the Ok.
TEST(ChatReplies, RoomLoadIgnoresTheLaunchReply)
{
    RoomSession s;
    const ZWT::ChatID other(0x1000000000000005ull, 6);
    const Sent sent = s.sendOne([&] { DVL::ChatLoadRequest::send(s.impl(), 0, other, 0, "", 51); });
    PacketPtr reply(new ZWT::PKT::RoomLaunch(other));
    reply->setRequestId(sent.requestId);
    reply->addFlags(ZWT::PKT::FLAG_REPLY);
    support::LogCapture log(Log::PNC);
    s.apply({reply, okReply(sent.requestId)});
    EXPECT_EQ(log.matching("DVL:: ignore packet 13 for PCL").size(), 1u);
    EXPECT_EQ(s.calls().starting("loadChat"), (std::vector<std::string>{"loadChat(0,51,3,0x0,)"}));
    EXPECT_EQ(s.state(other), "none");
}

// A non-final Error of a room start names a member that could not be
// invited; the final one ends the request.
TEST(ChatReplies, RoomStartReportsMemberErrorsThenTheFinalOne)
{
    RoomSession s;
    DVL::RoomDescription room;
    room.members = {5};
    const Sent sent = s.sendOne([&] { DVL::StartRoomRequest::send(s.impl(), 0, room, 60); });
    // The last argument makes this Error non-final, so the request stays open for the second one.
    // Code 17 is reported as 0x800011 in state 2, code 18 as 0x800012 in state 4.
    PacketPtr memberError = errorReply(sent.requestId, 17, "busy", false);
    // Key 65 names the member and becomes the report's object id; key 98, 0x62, is unknown and
    // only logged.
    static_cast<ZWT::PKT::KVPacket&>(*memberError).addU64(65, 5);
    static_cast<ZWT::PKT::KVPacket&>(*memberError).addU32(98, 0);
    support::LogCapture log(Log::PNC | Log::FLT);
    s.apply({memberError, errorReply(sent.requestId, 18, "gone")});
    EXPECT_EQ(s.calls().starting("startRoom"), (std::vector<std::string>{
                                                   "startRoom(0,60,2,0x800011,busy)",
                                                   "startRoom(0,60,4,0x800012,gone)",
                                               }));
    EXPECT_EQ(s.calls().allStatuses()[0].objectId.first(), 5u);
    EXPECT_EQ(log.matching("ignore KV Entry 0x03000062 in invite to room error report").size(), 1u);
}

// Four requests are open at the same time, and each report must carry the values of its own
// request. The answers are fed in sending order, so the index into the statuses is the order of
// the calls.
TEST(ChatReplies, ReportsCarryTheirRequestsValues)
{
    RoomSession s;
    DVL::ConfInvite invite;
    const Sent conf = s.sendOne([&] { s.handle->startCall(invite, 70); });
    const Sent subject = s.sendOne([&] { s.handle->setSubject("s", std::nullopt, 71); });
    const Sent data = s.sendOne([&] { s.impl().saveUserData(9, 1, 0, "x", 1, 72); });
    const Sent share = s.sendOne([&] { s.handle->shareHistory(5, 73); });
    support::LogCapture quiet(Log::FLT);
    s.apply({okReply(conf.requestId), errorReply(subject.requestId, 1, "no"), okReply(data.requestId),
             okReply(share.requestId)});
    const auto statuses = s.calls().allStatuses();
    ASSERT_EQ(statuses.size(), 4u);
    // The call's report carries the room's chat id split over value and value2, while the
    // subject's report has it whole in objectId, even though that request failed.
    EXPECT_EQ(statuses[0].value, kRoom.first());
    EXPECT_EQ(statuses[0].value2, kRoom.second());
    EXPECT_EQ(statuses[1].objectId, kRoom);
    EXPECT_EQ(statuses[1].owner, 100u);
    EXPECT_EQ(statuses[2].value, 9u);
    EXPECT_TRUE(s.calls().has("confProgress(0,70,3,0x0,)"));
    EXPECT_TRUE(s.calls().has("subjectProgress(0,71,4,0x800001,no)"));
    // The first argument here is the own uid, 100, where the other three reports show 0.
    EXPECT_TRUE(s.calls().has("userDataProgress(100,72,3,0x0,)"));
    EXPECT_TRUE(s.calls().has("shareProgress(0,73,3,0x0,)"));
}

} // namespace
