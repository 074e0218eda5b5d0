#pragma once
// DVL::UI::MessageInfo: the description of one history entry from which a
// chat's message store and its messages (AMessage) are made: a received or
// loaded chat message (the core record), a message composed here (text,
// addressee and the send request), a member joined or left, a linked entry
// or a service entry.
//
// Thread: the owner's (filled by the history, the tasks and sendMessage on
// the UI thread; a page answer's message on the network thread, then handed
// over). Ownership: a plain value; it holds a counted reference to the core
// message and plain pointers to the chat, the request and a linked message
// that live longer than the record.

#include "DVL/Messages.h"
#include "DVL/UserChatID.h"
#include "DVL/UI/Chats/Markup.h"
#include "RefObj.h"

#include <cstdint>
#include <string>
#include <vector>

namespace DVL::UI {

class AChat;
class AMessage;
class SendMessageRequest;

// A mentioned user and the place of the mention in the text (bytes): the
// mention record of composition (Markup.h).
using MessageMention = Mention;

struct MessageInfo
{
    static constexpr uint32_t JOIN = 1, LEAVE = 2, MESSAGE = 3, LINKED = 4, SERVICE = 5;
    static constexpr uint32_t SILENT = 0x10, WIPE = 0x20;

    UserChatID chatId;     // the address when no chat is given
    AChat* chat = nullptr; // the receiving chat; its info gives the address
    uint32_t kind = 0;
    uint32_t flags = 0;
    uint64_t id = 0;       // the server id (ts.index)
    uint64_t time = 0;     // kinds 1 and 2: the event time
    RefObj::Ptr<ChatMessage> message; // kind 3 from the service
    uint64_t first = 0;    // 1: who added / joined, 2: who left, 5: first user
    uint64_t second = 0;   // 1: joined, 2: who removed, 5: second user
    uint64_t third = 0;    // 1: the replaced user
    AMessage* linked = nullptr; // kind 4

    // Kind 3 composed here (no core message).
    uint64_t sender = 0;
    uint64_t addressee = 0;
    std::string addresseeKey;
    std::string addresseeName;
    std::string text;
    std::string appMeta;
    std::string uuid;
    std::vector<MessageMention> mentions;
    const SendMessageRequest* request = nullptr;
};

} // namespace DVL::UI
