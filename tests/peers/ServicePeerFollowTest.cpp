// The service stand-in's resolve answers through raw sockets: one record
// per id asked, the directory's or a bare one.

#include "PeerBytes.h"

#include <gtest/gtest.h>

namespace {

using namespace peertest;
using support::ServicePeer;

TEST_F(StandIn, ResolveAnswersEveryUserAndChat)
{
    auto socket = loggedIn();
    peer.command(R"({"cmd":"directory_user","uid":2002,"name":"Bob"})");
    peer.command(R"({"cmd":"directory_chat","chat":"01000000000000000200000000000000","title":"T",)"
                 R"("version":3,"members":[1001]})");
    // Users 2002 and 3003 (unknown), chat (1, 2).
    ASSERT_TRUE(socket->sendAll(hex("68000000 00000000 1a000000 07000000 0100 0200") + std::string(28, '\0') +
                                hex("41000005 d207000000000000 00000000"
                                    "41000005 bb0b000000000000 00000000"
                                    "16000006 01000000000000000200000000000000 00000000")));
    EXPECT_EQ(readPacket(*socket), hex("84000000 03000000 01000000 07000000"
                                       "16000006 01000000000000000200000000000000"
                                       "0d000005 0300000000000000 0e000001 01") +
                                       "T" + hex("32000001 18 e903000000000000") + std::string(16, '\0') +
                                       hex("00000000 41000005 d207000000000000 03000001 03") + "Bob" +
                                       hex("00000000 41000005 bb0b000000000000 03000001 00 00000000"));
    const JSON::Object& resolve = peer.waitFor(ServicePeer::event("resolve"));
    EXPECT_EQ(resolve.getUInt("user_count", 0), 2u);
    EXPECT_EQ(resolve.getUInt("chat_count", 0), 1u);
    const JSON::Object& stats = peer.command(R"({"cmd":"resolve_stats"})");
    EXPECT_EQ(stats.getUInt("requests", 0), 1u);
    EXPECT_EQ(stats.getUInt("largest", 0), 0x68u);
    EXPECT_EQ(stats.getUInt("users", 0), 2u);
}

} // namespace
