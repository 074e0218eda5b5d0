#pragma once
// The requests of one chat: sending messages and transactions (and their
// publish and wipe forms), conference invites, message user data and saved
// user data, and loading a chat with its launch reply.
//
// Each static building operation takes a request number (0: a new one from
// the client's counter), builds the packet on the calling thread (a chat
// load on the network thread), starts the request and returns the number at
// once; the outcome reaches the listener operation of the class.
//
// Thread: building operations on any thread; replies on the network thread.
// Ownership: as DVL::BaseRequest.

#include "DVL/ChatRequest.h"
#include "DVL/Messages.h"
#include "RefObj.h"
#include "Utils/EString.h"
#include "ZWT/ChatID.h"

#include <cstdint>
#include <string>

namespace DVL {

class BaseChatImpl;
class ConfInvite;

// A message together with the message it refers to.
struct ChatTransaction
{
    uint64_t id = 0;     // the target message's time (0: none yet)
    bool flag = false;   // the final form: header flag 0x40000
    RefObj::Ptr<ChatMessage> first;
    RefObj::Ptr<ChatMessage> second; // may be null
};

class ChatMessageRequest : public ChatRequest
{
public:
    ChatMessageRequest(ClientImpl& client, ZWT::PKT::BasePacket* packet, uint32_t number)
        : ChatRequest("ChatMessageRequest", client, packet, number)
    {
    }

    static uint32_t sendMessage(BaseChatImpl& chat, const ChatMessage& message, uint32_t number);
    // Why the message cannot be sent, or nothing: its packet would be
    // longer than the service reads (Protocol::kMaxPacketLength), and the
    // service closes the connection on such a packet. The packet is built
    // as sendMessage builds it for a chat with that session attribute (or
    // as sendTransaction builds it).
    static std::string tooLargeToSend(const ChatMessage& message, const std::string& sessionAttribute);
    static std::string tooLargeToSend(const ChatTransaction& transaction);
    static uint32_t sendTransaction(BaseChatImpl& chat, const ChatTransaction& transaction, uint32_t number);
    static uint32_t publish(BaseChatImpl& chat, uint64_t messageId, uint32_t number);
    static uint32_t wipe(BaseChatImpl& chat, uint64_t messageId, bool flag, uint32_t number);

    // The message id, time, chat and text of the Ok, reported at once.
    void onOk(ZWT::PKT::Ok& packet) override;
    void onSuccess(const ProgressStatus&) override {}
    void onError(const ProgressStatus& status) override { report(&ClientListener::dvlChatMessageProgress, status); }
};

class ConfInviteRequest : public ChatRequest
{
public:
    ConfInviteRequest(ClientImpl& client, ZWT::PKT::BasePacket* packet, uint32_t number)
        : ChatRequest("ConfInviteRequest", client, packet, number)
    {
    }

    static uint32_t send(BaseChatImpl& chat, const ConfInvite& invite, uint32_t number);

    void onSuccess(const ProgressStatus& status) override { reportWithChat(status); }
    void onError(const ProgressStatus& status) override { reportWithChat(status); }

private:
    // The status with the two halves of the invite's chat id as its values.
    void reportWithChat(ProgressStatus status);
};

class ListenerCallRequest : public ChatRequest
{
public:
    ListenerCallRequest(ClientImpl& client, ZWT::PKT::BasePacket* packet, uint32_t number)
        : ChatRequest("ListenerCallRequest", client, packet, number)
    {
    }

    // A MessageUserData packet; key 17 holds the bytes when there are any.
    static uint32_t sendMessageUserData(BaseChatImpl& chat, uint64_t messageId, const Utils::EString& bytes,
                                        uint32_t number);
    // A UserData packet of the channel's account with the raw bytes.
    static uint32_t saveUserData(ClientImpl& client, uint32_t key, uint64_t value, uint32_t channel,
                                 const void* bytes, uint32_t length, uint32_t number);

    void onSuccess(const ProgressStatus& status) override { reportStatus(status); }
    void onError(const ProgressStatus& status) override { reportStatus(status); }

private:
    void reportStatus(ProgressStatus status);
};

class ChatLoadRequest : public ChatRequest
{
public:
    ChatLoadRequest(ClientImpl& client, ZWT::PKT::BasePacket* packet, uint32_t number)
        : ChatRequest("ChatLoadRequest", client, packet, number)
    {
    }

    // A private chat id loads with a PChatLaunch to its peer, any other
    // with a RoomLaunch of the chat; key 106 holds the text when given.
    static uint32_t send(ClientImpl& client, uint32_t channel, const ZWT::ChatID& chat, uint64_t value,
                         const std::string& text, uint32_t number);

    void onSuccess(const ProgressStatus& status) override { report(&ClientListener::loadChatProgress, status); }
    void onError(const ProgressStatus& status) override { report(&ClientListener::loadChatProgress, status); }
    // The PChatLaunch reply of a private chat load: the chat is made or
    // updated and reported with its tag.
    void onOther(ZWT::PKT::BasePacket& packet) override;
};

} // namespace DVL
