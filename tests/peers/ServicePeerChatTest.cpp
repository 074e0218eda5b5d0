// The stand-in's chat side through raw sockets: message send, history
// pages, recent chats, room commands, chat loads and injected chat traffic.

#include "PeerBytes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace peertest;
using support::ServicePeer;

const std::string kChat = hex("0102030405060718 1112131415161718"); // a group chat

std::string header(uint32_t length, uint32_t flags, uint32_t type, uint32_t reqid)
{
    return le(length, 4) + le(flags, 4) + le(type, 4) + le(reqid, 4);
}

// A request of a type with its fixed part and entries.
std::string request(uint32_t type, uint32_t reqid, const std::string& fixed, const std::string& entries = {})
{
    return header(16 + fixed.size() + entries.size(), 0, type, reqid) + fixed + entries;
}

std::string chatFixed(const std::string& chat, size_t size)
{
    return chat + hex("ffffffff") + std::string(size - 20, '\0');
}

class StandInChats : public StandIn
{
protected:
    void SetUp() override
    {
        StandIn::SetUp();
        socket = loggedIn();
    }
    std::unique_ptr<support::PeerSocket> socket;
};

TEST_F(StandInChats, SentMessageIsAnsweredAndComesBackInAHistoryPage)
{
    const std::string text = hex("0f000001 02") + "hi";
    ASSERT_TRUE(socket->sendAll(request(18, 3, chatFixed(kChat, 80), text)));
    const std::string ok = readPacket(*socket);
    ASSERT_EQ(ok.size(), 16u + 12 + 12 + 20);
    EXPECT_EQ(ok.substr(0, 16), header(60, 3, 1, 3));
    // A new message's id is its time.
    EXPECT_EQ(ok.substr(16, 4), hex("04000005"));
    EXPECT_EQ(ok.substr(28, 4), hex("0b000005"));
    EXPECT_EQ(ok.substr(20, 8), ok.substr(32, 8));
    EXPECT_EQ(ok.substr(40), hex("16000006") + kChat);

    // Older messages from the newest: key 22 chat, 19 from 0, 21 quantity 10.
    const std::string page = hex("16000006") + kChat + hex("13000005 0000000000000000 15000003 0a000000");
    ASSERT_TRUE(socket->sendAll(request(24, 4, hex("01") + std::string(15, '\0'), page)));
    const std::string message = readPacket(*socket);
    EXPECT_EQ(message.substr(4, 12), hex("01000000 12000000 04000000")); // reply, not final, request 4
    EXPECT_EQ(message.substr(16, 16), kChat);
    EXPECT_EQ(message.substr(48, 8), le(1001, 8));                      // the sender
    EXPECT_EQ(message.substr(56, 8), ok.substr(20, 8));                 // the message id
    EXPECT_EQ(message.substr(96), text);
    // The final Ok: how many came (key 1) and the next page's cursor (key
    // 11), just older than the message's time.
    uint64_t time = 0;
    for (int i = 7; i >= 0; --i)
        time = time << 8 | static_cast<uint8_t>(message[64 + i]);
    EXPECT_EQ(readPacket(*socket), header(36, 3, 1, 4) + hex("01000003 01000000 0b000005") + le(time - 1, 8));

    const auto& logged = peer.waitFor(ServicePeer::packet(24));
    EXPECT_EQ(ServicePeer::fixed(logged, "subtype"), 1u);
    EXPECT_EQ(ServicePeer::number(logged, 21), 10u);
}

// A close rule: the connection closes on a message with the rule's text,
// unanswered; other messages are answered. With count 0 it holds for every
// connection.
TEST_F(StandInChats, CloseRuleClosesTheConnectionOnTheMessageWithItsText)
{
    peer.command(R"({"cmd":"rule","match":{"type":"ChatMessage","text":"poison"},"close":true,"count":0})");
    const std::string poison = request(18, 4, chatFixed(kChat, 80), hex("0f000001 06") + "poison");
    ASSERT_TRUE(socket->sendAll(request(18, 3, chatFixed(kChat, 80), hex("0f000001 02") + "hi")));
    EXPECT_EQ(readPacket(*socket).substr(4, 12), hex("03000000 01000000 03000000"));
    for (int connection = 0; connection < 2; ++connection) {
        SCOPED_TRACE(connection);
        if (connection > 0)
            socket = loggedIn();
        ASSERT_TRUE(socket->sendAll(poison));
        bool eof = false;
        EXPECT_EQ(socket->recvUntilClosed(&eof), "");
        EXPECT_TRUE(eof);
        const JSON::Object& closed = peer.waitFor(ServicePeer::event("closed_on"));
        EXPECT_EQ(closed.getUInt("reqid", 0), 4u);
        EXPECT_EQ(closed.getUInt("type", 0), 18u);
    }
}

TEST_F(StandInChats, RecentChatsAreRecordsThenAClosingMarkerThenTheCount)
{
    peer.command(R"({"cmd":"recent","chats":[{"chat":"0102030405060718 1112131415161718","time":5,"tag":2,"value":3},)"
                 R"({"chat":"0300000000000000 0500000000000000","time":9,"tag":4}]})");
    const std::string since = hex("13000005 0600000000000000 15000003 00000000");
    ASSERT_TRUE(socket->sendAll(request(24, 8, hex("02") + std::string(15, '\0'), since)));
    const std::string ok = readPacket(*socket);
    EXPECT_EQ(ok.substr(4, 12), hex("03000000 01000000 08000000"));
    EXPECT_EQ(ok.substr(16), hex("0b000005 0900000000000000 16000006 0300000000000000 0500000000000000"
                                 "19000003 04000000 33000005 0000000000000000 00000000"
                                 "00000000 01000003 01000000"));
}

TEST_F(StandInChats, RoomCommandsAreAnsweredOkOrWithTheScriptedError)
{
    // Room start: zero chat id, key 75 with one member record.
    const std::string members = hex("4b000001 18 d207000000000000 0000000000000000 0000000000000000");
    ASSERT_TRUE(socket->sendAll(request(13, 20, chatFixed(std::string(16, '\0'), 48), members)));
    const std::string started = readPacket(*socket);
    EXPECT_EQ(started.substr(4, 12), hex("03000000 01000000 14000000"));
    EXPECT_EQ(started.substr(16, 4), hex("16000006"));
    EXPECT_EQ(static_cast<uint8_t>(started[27]) >> 4, 1); // a group chat id
    const std::string room = started.substr(20, 16);

    struct Case
    {
        uint32_t type;
        size_t fixed;
        std::string entries;
    };
    const Case cases[] = {{14, 80, ""}, {15, 64, ""}, {16, 48, ""}, {17, 48, hex("0e000001 01") + "s"}, {42, 72, ""}};
    uint32_t reqid = 21;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_TRUE(socket->sendAll(request(c.type, reqid, chatFixed(room, c.fixed), c.entries)));
        EXPECT_EQ(readPacket(*socket), header(16, 3, 1, reqid));
        ++reqid;
        peer.command(R"({"cmd":"rule","match":{"type":)" + std::to_string(c.type) +
                     R"(},"error":{"code":403,"text":"no"}})");
        ASSERT_TRUE(socket->sendAll(request(c.type, reqid, chatFixed(room, c.fixed), c.entries)));
        EXPECT_EQ(readPacket(*socket), header(31, 3, 2, reqid) + hex("01000003 93010000 02000001 02") + "no");
        ++reqid;
    }
}

TEST_F(StandInChats, ChatLoadsAnswerWithTheirLaunchThenOk)
{
    // A private chat with 2002: its launch names the chat of both uids.
    const std::string fixed = le(2002, 8) + hex("ffffffff 00000000") + std::string(16, '\0') +
                              hex("ffffffff 00000000") + le(0, 8);
    ASSERT_TRUE(socket->sendAll(request(12, 30, fixed)));
    const std::string launch = readPacket(*socket);
    EXPECT_EQ(launch.substr(4, 12), hex("01000000 0c000000 1e000000"));
    const std::string chat = le(1001, 8) + le(2002, 8);
    EXPECT_EQ(launch.substr(32, 16), chat);
    EXPECT_EQ(launch.substr(64, 4), hex("0b000005"));
    EXPECT_EQ(readPacket(*socket), header(36, 3, 1, 30) + hex("16000006") + chat);

    // A group chat: its RoomLaunch, then Ok.
    ASSERT_TRUE(socket->sendAll(request(13, 31, chatFixed(kChat, 48))));
    const std::string roomLaunch = readPacket(*socket);
    EXPECT_EQ(roomLaunch.substr(4, 12), hex("01000000 0d000000 1f000000"));
    EXPECT_EQ(roomLaunch.substr(16, 16), kChat);
    EXPECT_EQ(readPacket(*socket), header(36, 3, 1, 31) + hex("16000006") + kChat);
}

// A member who loads a group chat learns the room from a live launch ahead
// of the load's answer, with the room as the service now has it, however it
// came to be so: a description of the chat, or the room packets sent.
TEST_F(StandInChats, MemberLoadingAGroupChatGetsTheRoomsLiveLaunchFirst)
{
    struct Case
    {
        const char* name;
        std::string chat;                  // 32 hex digits, "{CHAT}" in the commands
        std::vector<std::string> commands; // a room packet each "room" command sends is read off
        uint64_t version;
    };
    const std::vector<Case> cases = {
        {"described with alice a member",
         "0102030405060718111213141516171a",
         {R"({"cmd":"directory_chat","chat":"{CHAT}","title":"T","version":3,"members":[1001,2002]})"},
         3},
        {"refused, described anew and joined",
         "0102030405060718111213141516171b",
         {R"({"cmd":"directory_chat","chat":"{CHAT}","title":"T","version":3,"members":[2002]})",
          R"({"cmd":"directory_chat","chat":"{CHAT}","title":"T","version":4,"members":[1001,2002]})",
          R"({"cmd":"room","kind":"join","chat":"{CHAT}","uid":1001,"version":5})"},
         5},
        {"launched, then joined",
         "0102030405060718111213141516171c",
         {R"({"cmd":"room","kind":"launch","chat":"{CHAT}","version":4,"members":[2002]})",
          R"({"cmd":"room","kind":"join","chat":"{CHAT}","uid":1001,"version":6})"},
         6},
    };
    uint32_t reqid = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::string command : c.commands) {
            command.replace(command.find("{CHAT}"), 6, c.chat);
            peer.command(command);
            if (command.find(R"("cmd":"room")") != std::string::npos)
                readPacket(*socket);
        }
        const std::string chat = hex(c.chat);
        ASSERT_TRUE(socket->sendAll(request(13, reqid, chatFixed(chat, 48))));
        const std::string live = readPacket(*socket);
        EXPECT_EQ(live.substr(4, 12), hex("00000000 0d000000 00000000")); // unprompted
        EXPECT_EQ(live.substr(16, 16), chat);
        EXPECT_EQ(live.substr(40, 8), le(c.version, 8));
        // The member marks.
        EXPECT_NE(live.find(le(1001, 8) + std::string(16, '\0')), std::string::npos);
        EXPECT_NE(live.find(le(2002, 8) + std::string(16, '\0')), std::string::npos);
        EXPECT_EQ(readPacket(*socket).substr(4, 12), hex("01000000 0d000000") + le(reqid, 4));
        EXPECT_EQ(readPacket(*socket), header(36, 3, 1, reqid) + hex("16000006") + chat);
        ++reqid;
    }
}

TEST_F(StandInChats, InjectedChatTraffic)
{
    peer.command(R"({"cmd":"chat_message","chat":"0102030405060718 1112131415161718","from":2002,)"
                 R"("text":"yo","channel":2,"silent":true,"message_id":77,"time":88})");
    const std::string message = readPacket(*socket);
    EXPECT_EQ(message.substr(0, 16), header(103, 0x02200000, 18, 0));
    EXPECT_EQ(message.substr(16, 16), kChat);
    EXPECT_EQ(message.substr(48, 24), le(2002, 8) + le(77, 8) + le(88, 8));
    EXPECT_EQ(message.substr(96), hex("0f000001 02") + "yo");

    peer.command(R"({"cmd":"room","kind":"join","chat":"0102030405060718 1112131415161718",)"
                 R"("uid":2002,"version":6,"short":true,"historic":true})");
    const std::string join = readPacket(*socket);
    EXPECT_EQ(join.substr(0, 16), header(80, 0x8, 14, 0));
    EXPECT_EQ(join.substr(40, 8), le(2002, 8));
    EXPECT_EQ(join.substr(72, 8), le(6, 8));

    peer.command(R"({"cmd":"room","kind":"leave","chat":"0102030405060718 1112131415161718","uid":2002,"version":7})");
    const std::string leave = readPacket(*socket);
    EXPECT_EQ(leave.size(), 64u);
    EXPECT_EQ(leave.substr(56, 8), le(7, 8));

    peer.command(R"({"cmd":"room","kind":"update","chat":"0102030405060718 1112131415161718",)"
                 R"("subject":"s","version":8})");
    const std::string update = readPacket(*socket);
    EXPECT_EQ(update.substr(48, 8), le(8, 8));
    EXPECT_EQ(update.substr(64), hex("0e000001 01") + "s");
}

} // namespace
