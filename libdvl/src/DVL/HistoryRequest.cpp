/*
 * Builds history request packets on the caller's thread and handles their answers on the network
 * thread. Each building operation settles the request number, fills a packet and posts a closure
 * that creates and sends the request, so the number is returned before the request exists. Replies
 * that come before the end go through onOther() to the client's handlers for live packets or to
 * the listener. The final Ok leads to a progress report, except that for recent chats it is first
 * walked for one record per chat. The subtype in the packet's first byte decides between these
 * paths.
 */
#include "DVL/HistoryRequest.h"

#include "ASIO/Post.h"
#include "DVL/ClientImpl.h"
#include "Log/Log.h"
#include "Utils/LittleEndian.h"
#include "ZWT/PKT/Packets.h"

namespace DVL {

namespace {

ZWT::PKT::HistoryRequest* historyPacket(uint8_t subtype, uint32_t channel, uint32_t extra)
{
    auto* packet = new ZWT::PKT::HistoryRequest(subtype, extra);
    packet->setChannel(channel);
    return packet;
}

} // namespace

// subtype() reads the packet held by the base, which is constructed before the members, so m_sync
// can be set from it here.
HistoryRequest::HistoryRequest(ClientImpl& client, ZWT::PKT::BasePacket* packet, uint32_t number, uint32_t option)
    : ChatRequest("HistoryRequest", client, packet, number), m_option(option), m_sync(subtype() == SYNC)
{
    LOG(Log::DBG, "DVL::HistoryRequest[%p] %u created for cookie %u", static_cast<void*>(this), requestId(), number);
}

void HistoryRequest::post(ClientImpl& client, ZWT::PKT::BasePacket* packet, uint32_t number, uint32_t option)
{
    // The closure owns the packet until it runs, so one destroyed without running still lets the
    // packet go. detach() then hands it to the request, which is why the lambda is mutable.
    ZWT::PKT::PacketPtr held(packet);
    ASIO::postTo(client.io(), client.ref(), [held = std::move(held), number, option](ClientImpl& self) mutable {
        (new HistoryRequest(self, held.detach(), number, option))->send();
    });
}

uint32_t HistoryRequest::loadRecentChats(ClientImpl& client, uint32_t channel, uint64_t since, uint32_t count,
                                         uint32_t option, uint32_t number)
{
    // Settled before posting, so that the caller can match later reports with the number it gets
    // back.
    number = client.takeNumber(number);
    auto* packet = historyPacket(RECENT_CHATS, channel, 32);
    packet->addU64(19, since);
    packet->addU32(21, count);
    // Option 0 is left out of the packet but still travels with the request, because each
    // recent-chats report repeats it.
    if (option != 0)
        packet->addU32(60, option);
    post(client, packet, number, option);
    return number;
}

uint32_t HistoryRequest::loadHistoryPage(ClientImpl& client, uint32_t channel, const ZWT::ChatID& chat,
                                         uint64_t from, uint32_t quantity, int32_t direction, uint32_t number)
{
    number = client.takeNumber(number);
    auto* packet = historyPacket(PAGE, channel, 48);
    packet->addChatID(22, chat);
    packet->addU64(19, from);
    packet->addU32(21, quantity);
    // Only a positive direction is written, always as 1; 0 and -1 give the same packet, without
    // key 41.
    if (direction > 0)
        packet->addS32(41, 1);
    post(client, packet, number, 0);
    return number;
}

uint32_t HistoryRequest::syncHistory(ClientImpl& client, uint32_t channel, uint64_t from, const ZWT::ChatID& chat,
                                     uint32_t number)
{
    number = client.takeNumber(number);
    auto* packet = historyPacket(SYNC, channel, 32);
    // An absent key 22, not a zero id, is what asks for the whole channel.
    if (!chat.isZero())
        packet->addChatID(22, chat);
    packet->addU64(19, from);
    post(client, packet, number, 0);
    return number;
}

uint32_t HistoryRequest::requestFlush(ClientImpl& client, uint32_t number)
{
    number = client.takeNumber(number);
    post(client, historyPacket(FLUSH, 0, 0), number, 0);
    return number;
}

uint32_t HistoryRequest::requestChatHistory(ClientImpl& client, const UserChatID& chat, uint64_t value, bool flag)
{
    const uint32_t number = client.nextNumber();
    auto* packet = historyPacket(CHAT_HISTORY, 0, 40);
    packet->addChatID(22, chat.chat);
    packet->addU64(20, value);
    if (flag)
        packet->addU32(43, 1);
    ZWT::PKT::PacketPtr held(packet);
    // Copied because the closure runs later, when the caller's chat reference may no longer be
    // valid.
    const uint64_t owner = chat.owner;
    ASIO::postTo(client.io(), client.ref(), [held = std::move(held), number, owner](ClientImpl& self) mutable {
        // The channel is looked up when the closure runs, so post(), which takes a packet with its
        // channel already set, cannot be used here.
        const std::optional<uint32_t> channel = self.channelForUID(owner);
        auto* request = new HistoryRequest(self, held.detach(), number, 0);
        if (!channel) {
            // On channel 0 it would ask as the main account.
            request->abort();
            // This path never reaches send(), so the reference held since creation is given up
            // here.
            request->release();
            return;
        }
        request->packet().setChannel(*channel);
        request->send();
    });
    return number;
}

uint32_t HistoryRequest::searchMessages(ClientImpl& client, uint32_t channel, const Search& search, uint32_t number)
{
    number = client.takeNumber(number);
    auto* packet = historyPacket(
        SEARCH, channel, static_cast<uint32_t>(search.text.size() + search.second.size() + search.third.size() + 96));
    packet->addChatID(22, search.chat);
    packet->addString(15, search.text);
    // Empty texts and zero values leave their keys out, while the chat, the main text and the
    // count are written whatever they hold.
    if (!search.second.empty())
        packet->addString(59, search.second);
    if (!search.third.empty())
        packet->addString(16, search.third);
    if (search.from != 0)
        packet->addU64(19, search.from);
    packet->addU32(21, search.count);
    if (search.value65 != 0)
        packet->addU64(65, search.value65);
    post(client, packet, number, 0);
    return number;
}

void HistoryRequest::onOther(ZWT::PKT::BasePacket& reply)
{
    switch (reply.type()) {
    // The sync flag goes along with each room change, so the client can tell synced changes from
    // those of other history requests.
    case ZWT::PKT::RoomJoin::Type:
        client().onRoomJoin(reply, m_sync);
        break;
    case ZWT::PKT::RoomKick::Type:
        client().onRoomKick(reply, m_sync);
        break;
    case ZWT::PKT::RoomLeave::Type:
        client().onRoomLeave(reply, m_sync);
        break;
    case ZWT::PKT::ChatMessage::Type:
        client().onChatMessage(reply, number(), m_sync ? 1 : 0);
        break;
    case ZWT::PKT::ChatInfo::Type:
        // The cast relies on the type matched by this case.
        client().listener().dvlChatInfo(static_cast<ZWT::PKT::ChatInfo*>(&reply));
        break;
    case ZWT::PKT::ShareHistory::Type:
        client().onShareHistory(reply, true, m_sync);
        break;
    default:
        LOG(Log::PNC, "DVL:: Unsuported packet %u as history response", reply.type());
        break;
    }
}

void HistoryRequest::onOk(ZWT::PKT::Ok& packet)
{
    // The recent-chats Ok holds records ahead of its totals, so it is read here and the base
    // handler is not called for it.
    if (subtype() == RECENT_CHATS)
        readRecentChats(packet);
    else
        ChatRequest::onOk(packet);
}

void HistoryRequest::onSuccess(const ProgressStatus& status)
{
    // A flush reports twice: first the time up to which events are in, then the ordinary progress
    // report.
    if (subtype() == FLUSH)
        client().listener().dvlOnEventsSync(ZWT::Timestamp(status.time));
    client().listener().dvlHistoryProgress(packet().channel(), number(), subtype(), status);
}

void HistoryRequest::onError(const ProgressStatus& status)
{
    // Failures must use the same listener call as the records, as it is the one that carries the
    // option.
    if (subtype() == RECENT_CHATS)
        client().listener().dvlRecentChatsProgress(packet().channel(), number(), status, m_option);
    else
        client().listener().dvlHistoryProgress(packet().channel(), number(), subtype(), status);
}

// A group marker ends each record and one more marker ends the list. With entries 22, 11, M, 22,
// 11, M, M, totals, the inner loop stops at the first M and steps over it, the second record does
// the same, and the third M stops the outer loop. The reader is then moved past it and stands on
// the totals.
void HistoryRequest::readRecentChats(ZWT::PKT::Ok& ok)
{
    const uint32_t channel = packet().channel();
    // The owner comes from the channel of the Ok, while the reports name the channel of the
    // request.
    const uint64_t owner = client().uidForChannel(ok.channel());
    ClientListener& listener = client().listener();
    ZWT::KVReader r = ok.entries();
    // Every record and every step consumes at least one entry: the walk
    // ends with the entries, whatever they announce.
    while (r.valid() && !r.isGroupMarker()) {
        // Made anew for each record, so a key missing from one chat does not show the value of the
        // chat before.
        ProgressStatus record;
        record.status = ProgressStatus::MORE_ERRORS;
        for (; r.valid() && !r.isGroupMarker(); r.next()) {
            switch (r.key()) {
            case 11:
                record.time = r.getU64();
                break;
            case 22:
                record.objectId = r.getChatID();
                record.owner = owner;
                // Shifted by one, so kind 0 is reported as 1.
                record.objectKind = static_cast<int32_t>(record.objectId.kind()) + 1;
                break;
            case 25:
                // Fills just the first four bytes, low byte first: 0x01020304 is stored as 04 03
                // 02 01.
                Utils::storeLE<uint32_t>(record.chatId.bytes(), r.getU32());
                break;
            case 51:
                record.value = r.getU64();
                break;
            default:
                LOG(Log::PNC, "DVL:: Unexpected key 0x%08X in recent chats response", r.keyWord());
                break;
            }
        }
        if (r.valid())
            r.next();
        // Also catches a record without key 22, whose id is still the initial zero.
        if (record.objectId.isZero())
            LOG(Log::PNC, "Skip ZERO chat ID in recent response");
        else
            listener.dvlRecentChatsProgress(channel, number(), record, m_option);
    }
    if (r.valid())
        r.next();
    // Sent after all the records, so the listener can take the SUCCESS status as the end of the
    // list; with no records it is the sole report.
    ProgressStatus total;
    total.status = ProgressStatus::SUCCESS;
    // Continues with the same reader, so the list and its closing marker must be behind it by now.
    total.readOk(r, owner);
    listener.dvlRecentChatsProgress(channel, number(), total, m_option);
}

} // namespace DVL
