/*
 * Pairs calls on a room or session with the packet bytes each should send, written as hex text.
 * The text holds {chat} and {tag} where the room's own values belong, and it leaves out the
 * request id. fixtureBytes fills in the first two, and withoutRequestId cuts the id from a real
 * packet, so that the two can be compared byte for byte. The calls change the room they are given:
 * a session attribute set by one case stays until another clears it, so the order of the list
 * matters.
 */
#include "ChatPacketFixtures.h"

#include "ChatFixtures.h"
#include "DVL/ConfInvite.h"
#include "DVL/HistoryRequest.h"
#include "DVL/RoomRequests.h"
#include "Utils/LittleEndian.h"
#include "ZWT/Blob.h"

namespace dvltest {

namespace {

using C = PacketFixture::Context;

// 60 zero bytes: the AMessage fixed part after chat id and tag.
#define Z60 "00000000 0000000000000000 0000000000000000 0000000000000000 0000000000000000" \
            " 000000000000000000000000000000000000000000000000"

// The expected text is little-endian. Its first word is the length of the whole packet, including
// the four request id bytes that the text omits: "leave" spells out 60 bytes and says 0x40, which
// is 64. After the fixed part come the keyed fields, each led by a three-byte key and a type byte.
// In "0e000001 02 6869" the key is 14, the type 1, the length 2 and the text "hi"; type 3 carries
// four bytes, type 5 eight and type 6 sixteen. A new field must also be added to the length word.
std::vector<PacketFixture> makeFixtures()
{
    DVL::RoomDescription room1;
    // Listed with the larger uid first, while the expected bytes have 5 first. Each member takes
    // three 8-byte words, so two members make 48 bytes, the length 30 behind key 75 (4b).
    room1.members = {0x0100000000000003ull, 5};
    room1.subject = "R";
    // Expected as key 38 (26), a 16-byte value made of the peer 5 and the session's own uid 100
    // (64).
    room1.peerUid = 5;
    room1.value61 = 9; // without key 60: not sent
    // Without members or a subject, key 75 is still expected with length 0, while key 3 is
    // missing.
    DVL::RoomDescription room2;
    // Key 60 is set here, so key 61 is expected too: 3c000003 04000000, then 3d000003 06000000.
    room2.value60 = 4;
    room2.value61 = 6;
    room2.text40 = "t";
    room2.value111 = 2;
    // The calls run after this function has returned, so the lambdas capture room1 and room2 by
    // copy.
    return {
        {"join a phone member", [](C& c) { c.room.join(0x0100000000000005ull, 0); },
         "60000000 00000000 0e000000 {chat} {tag} 00000000 0500000000000001 ffffffff"
         " 00000000000000000000000000000000000000000000000000000000 0100000000000000 0000000000000000"},
        {"kick", [](C& c) { c.room.kick(9, 0); },
         "50000000 00000000 0f000000 {chat} {tag} 00000000 0900000000000000 ffffffff"
         " 00000000000000000000000000000000000000000000000000000000"},
        {"leave", [](C& c) { c.room.leave(0); },
         "40000000 00000000 10000000 {chat} {tag} 00000000000000000000000000000000000000000000000000000000"},
        {"share history", [](C& c) { c.room.shareHistory(9, 0); },
         "58000000 00000000 2a000000 {chat} {tag} 00000000 0000000000000000 0900000000000000"
         " 0000000000000000000000000000000000000000000000000000000000000000"},
        {"subject with a second text", [](C& c) { c.room.setSubject("hi", std::string("x"), 0); },
         "4d000000 00000000 11000000 {chat} {tag} 00000000000000000000000000000000000000000000000000000000"
         " 0e000001 02 6869 40000001 01 78"},
        {"empty subject", [](C& c) { c.room.setSubject("", std::nullopt, 0); },
         "45000000 00000000 11000000 {chat} {tag} 00000000000000000000000000000000000000000000000000000000"
         " 0e000001 00"},
        {"start a room with members and a peer", [room1](C& c) { DVL::StartRoomRequest::send(c.impl, 0, room1, 0); },
         "8f000000 00000000 0d000000 00000000000000000000000000000000 ffffffff"
         " 00000000000000000000000000000000000000000000000000000000"
         " 03000001 01 52"
         " 4b000001 30 0500000000000000 0000000000000000 0000000000000000"
         " 0300000000000001 0100000000000000 0000000000000000"
         " 26000006 0500000000000000 6400000000000000"},
        {"start a room with its values", [room2](C& c) { DVL::StartRoomRequest::send(c.impl, 0, room2, 0); },
         "63000000 00000000 0d000000 00000000000000000000000000000000 ffffffff"
         " 00000000000000000000000000000000000000000000000000000000"
         " 4b000001 00 3c000003 04000000 3d000003 06000000 28000001 01 74 6f000003 02000000"},
        {"load a private chat", [](C& c) { DVL::ChatLoadRequest::send(c.impl, 0, ZWT::ChatID(100, 200), 0x55, "k", 0); },
         "46000000 00000000 0c000000 c800000000000000 ffffffff 00000000 00000000000000000000000000000000"
         " ffffffff 00000000 5500000000000000 6a000001 01 6b"},
        {"load a room", [](C& c) { DVL::ChatLoadRequest::send(c.impl, 0, c.room.getChatID(), 0, "", 0); },
         "40000000 00000000 0d000000 {chat} ffffffff 00000000000000000000000000000000000000000000000000000000"},
        {"history page towards newer", [](C& c) { c.impl.loadHistoryPage(0, c.room.getChatID(), 0x10, 50, 1, 0); },
         "50000000 00000000 18000000 01000000000000000000000000000000"
         " 16000006 {chat} 13000005 1000000000000000 15000003 32000000 29000004 01000000"},
        {"history page towards older", [](C& c) { c.impl.loadHistoryPage(0, c.room.getChatID(), 0x10, 50, -1, 0); },
         "48000000 00000000 18000000 01000000000000000000000000000000"
         " 16000006 {chat} 13000005 1000000000000000 15000003 32000000"},
        {"recent chats", [](C& c) { c.impl.loadRecentChats(0, 6, 20, 0, 0); },
         "34000000 00000000 18000000 02000000000000000000000000000000 13000005 0600000000000000 15000003 14000000"},
        {"recent chats with an option", [](C& c) { c.impl.loadRecentChats(0, 6, 20, 3, 0); },
         "3c000000 00000000 18000000 02000000000000000000000000000000 13000005 0600000000000000 15000003 14000000"
         " 3c000003 03000000"},
        {"sync a channel", [](C& c) { c.impl.syncHistory(0, 9, ZWT::zeroChatID, 0); },
         "2c000000 00000000 18000000 03000000000000000000000000000000 13000005 0900000000000000"},
        {"sync a chat", [](C& c) { c.impl.syncHistory(0, 9, c.room.getChatID(), 0); },
         "40000000 00000000 18000000 03000000000000000000000000000000 16000006 {chat} 13000005 0900000000000000"},
        {"flush", [](C& c) { c.impl.requestFlush(0); },
         "20000000 00000000 18000000 04000000000000000000000000000000"},
        {"chat history", [](C& c) { c.impl.requestChatHistory(c.room.getID(), 7, true); },
         "48000000 00000000 18000000 05000000000000000000000000000000"
         " 16000006 {chat} 14000005 0700000000000000 2b000003 01000000"},
        {"plain search", [](C& c) { c.impl.searchMessages(0, c.room.getChatID(), "q", "", "", 0, 0, 10, 0); },
         "42000000 00000000 18000000 06000000000000000000000000000000"
         " 16000006 {chat} 0f000001 01 71 15000003 0a000000"},
        {"full search", [](C& c) { c.impl.searchMessages(0, c.room.getChatID(), "q", "s", "t", 8, 5, 10, 0); },
         "66000000 00000000 18000000 06000000000000000000000000000000"
         " 16000006 {chat} 0f000001 01 71 3b000001 01 73 10000001 01 74 13000005 0500000000000000"
         " 15000003 0a000000 41000005 0800000000000000"},
        {"text message", [](C& c) { c.room.sendText("hi", "", 0); },
         "67000000 00000000 12000000 {chat} {tag} " Z60 " 0f000001 02 6869"},
        {"message with the session attribute and the send flag",
         [](C& c) {
             // Set on the room, not on the message, and expected behind the text as key 31:
             // 1f000001 02 7361, the text "sa".
             c.room.impl().setSessionAttribute("sa");
             RefObj::Ptr<DVL::ChatMessage> m(new DVL::ChatMessage);
             m->text.assign("hi", 2);
             // Shows up in the header word at bytes 4 to 7 as 00001000; the plain text message has
             // zeros there.
             m->sendFlag = true;
             c.room.sendMessage(*m, 0);
         },
         "6e000000 00001000 12000000 {chat} {tag} " Z60 " 0f000001 02 6869 1f000001 02 7361"},
        {"edit of a scheduled message: its time and the scheduled time (key 216)",
         [](C& c) {
             c.room.impl().setSessionAttribute(""); // the fixture before set one
             RefObj::Ptr<DVL::ChatMessage> m(new DVL::ChatMessage);
             m->text.assign("hi", 2);
             // Lands at offset 56 of the full packet as 9900000000000000, a place that is zero in
             // a new message.
             m->valueA = 0x99;
             // Goes out low byte first, 78563412, behind the key word d8000003. The length is 96
             // for the fixed part, 7 for the text and 8 for this field, together 111 or 6f.
             m->scheduledTime = 0x12345678;
             c.room.sendMessage(*m, 0);
         },
         "6f000000 00000000 12000000 {chat} {tag} 00000000 0000000000000000 0000000000000000 9900000000000000"
         " 0000000000000000000000000000000000000000000000000000000000000000 0f000001 02 6869 d8000003 78563412"},
        {"styled message with a mention: the 12-byte item {offset, uid} as key 58, the style records as key 170",
         [](C& c) {
             // Cleared again, so that this case does not depend on which one ran before it.
             c.room.impl().setSessionAttribute("");
             RefObj::Ptr<DVL::ChatMessage> m(new DVL::ChatMessage);
             m->text.assign("hi", 2);
             // The offset takes four bytes and the uid eight with no padding between them:
             // 01000000 0220000000000000, the length 0c.
             m->mentions.push_back({1, 0x2002});
             // These eight bytes are expected unchanged behind the key word aa000001 and the
             // length 08.
             const uint8_t bold[] = {8, 0, 1, 0, 0, 0, 0, 0};
             m->blob = ZWT::makeBlob(sizeof bold, bold);
             c.room.sendMessage(*m, 0);
         },
         "85000000 00000000 12000000 {chat} {tag} " Z60 " 0f000001 02 6869 3a000001 0c 01000000 0220000000000000"
         " aa000001 08 0800010000000000"},
        {"publish", [](C& c) { c.room.publishMessage(0x99, 0); },
         "60000000 00004000 12000000 {chat} {tag} 00000000 0000000000000000 0000000000000000 9900000000000000"
         " 0000000000000000000000000000000000000000000000000000000000000000"},
        {"wipe for all", [](C& c) { c.room.wipeMessage(0x99, 0, true); },
         "60000000 00008800 12000000 {chat} {tag} 00000000 0000000000000000 0000000000000000 9900000000000000"
         " 0000000000000000000000000000000000000000000000000000000000000000"},
        {"text transaction", [](C& c) { c.room.sendTextMessage("a", "", "b", "", 0); },
         "70000000 00000000 16000000 {chat} {tag} " Z60 " 0f000001 01 61 00000000 0f000001 01 62"},
        {"conference invite", [](C& c) {
             DVL::ConfInvite invite;
             // Expected at offset 56, where the edited message above has its 0x99.
             invite.callId = 0x77;
             // Expected as key 3 with length 1; its six bytes bring the length from 96 to 102, or
             // 66.
             invite.text3 = "x";
             c.room.startCall(invite, 0);
         },
         "66000000 00000000 14000000 {chat} {tag} 00000000 0000000000000000 0000000000000000 7700000000000000"
         " 0000000000000000000000000000000000000000000000000000000000000000 03000001 01 78"},
        {"message user data", [](C& c) { c.room.sendMessageUserData(0x99, "d", 0); },
         "66000000 00000000 1c000000 {chat} {tag} 00000000 0000000000000000 0000000000000000 9900000000000000"
         " 0000000000000000000000000000000000000000000000000000000000000000 11000001 01 64"},
        {"save user data", [](C& c) { c.impl.saveUserData(3, 0x1234, 0, "xyz", 3, 0); },
         "2b000000 00000000 1b000000 00000000 03000000 3412000000000000 0000000000000000 78797a"},
        {"mark as unread", [](C& c) { c.room.markAsUnread(0x88, 0); },
         "30000000 00000000 21000000 {chat} 0600 0000 {tag} 8800000000000000"},
        {"silent notification", [](C& c) { c.room.sendNotification("n", true, 5); },
         "66000000 00000800 13000000 {chat} {tag} 00000000 0500000000000000"
         " 000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         " 0f000001 01 6e",
         false},
        {"stop a call", [](C& c) { c.room.stopCall(0x77, "r"); },
         "66000000 04000000 14000000 {chat} {tag} 00000000 0000000000000000 0000000000000000 7700000000000000"
         " 0000000000000000000000000000000000000000000000000000000000000000 2d000001 01 72",
         false},
    };
}

} // namespace

const std::vector<PacketFixture>& packetFixtures()
{
    // Built on the first call and kept, so the returned reference stays valid and later calls get
    // the same list.
    static const std::vector<PacketFixture> fixtures = makeFixtures();
    return fixtures;
}

// Turns a case's text into bytes for the given chat and tag. Both values are written as hex digits
// first, because the placeholders stand in the text, and the whole is decoded once at the end.
std::string fixtureBytes(const PacketFixture& fixture, const ZWT::ChatID& chat, uint32_t tag)
{
    std::string text = fixture.hex;
    char tagBytes[4];
    // Stored low byte first as in the packet: the tag 7 becomes 07000000.
    Utils::storeLE<uint32_t>(tagBytes, tag);
    const std::string chatHex = toHex(std::string(reinterpret_cast<const char*>(chat.bytes()), 16));
    const std::string tagHex = toHex(std::string(tagBytes, 4));
    // Each pass replaces the first placeholder left, six characters by 32 digits. The digits
    // contain no brace, so the loop ends once the last one is gone.
    for (size_t at; (at = text.find("{chat}")) != std::string::npos;)
        text.replace(at, 6, chatHex);
    for (size_t at; (at = text.find("{tag}")) != std::string::npos;)
        text.replace(at, 5, tagHex);
    // The blanks that group the digits are passed over in decoding.
    return hexBytes(text);
}

// Drops bytes 12 to 15 and keeps the rest: a join packet of 96 bytes becomes the 92 its case
// spells out, while its length word still says 96. A packet shorter than 16 bytes comes back
// unchanged, as substr would throw for a start beyond the end.
std::string withoutRequestId(const std::string& packet)
{
    return packet.size() < 16 ? packet : packet.substr(0, 12) + packet.substr(16);
}

} // namespace dvltest
