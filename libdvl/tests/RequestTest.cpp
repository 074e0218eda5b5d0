// Requests on a ready session: replies routed by request id, aborts, the
// second login, numbers, channels of further accounts and the packet
// processors.
#include "SessionHarness.h"

#include "DVL/BaseRequest.h"
#include "DVL/ClientImpl.h"
#include "Log/Log.h"
#include "support/LogCapture.h"
#include "ZWT/PKT/Packets.h"

#include <gtest/gtest.h>

using namespace dvltest;
using DVL::ClientImpl;
using DVL::GenericRequest;
using DVL::ProgressStatus;

namespace {

// Builds a request without starting it. The caller must either start() it, after which it goes
// away once its final reply or an abort is handled, or release() it. The number comes back in the
// progress callbacks; the request id that routes replies is a separate value.
GenericRequest* markAsUnread(ClientImpl& impl, uint32_t number, uint32_t channel = 0)
{
    auto* packet = new ZWT::PKT::ChatInfo(ZWT::ChatID(1, 2), 6, 0);
    packet->setChannel(channel);
    return new GenericRequest("MarkAsUnread", impl, packet, number);
}

TEST(Requests, RepliesRoutedToTheirRequest)
{
    Session s;
    s.login();
    s.takeSent();
    GenericRequest* a = markAsUnread(s.impl(), 41);
    GenericRequest* b = markAsUnread(s.impl(), 42);
    // The ids are copied now because a request is destroyed after its final reply, so a and b must
    // not be used after the second run().
    const uint32_t idA = a->requestId(), idB = b->requestId();
    a->start();
    b->start();
    s.run();
    EXPECT_EQ(s.impl().transport().pendingCount(), 2u);
    std::vector<Sent> sent = s.takeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].requestId, idA);

    // A reply without the final flag leaves the request pending. Key 1 carries 7, which the test
    // finds again as the value of the first recorded status.
    ZWT::PKT::PacketPtr okB = okReply(idB, false);
    static_cast<ZWT::PKT::KVPacket&>(*okB).addU32(1, 7);
    s.feed(*okB);
    // Server codes reach the callback with 0x800000 added: 5 becomes 0x800005. The non-final error
    // gives status 2 and the request goes on; the final one gives status 4 and ends it.
    s.feed(*errorReply(idA, 5, "no", false));
    s.feed(*errorReply(idA, 6, "never"));
    s.feed(*okReply(idB));
    s.feed(*okReply(999));
    // The fed replies are handled in run(), so a capture opened just before it still sees the line
    // about request 999.
    support::LogCapture log(Log::PNC | Log::FLT);
    s.run();
    EXPECT_EQ(s.calls().starting("progress"), (std::vector<std::string>{
                                                  "progress(0,42,3,0x0,)",
                                                  "progress(0,41,2,0x800005,no)",
                                                  "progress(0,41,4,0x800006,never)",
                                                  "progress(0,42,3,0x0,)",
                                              }));
    EXPECT_EQ(s.calls().allStatuses()[0].value, 7u);
    EXPECT_EQ(s.calls().count("finished(" + std::to_string(idA) + ")"), 1u);
    EXPECT_EQ(s.calls().count("finished(" + std::to_string(idB) + ")"), 1u);
    EXPECT_EQ(s.impl().transport().pendingCount(), 0u);
    EXPECT_EQ(log.matching("Request 999 not found").size(), 1u);
    EXPECT_EQ(log.matching("failed with server code").size(), 1u); // only the final error
}

TEST(Requests, NotReadyIsAbortedAtOnce)
{
    Session s;
    s.connectAndUpgrade(); // state 3
    // In state 3 the request ends with status 4 without joining the pending ones. The login, sent
    // but unanswered, is what stays pending and alive.
    markAsUnread(s.impl(), 9)->start();
    s.run();
    EXPECT_EQ(s.calls().starting("progress"), (std::vector<std::string>{"progress(0,9,4,0x10004,Command aborted)"}));
    EXPECT_EQ(s.impl().transport().pendingCount(), 1u); // the login only
    EXPECT_EQ(DVL::BaseRequest::liveCount(), 1u);
}

TEST(Requests, ClosedConnectionAbortsEachPendingRequestOnce)
{
    Session s;
    s.login();
    for (uint32_t n = 1; n <= 3; ++n)
        markAsUnread(s.impl(), 50 + n)->start();
    // Lets the requests become pending before the stream ends, so that the aborts come from the
    // lost connection and not from starting too early.
    s.run();
    s.stream().feedEnd();
    s.run();
    EXPECT_EQ(s.calls().starting("progress"), (std::vector<std::string>{
                                                  "progress(0,51,4,0x10004,Command aborted)",
                                                  "progress(0,52,4,0x10004,Command aborted)",
                                                  "progress(0,53,4,0x10004,Command aborted)",
                                              }));
    EXPECT_EQ(s.calls().count("finished"), 4u); // login, then the three
    EXPECT_EQ(DVL::BaseRequest::liveCount(), 0u);
}

// Request ids and request numbers come from one counter: no number keys two
// callbacks.
TEST(Requests, OneCounterForIdsAndNumbers)
{
    Session s;
    // Zero asks for a fresh number, while a non-zero one is handed back as it is, like 17 below.
    // Constructing r draws its id from the same counter, hence 1, 2, 3.
    const uint32_t first = s.impl().takeNumber(0);
    GenericRequest* r = markAsUnread(s.impl(), 0);
    const uint32_t second = s.impl().takeNumber(0);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(r->requestId(), 2u);
    EXPECT_EQ(second, 3u);
    EXPECT_EQ(s.impl().takeNumber(17), 17u);
    r->release();
}

TEST(Requests, StoringUnderAnUsedIdEndsTheOldRequest)
{
    Session s;
    s.login();
    GenericRequest* a = markAsUnread(s.impl(), 61);
    GenericRequest* b = markAsUnread(s.impl(), 62);
    // Gives b the id of a, so that adding b finds the place taken. The displaced a is aborted and
    // destroyed, and the reply to the shared id goes to b.
    b->packet().setRequestId(a->requestId());
    s.onLoop([&s, a, b] {
        s.impl().transport().addRequest(a);
        s.impl().transport().addRequest(b);
    });
    EXPECT_EQ(s.calls().starting("progress"), (std::vector<std::string>{"progress(0,61,4,0x10004,Command aborted)"}));
    EXPECT_EQ(DVL::BaseRequest::liveCount(), 1u);
    s.feed(*okReply(b->requestId()));
    s.run();
    EXPECT_TRUE(s.calls().has("progress(0,62,3,0x0,)"));
    EXPECT_EQ(DVL::BaseRequest::liveCount(), 0u);
}

TEST(SecondLogin, ReadyOkAndErrorsReachTheCaller)
{
    Session s;
    s.login();
    s.takeSent();
    // A second login reports through its own callback with the caller's number, here 70. The
    // non-final error 3 gives status 2 and leaves it open for the Ok, which arrives as status 3.
    s.impl().secondLogin(300, "sub-token", 70);
    s.run();
    const std::vector<Sent> sent = s.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 5u);
    EXPECT_NE(sent[0].bytes.find("sub-token"), std::string::npos);
    const uint32_t id = sent[0].requestId;
    s.feed(*errorReply(id, 3, "later", false));
    s.feed(*okReply(id));
    support::LogCapture log(Log::FLT);
    s.run();
    EXPECT_EQ(s.calls().starting("secondLogin"), (std::vector<std::string>{
                                                     "secondLogin(0,70,2,0x800003,later)",
                                                     "secondLogin(0,70,3,0x0,)",
                                                 }));
    EXPECT_EQ(log.matching("second login failed with server code 3, message [later]").size(), 1u);
}

// A generic request gets an abort callback in this state; a second login ends without telling the
// caller.
TEST(SecondLogin, BeforeReadyDisappearsSilently)
{
    Session s;
    s.connectAndUpgrade();
    s.impl().secondLogin(300, "sub-token", 70);
    s.run();
    EXPECT_EQ(s.calls().count("secondLogin"), 0u);
    EXPECT_EQ(DVL::BaseRequest::liveCount(), 1u); // the login
}

TEST(Channels, TableAssignAndUnassign)
{
    Session s;
    s.login();
    s.onLoop([&s] { s.impl().assignChannel(3, 300, "t"); });
    // Channel 0 belongs to the own account, and 256 does not fit the one byte a packet has for its
    // channel, so neither call changes the table or gives a callback.
    s.onLoop([&s] { s.impl().assignChannel(0, 1, "t"); });
    s.onLoop([&s] { s.impl().assignChannel(256, 1, "t"); });
    EXPECT_EQ(s.calls().starting("subChannel"), (std::vector<std::string>{"subChannel(3,300,t)"}));
    EXPECT_EQ(s.impl().uidForChannel(3), 300u);
    EXPECT_EQ(s.impl().uidForChannel(0), 100u);
    EXPECT_EQ(s.impl().uidForChannel(1), 100u); // free entry: the own uid
    EXPECT_EQ(s.impl().channelForUID(300), 3u);
    EXPECT_EQ(s.impl().channelForUID(100), 0u);
    // An unknown account yields an empty optional, not 0, since 0 would mean the own account.
    EXPECT_FALSE(s.impl().channelForUID(555).has_value());
    // The channel must match too: naming 0 leaves the entry of account 300 in place. Unassigning 3
    // is then reported as channel 0 with an empty token.
    s.onLoop([&s] { s.impl().unassignChannel(0, 300); });
    EXPECT_EQ(s.impl().uidForChannel(3), 300u);
    s.onLoop([&s] { s.impl().unassignChannel(3, 300); });
    EXPECT_FALSE(s.impl().isChannelAssigned(3));
    EXPECT_TRUE(s.calls().has("subChannel(0,300,)"));
    s.onLoop([&s] { s.impl().assignChannel(3, 300, "t"); });
    // The entry was filled again so that there is something to clear: disconnecting empties the
    // channel table and resets the own uid to 0.
    s.onLoop([&s] { s.impl().setState(ClientImpl::DISCONNECTED); });
    EXPECT_FALSE(s.impl().isChannelAssigned(3));
    EXPECT_EQ(s.impl().myUID(), 0u);
}

// A packet for an account without a channel is not sent as the own
// account's; a packet on a channel nobody holds is not taken as the own.
TEST(Channels, UnknownChannelsAreDroppedBothWays)
{
    Session s;
    s.login();
    s.onLoop([&s] { s.impl().assignChannel(2, 200, "t"); });
    s.takeSent();
    s.impl().sendPacket(new ZWT::PKT::EventPacket(101, 0, 0), 200);
    s.impl().sendPacket(new ZWT::PKT::EventPacket(102, 0, 0), 555);
    s.impl().sendPacket(new ZWT::PKT::EventPacket(103, 0, 0), 100);
    support::LogCapture log(Log::WRN);
    s.run();
    const std::vector<Sent> sent = s.takeSent();
    ASSERT_EQ(sent.size(), 2u);
    // The channel travels in the top byte of the flags: account 200 maps to channel 2, the own uid
    // 100 to 0.
    EXPECT_EQ(sent[0].flags >> 24, 2u);
    EXPECT_EQ(sent[1].flags >> 24, 0u);
    EXPECT_EQ(log.matching("without a channel").size(), 1u);

    for (uint32_t channel : {0u, 2u, 3u}) {
        ZWT::PKT::EventPacket event(110, 0, 0);
        event.setChannel(channel);
        s.feed(event);
    }
    s.run();
    EXPECT_EQ(s.calls().starting("event"), (std::vector<std::string>{"event(0)", "event(2)"}));
    EXPECT_EQ(log.matching("drop packet type 44 on channel 3").size(), 1u);
}

TEST(Channels, SubChannelPacketsAssignAndUnassign)
{
    Session s;
    s.login();
    ZWT::PKT::SubChannel assign(4, 1, 400, 16);
    assign.addString(106, "sub-tok");
    ZWT::PKT::SubChannel unassign(4, 2, 400, 0);
    // Command 1 assigns and 2 unassigns; 9 is neither and leaves no callback behind.
    ZWT::PKT::SubChannel other(4, 9, 400, 0);
    s.feed(assign);
    s.run();
    EXPECT_EQ(s.impl().uidForChannel(4), 400u);
    s.feed(unassign);
    s.feed(other);
    s.run();
    EXPECT_EQ(s.calls().starting("subChannel"),
              (std::vector<std::string>{"subChannel(4,400,sub-tok)", "subChannel(0,400,)"}));
}

TEST(Packets, SentOnlyWhenReady)
{
    Session s;
    s.connectAndUpgrade();
    s.takeSent();
    // Queued ahead of the login reply, so it is handled while the session is still in state 3. It
    // is dropped, not kept until the session is ready.
    s.impl().sendPacket(new ZWT::PKT::EventPacket(101, 0, 0), 0);
    s.feed(*loginOk(1, 100));
    s.run();
    for (const Sent& sent : s.takeSent())
        EXPECT_NE(sent.type, 44u);
}

TEST(Processors, StatusesSkipTheOwnAccount)
{
    Session s;
    s.login();
    ZWT::PKT::ClientStatus own(16), other(16);
    own.setFields(100, 1, 50, 2, 0);
    other.setFields(200, 3, 50, 5, 0);
    other.addString(2, "busy");
    ZWT::PKT::ClientOff ownOff(100, 0, 1), otherOff(200, 0, 3);
    // The list type is spelled out because the elements point to different classes, from which no
    // common type would be deduced.
    for (const ZWT::PKT::BasePacket* p : std::initializer_list<const ZWT::PKT::BasePacket*>{&own, &other, &ownOff, &otherOff})
        s.feed(*p);
    s.run();
    EXPECT_EQ(s.calls().starting("contactStatus"), (std::vector<std::string>{"contactStatus(0,200,3,5,busy)"}));
    EXPECT_EQ(s.calls().starting("offline"), (std::vector<std::string>{"offline(0,200,3)"}));
}

TEST(Processors, ObjectInfoByTypeAndCommand)
{
    Session s;
    s.login();
    ZWT::PKT::ObjectInfo self(1, 3, ZWT::ChatID(100, 0), 0, 32);
    self.addU64(78, 5);
    self.addU32(79, 1);
    // Same type and command as self, so the owner decides: 100 is the own uid and gives selfInfo,
    // 200 gives userInfo.
    ZWT::PKT::ObjectInfo user(1, 3, ZWT::ChatID(200, 0), 0, 0);
    ZWT::PKT::ObjectInfo session(2, 5, ZWT::ChatID(), 0, 0);
    ZWT::PKT::ObjectInfo other(9, 1, ZWT::ChatID(), 0, 0);
    for (const ZWT::PKT::BasePacket* p : std::initializer_list<const ZWT::PKT::BasePacket*>{&self, &user, &session, &other})
        s.feed(*p);
    support::LogCapture log(Log::PNC);
    s.run();
    EXPECT_TRUE(s.calls().has("selfInfo(5,1)"));
    EXPECT_TRUE(s.calls().has("userInfo(0,200)"));
    EXPECT_TRUE(s.calls().has("sessionReady(0,100)"));
    EXPECT_EQ(log.matching("ignore object info for object type 9").size(), 1u);
}

// A packet that cannot be read as expected ends the whole connection instead of being skipped, and
// the caller hears of it once, as a lost connection.
TEST(Processors, MalformedPacketClosesTheSession)
{
    Session s;
    s.login();
    ZWT::PKT::PacketPtr lookup(new ZWT::PKT::LookupRequest(1, 16));
    static_cast<ZWT::PKT::KVPacket&>(*lookup).addU32(71, 5); // a text key as a number
    s.feed(*lookup);
    s.run();
    EXPECT_EQ(s.impl().state(), ClientImpl::DISCONNECTED);
    EXPECT_EQ(s.calls().count("error(Connection with chat server lost."), 1u);
}

} // namespace
