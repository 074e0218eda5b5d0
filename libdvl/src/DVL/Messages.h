#pragma once
// The message records the session core hands to the core listener, filled
// from the chat message information of ChatMessage and NotifyMessage packets
// and from MessageUserData packets. Texts are shared, reference-counted
// byte blocks, so copying a record into a closure costs no text copies; the
// texts of one received message share a single block.
//
// Thread: filled on the network thread, then read-only; reference counted.

#include "DVL/UserChatID.h"
#include "RefObj.h"
#include "Utils/SharedString.h"
#include "ZWT/Blob.h"
#include "ZWT/ChatMessageInfo.h"

#include <array>
#include <cstdint>
#include <vector>

namespace DVL {

class BaseMessage : public RefObj
{
public:
    UserChatID chat;
    uint64_t senderUid = 0;    // first party
    bool senderFlag = false;   // first-party flag
    bool ownFlag = false;      // sender is the own account (sender flag clear)
    uint64_t peerUid = 0;      // second party
    bool peerFlag = false;
    Utils::SharedString text; // key 15
    uint64_t valueA = 0;
    // Key 58: the mention items, read only when the text holds at least one
    // whole 12-byte item.
    std::vector<ZWT::MentionItem> mentions;
    // A second list of the same items, kept for the client model.
    std::vector<ZWT::MentionItem> secondItems;
};

class ChatNotification : public BaseMessage
{
};

class ChatMessage : public BaseMessage
{
public:
    ChatMessage() = default;
    ChatMessage(const ChatMessage&) = delete;
    ChatMessage& operator=(const ChatMessage&) = delete;
    ~ChatMessage() override;

    Utils::SharedString text57;
    // Keys 33 and 34 for an own message, 31 and 32 otherwise.
    Utils::SharedString peerText1;
    Utils::SharedString peerText2;
    Utils::SharedString text16;
    Utils::SharedString text17;
    Utils::SharedString text64;
    Utils::SharedString text69;
    Utils::SharedString text70;
    Utils::SharedString text40;
    uint64_t valueB = 0;
    uint32_t scheduledTime = 0; // key 216
    std::vector<std::array<uint8_t, ZWT::kItem105Size>> items105;
    ZWT::Blob* blob = nullptr;  // owned; made with ZWT::makeBlob
    bool historyFlag = false;   // header flag 0x8
    bool wipeFlag = false;      // header flag 0x80000
    bool silentFlag = false;    // header flag 0x200000
    bool sendFlag = false;      // outgoing only: header flag 0x100000
    uint64_t value1 = 0;        // given by the processor
    uint64_t value2 = 0;
};

class MessageUserData : public RefObj
{
public:
    UserChatID chat;
    uint64_t valueA = 0;        // AMessage fixed part 40
    Utils::SharedString text;  // key 17
};

// The whole 16-byte items of a key-105 text (a trailing part is ignored).
void readItems105(const Utils::EString& items, std::vector<std::array<uint8_t, ZWT::kItem105Size>>& out);

} // namespace DVL
