// The chat, history and room requests against the service stand-in: the
// bytes as the service receives them, and the answers as the listener
// hears them.
#include "ChatFixtures.h"
#include "ChatPacketFixtures.h"
#include "LiveClient.h"

#include "DVL/BaseChat.h"
#include "DVL/RoomRequests.h"
#include "Utils/LittleEndian.h"
#include "support/ServicePeer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

using namespace dvltest;
using support::ServicePeer;

namespace {

// The room's id as the service's JSON commands take it: two 8-byte halves, each with its low byte
// first, so this is 0x1000000000000001 and 0x22. It must stay the same id as kRoom, because the
// tests seed the service with this text and compare the answers with that constant.
const char* const kRoomHex = "0100000000000010 2200000000000000";

class ServiceChats : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The account has to exist before connect, and its token must match the default token of
        // LiveClient::settings. The room command waits for state 5, so that the session is up to
        // hear of the room, and getChat waits for roomUpdated, so that the client already knows
        // the chat.
        peer.command(R"({"cmd":"account","name":"alice","uid":100,"token":"tok-alice"})");
        c.client().connect(LiveClient::settings("ws://127.0.0.1:" + std::to_string(peer.port()) + "/chat"));
        ASSERT_TRUE(c.waitFor("state(5)"));
        peer.command(std::string(R"({"cmd":"room","kind":"launch","version":1,"subject":"r","chat":")") +
                     kRoomHex + "\"}");
        ASSERT_TRUE(c.waitFor("roomUpdated("));
        // getChat hands over a chat the caller owns. The cast is unchecked and relies on kRoom
        // being a group id; a null result stays null and fails the assertion below.
        room.reset(static_cast<DVL::GroupChat*>(c.client().getChat(DVL::UserChatID{kRoom, 100})));
        ASSERT_TRUE(room);
    }

    // The status of the listener line that starts with prefix, once it came.
    DVL::ProgressStatus statusOf(const std::string& prefix)
    {
        // A timeout is recorded with EXPECT because ASSERT cannot be used in a function that
        // returns a value, so the lookup below runs even then.
        EXPECT_TRUE(c.waitFor(prefix));
        return c.calls().statusOf(prefix);
    }

    // Members are destroyed in reverse order: the room goes first, then the client, whose
    // destructor closes the session, and the peer last, so the service is still there while the
    // client shuts down.
    ServicePeer peer;
    LiveClient c;
    std::unique_ptr<DVL::GroupChat> room;
};

// Rebuilds the 12 header bytes from the numbers the service decoded: length at offset 0, flags at
// 4, type at 8, little-endian. A field absent from the record counts as 0 and so shows up as a
// difference in the comparison.
std::string headerOf(const JSON::Object& record)
{
    char bytes[12];
    Utils::storeLE<uint32_t>(bytes, static_cast<uint32_t>(record.getInt("len", 0)));
    Utils::storeLE<uint32_t>(bytes + 4, static_cast<uint32_t>(record.getInt("flags", 0)));
    Utils::storeLE<uint32_t>(bytes + 8, static_cast<uint32_t>(record.getInt("type", 0)));
    return std::string(bytes, 12);
}

TEST_F(ServiceChats, TheServiceReceivesExactlyTheFixtures)
{
    PacketFixture::Context context{c.client().impl(), *room};
    const uint32_t tag = room->getTag();
    for (const PacketFixture& fixture : packetFixtures()) {
        SCOPED_TRACE(fixture.name);
        const std::string expected = fixtureBytes(fixture, kRoom, tag);
        // The type is read from the expected header, so the wait picks the record by packet type
        // and a wrong length, flag or body still reaches the comparison below.
        const uint32_t type = Utils::loadLE<uint32_t>(expected.data() + 8);
        fixture.issue(context);
        const JSON::Object& record = peer.waitFor(ServicePeer::packet(type));
        // The body may be recorded under either key; a missing one adds an empty string.
        const std::string body = record.getString("body_hex", "") + record.getString("data_hex", "");
        EXPECT_EQ(toHex(headerOf(record)) + record.getString("fixed_hex", "") + body, toHex(expected));
    }
}

TEST_F(ServiceChats, MessageSendIsAnsweredWithIdTimeAndChat)
{
    const uint32_t number = room->sendText("hello", "", 0);
    // The number returned by the call comes back in the listener line and ties the answer to its
    // request. The 3 after it is the status of a request that ended well.
    const DVL::ProgressStatus status = statusOf("messageProgress(0," + std::to_string(number) + ",3,");
    EXPECT_NE(status.objectId.first(), 0u);
    EXPECT_NE(status.time, 0u);
    EXPECT_EQ(status.chatId, kRoom);
}

TEST_F(ServiceChats, HistoryPagesAndSyncsReachTheirRequest)
{
    peer.command(std::string(R"({"cmd":"history","chat":")") + kRoomHex +
                 R"(","messages":[{"from":200,"text":"one"},{"from":200,"text":"two"},{"from":100,"text":"three"}]})");
    // Asking for 2 of the three seeded messages brings the newest two, newest first: "three", then
    // "two". Their lines are checked without a further wait, so they must be heard before the
    // final history1 line.
    const uint32_t page = c.client().loadHistoryPage(0, kRoom, 0, 2, 0, 0);
    ASSERT_TRUE(c.waitFor("history1(0," + std::to_string(page) + ",3,"));
    EXPECT_EQ(c.calls().starting("chatMessage"),
              (std::vector<std::string>{"chatMessage(0,100,100,three)", "chatMessage(0,100,200,two)"}));
    EXPECT_EQ(c.calls().count("messageValues(" + std::to_string(page) + ",0)"), 2u);

    // The sync brings the whole seeded history, hence 3 records, and marks them with 1 where the
    // page had 0.
    const uint32_t sync = c.client().syncChannelHistory(0, 0, kRoom, 0);
    ASSERT_TRUE(c.waitFor("history3(0," + std::to_string(sync) + ",3,"));
    EXPECT_EQ(c.calls().count("messageValues(" + std::to_string(sync) + ",1)"), 3u);
}

TEST_F(ServiceChats, RecentChatsAreNPartialStatusesAndOneFinal)
{
    peer.command(std::string(R"({"cmd":"recent","chats":[{"chat":")") + kRoomHex +
                 R"(","time":5,"tag":2,"value":3},{"chat":"6400000000000000 c800000000000000","time":9,"tag":4}]})");
    const uint32_t number = c.client().loadRecentChats(0, 0, 10, 7, 0);
    ASSERT_TRUE(c.waitFor("recent7(0," + std::to_string(number) + ",3,"));
    EXPECT_EQ(c.calls().starting("recent7"), (std::vector<std::string>{
                                                  "recent7(0," + std::to_string(number) + ",2,0x0,)",
                                                  "recent7(0," + std::to_string(number) + ",2,0x0,)",
                                                  "recent7(0," + std::to_string(number) + ",3,0x0,)",
                                              }));
    const auto statuses = c.calls().allStatuses();
    ASSERT_GE(statuses.size(), 3u);
    // The list also holds statuses of earlier requests, so the last three are taken: one for each
    // chat and the final one, whose value 2 is the number of chats. The size check above keeps
    // this iterator inside the list.
    const auto last = statuses.end() - 3;
    EXPECT_EQ(last[0].objectId, kRoom);
    EXPECT_EQ(last[0].value, 3u);
    EXPECT_EQ(last[1].objectId, kPrivate);
    EXPECT_EQ(last[1].time, 9u);
    EXPECT_EQ(last[2].value, 2u);
}

TEST_F(ServiceChats, RoomCommandsWithOkAndErrorAnswers)
{
    DVL::RoomDescription description;
    description.members = {200, 300};
    description.subject = "new";
    const uint32_t started = c.client().startRoom(0, description, 0);
    const DVL::ProgressStatus status = statusOf("startRoom(0," + std::to_string(started) + ",3,");
    EXPECT_TRUE(status.objectId.isGroup());

    // One room command: the packet type name that the service rule matches, the call that issues
    // it and returns its request number, and the listener method that reports on it.
    struct Step
    {
        const char* type;
        std::function<uint32_t()> issue;
        const char* report;
    };
    const Step steps[] = {
        {"RoomJoin", [&] { return room->join(300, 0); }, "joinProgress"},
        {"RoomKick", [&] { return room->kick(300, 0); }, "kickProgress"},
        {"RoomUpdate", [&] { return room->setSubject("s", std::nullopt, 0); }, "subjectProgress"},
        {"ShareHistory", [&] { return room->shareHistory(200, 0); }, "shareProgress"},
        {"RoomLeave", [&] { return room->leave(0); }, "leaveProgress"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.type);
        const uint32_t ok = step.issue();
        ASSERT_TRUE(c.waitFor(std::string(step.report) + "(0," + std::to_string(ok) + ",3,0x0,)"));
        // The rule is set after the first issue has had its Ok, so it affects just the second. The
        // service then sends error 5 as an interim answer and 403 as the final one. Server codes
        // carry the mark 0x800000: 403 is 0x193 and is reported as 0x800193 with status 4, while 5
        // becomes 0x800005 with status 2.
        peer.command(std::string(R"({"cmd":"rule","match":{"type":")") + step.type +
                     R"("},"pre":[{"error":{"code":5,"text":"later"}}],"error":{"code":403,"text":"denied"}})");
        const uint32_t failed = step.issue();
        ASSERT_TRUE(c.waitFor(std::string(step.report) + "(0," + std::to_string(failed) + ",4,0x800193,denied)"));
        // No wait is needed here, since the interim error is sent before the final one that was
        // just awaited.
        EXPECT_TRUE(c.calls().has(std::string(step.report) + "(0," + std::to_string(failed) + ",2,0x800005,later)"));
    }
}

TEST_F(ServiceChats, PrivateChatLoadBringsTheChat)
{
    const uint32_t number = c.client().loadChat(0, kPrivate, 0, "", 0);
    // Two lines with status 3 are awaited for this one request; going on after the first would be
    // too early.
    ASSERT_TRUE(c.waitFor("loadChat(0," + std::to_string(number) + ",3,", 2));
    std::unique_ptr<DVL::BaseChat> chat(c.client().getChat(DVL::UserChatID{kPrivate, 100}));
    ASSERT_TRUE(chat);
    EXPECT_NE(chat->getTag(), 0xFFFFFFFFu);
    EXPECT_EQ(dynamic_cast<DVL::PrivateChat*>(chat.get()) != nullptr, true);
    std::set<uint64_t> members;
    chat->impl().copyMembers(members);
    // The members of a private chat are the two halves of its id, 100 and 200.
    EXPECT_EQ(members, (std::set<uint64_t>{100, 200}));
}

} // namespace
