#pragma once
// DVL::HistoryRequest: the history requests of one HistoryRequest packet
// type, told apart by the subtype in its first byte - 1 a page of one
// chat's history, 2 the recent chats, 3 a sync, 4 a flush, 5 a chat's
// history, 6 a search. The messages and room changes of the answer arrive
// as replies under the request id and are handled as live packets (with
// the request number and, for a sync, the sync flag); the final Ok ends the
// request. The recent chats come as records inside that final Ok: one
// status-2 report per chat, then the final status-3 report.
//
// The building operations post a closure that makes the request on the
// network thread; each returns the request number at once.
//
// Thread: building on any thread; everything else on the network thread.
// Ownership: as DVL::BaseRequest.

#include "DVL/ChatRequest.h"
#include "DVL/UserChatID.h"
#include "ZWT/ChatID.h"

#include <cstdint>
#include <string>

namespace DVL {

class HistoryRequest : public ChatRequest
{
public:
    enum Subtype : uint8_t {
        PAGE = 1,
        RECENT_CHATS = 2,
        SYNC = 3,
        FLUSH = 4,
        CHAT_HISTORY = 5,
        SEARCH = 6,
    };

    // option: the recent-chats option, reported with every status.
    HistoryRequest(ClientImpl& client, ZWT::PKT::BasePacket* packet, uint32_t number, uint32_t option);

    static uint32_t loadRecentChats(ClientImpl& client, uint32_t channel, uint64_t since, uint32_t count,
                                    uint32_t option, uint32_t number);
    // Towards newer messages when direction > 0, else towards older ones.
    static uint32_t loadHistoryPage(ClientImpl& client, uint32_t channel, const ZWT::ChatID& chat, uint64_t from,
                                    uint32_t quantity, int32_t direction, uint32_t number);
    // The zero chat id syncs the whole channel.
    static uint32_t syncHistory(ClientImpl& client, uint32_t channel, uint64_t from, const ZWT::ChatID& chat,
                                uint32_t number);
    static uint32_t requestFlush(ClientImpl& client, uint32_t number);
    // Sent on the channel of the chat's owner, found on the network thread.
    static uint32_t requestChatHistory(ClientImpl& client, const UserChatID& chat, uint64_t value, bool flag);
    struct Search
    {
        ZWT::ChatID chat;
        std::string text;
        std::string second;
        std::string third;
        uint64_t value65 = 0;
        uint64_t from = 0;
        uint32_t count = 0;
    };
    static uint32_t searchMessages(ClientImpl& client, uint32_t channel, const Search& search, uint32_t number);

    uint8_t subtype() const noexcept { return packet().fixedU8(0); }
    bool sync() const noexcept { return m_sync; }

    void onOther(ZWT::PKT::BasePacket& packet) override;
    void onOk(ZWT::PKT::Ok& packet) override;
    void onSuccess(const ProgressStatus& status) override;
    void onError(const ProgressStatus& status) override;

private:
    // Builds the request on the network thread and sends it; channel empty
    // for none (a flush), or found from an owner uid (a chat history).
    static void post(ClientImpl& client, ZWT::PKT::BasePacket* packet, uint32_t number, uint32_t option);
    void readRecentChats(ZWT::PKT::Ok& ok);

    const uint32_t m_option;
    const bool m_sync;
};

} // namespace DVL
