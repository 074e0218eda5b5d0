// The service stand-in's account answers through raw sockets: the profile
// load, the events sync with missed events, the flush value, refused logins
// and the stand-in's own time-out of a silent client.

#include "PeerBytes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace peertest;
using support::ServicePeer;

// ObjectInfo (type 36) of object type 11, command 1: the profile load.
std::string profileLoad(uint32_t reqid, uint8_t channel)
{
    return hex("30000000") + le(static_cast<uint32_t>(channel) << 24, 4) + hex("24000000") + le(reqid, 4) +
           hex("0b000100") + std::string(28, '\0');
}

// EventPacket (type 44) of event 1 with the sync time: the events sync.
std::string eventsSync(uint32_t reqid, uint64_t since)
{
    return hex("30000000 00000000 2c000000") + le(reqid, 4) + hex("01000000 00000000") + le(since, 8) +
           std::string(16, '\0');
}

TEST_F(StandIn, ProfileLoadAnswersTheAccountOfTheChannel)
{
    auto socket = loggedIn();
    peer.command(R"({"cmd":"profile","uid":1001,"name":"Alice","numbers":[{"id":5,"number":"15550100"}],)"
                 R"("default":"15550100"})");
    ASSERT_TRUE(socket->sendAll(profileLoad(7, 0)));
    // Key 65 the uid, key 3 the name, one key 71 group (173 id, 92 number), key 182.
    EXPECT_EQ(readPacket(*socket), hex("54000000 03000000 01000000 07000000"
                                       "41000005 e903000000000000"
                                       "03000001 05") + "Alice" +
                                       hex("47000000 ad000005 0500000000000000 5c000001 08") + "15550100" +
                                       hex("00000000 b6000001 08") + "15550100");
    EXPECT_EQ(peer.waitFor(ServicePeer::event("profile_load")).getUInt("uid", 0), 1001u);

    // A second account's load on its sub-channel answers with that account alone.
    const std::string second = hex("2c000000 00000000 05000000 09000000 1b000100 00000000"
                                   "41000005 d207000000000000 83000001 03") +
                               "tok";
    ASSERT_TRUE(socket->sendAll(second));
    for (int i = 0; i < 3; ++i) // Ok, sub-channel, session ready on it
        readPacket(*socket);
    ASSERT_TRUE(socket->sendAll(profileLoad(8, 1)));
    EXPECT_EQ(readPacket(*socket), hex("1c000000 03000001 01000000 08000000 41000005 d207000000000000"));
}

TEST_F(StandIn, EventsSyncSendsTheMissedEventsOnceBeforeItsOk)
{
    auto socket = loggedIn();
    peer.command(R"({"cmd":"missed_events","uid":1001,"events":[{"event":101,"value":9},{"event":102}]})");
    ASSERT_TRUE(socket->sendAll(eventsSync(8, 0x1234)));
    EXPECT_EQ(readPacket(*socket),
              hex("30000000 01000000 2c000000 08000000 65000000 00000000 0900000000000000") + std::string(16, '\0'));
    EXPECT_EQ(readPacket(*socket).substr(0, 24), hex("30000000 01000000 2c000000 08000000 66000000 00000000"));
    const std::string ok = readPacket(*socket);
    EXPECT_EQ(ok.substr(0, 20), hex("1c000000 03000000 01000000 08000000 0b000005"));
    const auto& sync = peer.waitFor(ServicePeer::event("events_sync"));
    EXPECT_EQ(sync.getUInt("since", 0), 0x1234u);
    EXPECT_EQ(sync.getUInt("missed", 0), 2u);

    // They went with the first sync; the next gets its Ok alone.
    ASSERT_TRUE(socket->sendAll(eventsSync(9, 0x1235)));
    EXPECT_EQ(readPacket(*socket).substr(0, 20), hex("1c000000 03000000 01000000 09000000 0b000005"));
}

TEST_F(StandIn, FlushAnswerCarriesTimeAndValue)
{
    auto socket = loggedIn();
    peer.command(R"({"cmd":"flush","value":77})");
    ASSERT_TRUE(socket->sendAll(hex("20000000 00000000 18000000 05000000 04") + std::string(15, '\0')));
    const std::string ok = readPacket(*socket);
    ASSERT_EQ(ok.size(), 40u);
    EXPECT_EQ(ok.substr(0, 20), hex("28000000 03000000 01000000 05000000 0b000005"));
    EXPECT_EQ(ok.substr(28), hex("01000005 4d00000000000000"));
}

TEST_F(StandIn, RefusedLoginThenAcceptedOnTheNextConnection)
{
    peer.command(R"({"cmd":"refuse_login","code":3,"text":"No"})");
    auto refused = upgraded();
    ASSERT_TRUE(refused->sendAll(loginPacket("alice", "tok-1", 1)));
    EXPECT_EQ(readPacket(*refused), hex("1f000000 03000000 02000000 01000000 01000003 03000000 02000001 02") + "No");
    EXPECT_EQ(peer.waitFor(ServicePeer::event("login")).getUInt("refused", 0), 3u);

    auto accepted = upgraded();
    ASSERT_TRUE(accepted->sendAll(loginPacket("alice", "tok-1", 1)));
    EXPECT_EQ(readPacket(*accepted).substr(4, 8), hex("03000000 01000000")); // final Ok
    EXPECT_EQ(peer.waitFor(ServicePeer::event("login")).find("refused"), nullptr);
}

TEST_F(StandIn, SilentClientIsDroppedAfterTheIdleTimeOut)
{
    peer.command(R"({"cmd":"idle_timeout","seconds":0.5})");
    auto socket = loggedIn();
    ASSERT_TRUE(socket->sendAll(pingPacket(1, 1)));
    EXPECT_EQ(readPacket(*socket), pingPacket(2, 1));
    bool eof = false;
    socket->recvUntilClosed(&eof);
    EXPECT_TRUE(eof);
    EXPECT_GE(peer.waitFor(ServicePeer::event("timeout")).getFloat("idle", 0), 0.5f);
    const auto& closed = peer.waitFor(ServicePeer::event("closed"));
    EXPECT_EQ(closed.getString("reason", ""), "idle time-out");
    peer.command(R"({"cmd":"idle_timeout","seconds":null})");
}

} // namespace
