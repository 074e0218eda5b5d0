/*
 * Builds incoming room packets, feeds them to a test session and describes the resulting chat as
 * one line of text. The builders write numbers at fixed byte offsets and add texts under numeric
 * keys; each returns a pointer that owns the new packet. A test passes a list of them to apply,
 * which feeds them in order and then runs the loop, and compares what state returns.
 */
#include "ChatFixtures.h"
#include "support/TestSupport.h"

#include "Utils/LittleEndian.h"

#include <cstdio>

namespace dvltest {

void ChatSession::apply(const std::vector<ZWT::PKT::PacketPtr>& packets)
{
    for (const ZWT::PKT::PacketPtr& packet : packets)
        feed(*packet);
    run();
}

std::string ChatSession::state(const ZWT::ChatID& chat)
{
    const auto base = impl().chats().getChat(key(chat));
    if (!base)
        return "none";
    std::string out;
    // A chat that is not found as a group chat has no version or subject, so its line starts at
    // "m=". A member 5 with the values 1, 2 and 3 adds "5:1/2/3,".
    if (const auto group = impl().chats().findGroupChat(key(chat)))
        out = "v" + std::to_string(group->version()) + " s=" + group->subject() + " ";
    out += "m=";
    for (const auto& [uid, m] : base->members())
        out += std::to_string(uid) + ":" + std::to_string(m.first) + "/" + std::to_string(m.second) + "/" +
               std::to_string(m.since) + ",";
    out += " g=";
    std::vector<uint64_t> guests;
    base->getGuestUIDs(guests);
    for (const uint64_t uid : guests)
        out += std::to_string(uid) + ",";
    return out;
}

ZWT::PKT::PacketPtr launch(uint64_t version, const std::string& subject)
{
    auto* packet = new ZWT::PKT::RoomLaunch(kRoom);
    packet->setFixed<uint32_t>(16, kRoomTag);
    packet->setFixed<uint64_t>(24, version);
    // An empty subject leaves key 14 out altogether, while update() adds the key even for an empty
    // text.
    if (!subject.empty())
        packet->addString(14, subject);
    return ZWT::PKT::PacketPtr(packet);
}

ZWT::PKT::PacketPtr join(uint64_t version, uint64_t member, uint64_t replaced, uint32_t flags)
{
    auto* packet = new ZWT::PKT::RoomJoin(kRoom, kRoomTag, member);
    packet->setFixed<uint64_t>(56, version);
    packet->setFixed<uint64_t>(72, replaced);
    packet->addFlags(flags);
    return ZWT::PKT::PacketPtr(packet);
}

ZWT::PKT::PacketPtr kick(uint64_t version, uint64_t member, uint32_t flags)
{
    auto* packet = new ZWT::PKT::RoomKick(kRoom, kRoomTag, member);
    packet->setFixed<uint64_t>(56, version);
    packet->addFlags(flags);
    return ZWT::PKT::PacketPtr(packet);
}

ZWT::PKT::PacketPtr leave(uint64_t version, uint64_t member)
{
    auto* packet = new ZWT::PKT::RoomLeave(kRoom, kRoomTag);
    packet->setFixed<uint64_t>(24, member);
    packet->setFixed<uint64_t>(40, version);
    return ZWT::PKT::PacketPtr(packet);
}

ZWT::PKT::PacketPtr update(uint64_t version, const std::string& subject)
{
    auto* packet = new ZWT::PKT::RoomUpdate(kRoom, kRoomTag, 32);
    packet->setFixed<uint64_t>(32, version);
    packet->addString(14, subject);
    return ZWT::PKT::PacketPtr(packet);
}

ZWT::PKT::PacketPtr guest(uint64_t uid, const std::string& name, bool left, const ZWT::ChatID& chat)
{
    auto* packet = new ZWT::PKT::GuestJoined(chat, kRoomTag, uid, 32);
    packet->addString(26, name);
    // Joining and leaving use the same packet type; the flag alone tells them apart.
    if (left)
        packet->addFlags(ZWT::PKT::FLAG_END);
    return ZWT::PKT::PacketPtr(packet);
}

std::string marks(const std::vector<std::vector<uint64_t>>& records)
{
    std::string out;
    for (const auto& record : records)
        for (const uint64_t v : record) {
            // Each value takes 8 bytes, low byte first: the record {5, 1, 0} gives 24 bytes, with
            // 05 at offset 0 and 01 at offset 8.
            char bytes[8];
            Utils::storeLE<uint64_t>(bytes, v);
            out.append(bytes, 8);
        }
    return out;
}

std::string hexBytes(const std::string& digits)
{
    return support::fromHex(digits);
}

std::string toHex(const std::string& bytes)
{
    std::string out;
    char two[3];
    // Read as unsigned, the byte 0x80 prints as "80"; a negative char would widen to ffffff80 and
    // be cut to "ff" by the three-byte buffer.
    for (const unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

} // namespace dvltest
