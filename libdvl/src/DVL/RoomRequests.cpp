/*
 * Builds the packets for room operations and turns their outcomes into listener reports. Each send
 * settles the request number, fills a packet, sets the channel and hands it to a request object,
 * returning the number at once; the outcome arrives later under that number. Starting a room can
 * report several failures before its final result, while a subject change is posted to the
 * client's loop by hand.
 */
#include "DVL/RoomRequests.h"

#include "ASIO/Post.h"
#include "DVL/BaseChatImpl.h"
#include "DVL/ClientImpl.h"
#include "DVL/PhoneUID.h"
#include "Log/Log.h"
#include "Utils/LittleEndian.h"
#include "ZWT/PKT/Packets.h"

namespace DVL {

namespace {

// Common path for requests on an existing chat. The channel is set before the packet is handed
// over, because the server-side account and the owner lookup both depend on it.
template <class Request, class Packet>
uint32_t startInChat(BaseChatImpl& chat, Packet* packet, uint32_t number)
{
    packet->setChannel(chat.channel());
    return startRequest<Request>(chat.client(), packet, chat.client().takeNumber(number));
}

// Key 75: one 24-byte record per member, in ascending uid order.
std::string memberRecords(const std::set<uint64_t>& members)
{
    // The zero fill matters: each record writes only 16 of its 24 bytes and leaves the last 8 at
    // zero. Two members give 48 bytes, with the second uid at 24 and its phone flag at 32.
    std::string records(members.size() * 24, '\0');
    char* at = records.data();
    for (const uint64_t uid : members) {
        Utils::storeLE<uint64_t>(at, uid);
        Utils::storeLE<uint64_t>(at + 8, isPhoneUID(uid) ? 1 : 0);
        at += 24;
    }
    return records;
}

} // namespace

uint32_t StartRoomRequest::send(ClientImpl& client, uint32_t channel, const RoomDescription& room, uint32_t number)
{
    number = client.takeNumber(number);
    const std::string records = memberRecords(room.members);
    auto* packet = new ZWT::PKT::RoomLaunch(Utils::EString(room.subject),
                                            static_cast<uint32_t>(records.size() + room.text40.size() + 64));
    packet->addString(75, records);
    if (room.peerUid != 0)
        packet->addChatID(38, ZWT::ChatID::privateChat(client.myUID(), room.peerUid));
    if (room.value60 != 0) {
        packet->addU32(60, room.value60);
        if (room.value61 != 0)
            packet->addU32(61, room.value61);
    }
    if (!room.text40.empty())
        packet->addString(40, room.text40);
    if (room.value111 != 0)
        packet->addU32(111, room.value111);
    packet->setChannel(channel);
    return startRequest<StartRoomRequest>(client, packet, number);
}

// Only an error with FLAG_FINAL takes the base class's path. Earlier ones are reported as
// MORE_ERRORS, so the listener must expect further reports under the same number.
void StartRoomRequest::onErr(ZWT::PKT::Error& packet)
{
    if (packet.flags() & ZWT::PKT::FLAG_FINAL) {
        ChatRequest::onErr(packet);
        return;
    }
    ProgressStatus status;
    status.status = ProgressStatus::MORE_ERRORS;
    // The mark is set first and the code from key 1 is ORed in, so a packet without that key still
    // reports a server error.
    status.code = ProgressStatus::kServerCodeMark;
    for (ZWT::KVReader r = packet.entries(); r.valid(); r.next()) {
        switch (r.isGroupMarker() ? 0 : r.key()) {
        case 1:
            status.code |= r.getU32();
            break;
        case 2:
            r.getString(status.text);
            break;
        case 65:
            // The uid is wrapped in a ChatID so that it fits the status's general object field.
            status.objectId = ZWT::ChatID(r.getU64(), 0);
            break;
        default:
            LOG(Log::PNC, "DVL::UI ignore KV Entry 0x%08X in invite to room error report", r.keyWord());
            break;
        }
    }
    onError(status);
}

uint32_t JoinRequest::send(BaseChatImpl& chat, uint64_t member, uint32_t number)
{
    return startInChat<JoinRequest>(chat, new ZWT::PKT::RoomJoin(chat.id().chat, chat.tag(), member), number);
}

uint32_t KickRequest::send(BaseChatImpl& chat, uint64_t member, uint32_t number)
{
    return startInChat<KickRequest>(chat, new ZWT::PKT::RoomKick(chat.id().chat, chat.tag(), member), number);
}

uint32_t LeaveRequest::send(BaseChatImpl& chat, uint32_t number)
{
    return startInChat<LeaveRequest>(chat, new ZWT::PKT::RoomLeave(chat.id().chat, chat.tag()), number);
}

uint32_t ShareHistoryRequest::send(BaseChatImpl& chat, uint64_t member, uint32_t number)
{
    return startInChat<ShareHistoryRequest>(chat, new ZWT::PKT::ShareHistory(chat.id().chat, chat.tag(), member),
                                            number);
}

uint32_t SetRoomSubjectRequest::send(BaseChatImpl& chat, const std::string& subject,
                                     const std::optional<std::string>& second, uint32_t number)
{
    ClientImpl& client = chat.client();
    number = client.takeNumber(number);
    const uint32_t extra = static_cast<uint32_t>(subject.size() + (second ? second->size() : 0) + 16);
    auto* packet = new ZWT::PKT::RoomUpdate(chat.id().chat, chat.tag(), extra);
    packet->addString(14, subject);
    // Tests presence, not content: an empty second text is still sent, while an absent one leaves
    // key 64 out.
    if (second)
        packet->addString(64, *second);
    packet->setChannel(chat.channel());
    // Holds the packet until the closure runs; detach() then passes it to the request. The lambda
    // is mutable because detach() changes the captured pointer.
    ZWT::PKT::PacketPtr held(packet);
    ASIO::postTo(client.io(), client.ref(), [held = std::move(held), number](ClientImpl& self) mutable {
        (new SetRoomSubjectRequest(self, held.detach(), number))->BaseRequest::send();
    });
    return number;
}

void SetRoomSubjectRequest::onError(const ProgressStatus& status)
{
    // The status is const, so a copy gets the names. They come from the request's own packet: the
    // chat id at offset 0 and the owner by its channel.
    ProgressStatus named = status;
    named.objectId = packet().fixedChatID(0);
    named.owner = client().uidForChannel(packet().channel());
    report(&ClientListener::dvlRoomSubjectProgress, named);
}

} // namespace DVL
