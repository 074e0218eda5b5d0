// The requests DVL::ClientImpl starts on behalf of the facade.
#include "DVL/ChatRequests.h"
#include "DVL/ClientImpl.h"
#include "DVL/HistoryRequest.h"
#include "ZWT/PKT/Packets.h"

namespace DVL {

// Goes out for the own account (target 0) and, like other packets sent this way, is dropped when
// the session is not in the ready state.
void ClientImpl::sendSessionAttribute(const std::string& text)
{
    // The size passed is the text length plus 8, so a text of 10 bytes gives 18.
    auto* packet = new ZWT::PKT::SessionAttr(static_cast<uint32_t>(text.size() + 8));
    packet->addString(37, text);
    // Hands over the packet reference, so the packet must not be used after this call.
    sendPacket(packet, 0);
}

// Served by ListenerCallRequest, unlike the other numbered requests here, which go through
// HistoryRequest.
uint32_t ClientImpl::saveUserData(uint32_t key, uint64_t value, uint32_t channel, const void* bytes,
                                  uint32_t length, uint32_t number)
{
    return ListenerCallRequest::saveUserData(*this, key, value, channel, bytes, length, number);
}

uint32_t ClientImpl::loadRecentChats(uint32_t channel, uint64_t since, uint32_t count, uint32_t option,
                                     uint32_t number)
{
    return HistoryRequest::loadRecentChats(*this, channel, since, count, option, number);
}

// The chat comes before the starting point here, while syncHistory takes them the other way round.
uint32_t ClientImpl::loadHistoryPage(uint32_t channel, const ZWT::ChatID& chat, uint64_t from, uint32_t quantity,
                                     int32_t direction, uint32_t number)
{
    return HistoryRequest::loadHistoryPage(*this, channel, chat, from, quantity, direction, number);
}

uint32_t ClientImpl::syncHistory(uint32_t channel, uint64_t from, const ZWT::ChatID& chat, uint32_t number)
{
    return HistoryRequest::syncHistory(*this, channel, from, chat, number);
}

uint32_t ClientImpl::requestFlush(uint32_t number)
{
    return HistoryRequest::requestFlush(*this, number);
}

// Takes no number from the caller, so the returned one is the only way to match the progress
// reports to this request.
uint32_t ClientImpl::requestChatHistory(const UserChatID& chat, uint64_t value, bool flag)
{
    return HistoryRequest::requestChatHistory(*this, chat, value, flag);
}

uint32_t ClientImpl::searchMessages(uint32_t channel, const ZWT::ChatID& chat, const std::string& text,
                                    const std::string& second, const std::string& third, uint64_t value65,
                                    uint64_t from, uint32_t count, uint32_t number)
{
    // Filled by position: the three strings share a type, so swapping them would still compile and
    // search for the wrong thing.
    HistoryRequest::Search search{chat, text, second, third, value65, from, count};
    return HistoryRequest::searchMessages(*this, channel, search, number);
}

} // namespace DVL
