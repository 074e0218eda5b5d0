#pragma once
// DVL::ClientListener (also DVL::Client::Listener): everything the session
// core reports to its owner. The operations keep a fixed order; those
// without a default must be implemented.
//
// Records and packets passed in are valid for the call only; a listener
// that keeps a counted one takes its own reference.
//
// Thread: every operation is called on the network thread.
// Ownership: the DVL::ClientImpl owns its listener and ends it with
// release() when it is destroyed; nothing is called after that.

#include "DVL/ListenerRecords.h"
#include "ZWT/ChatID.h"
#include "ZWT/KVReader.h"
#include "ZWT/Timestamp.h"

#include <cstdint>
#include <string>

namespace STQ7V {
struct StorageInfo;
} // namespace STQ7V

namespace ZWT::PKT {
class CallMessage;
class ChatInfo;
class ContactCmd;
class EventPacket;
class GroupPacket;
class MeetingPacket;
class PhoneCall;
class ShareHistory;
} // namespace ZWT::PKT

namespace DVL {

class ChatMessage;
class ChatNotification;
class ConfInvite;
class ContactStatus;
class Error;
class MessageUserData;
class RosterContactInfo;
struct GuestInfo;
struct ProgressStatus;

class ClientListener
{
public:
    ClientListener() = default;
    ClientListener(const ClientListener&) = delete;
    ClientListener& operator=(const ClientListener&) = delete;
    virtual ~ClientListener();

    virtual void release();
    virtual void dvlOnRequestStarted(uint32_t requestId);
    virtual void dvlOnRequestFinished(uint32_t requestId);
    // The connection is closing while the message request of this number
    // (ChatRequest::number) was the first one without an answer; its
    // abort follows with the loss.
    virtual void dvlOnClosedOnMessage(uint32_t number);
    virtual void dvlOnServerTime(ZWT::Timestamp time);
    virtual void dvlStateChanged(uint32_t state) = 0;
    virtual void dvlError(Error& error) = 0;
    virtual void dvlOnStorageInfo(const STQ7V::StorageInfo& info);
    virtual void dvlOnEventsSync(ZWT::Timestamp time);
    virtual void dvlOnPong();
    virtual void dvlOnUserData(uint64_t owner, uint32_t key, uint64_t value, const char* data, uint32_t length) = 0;
    virtual void dvlOnUserDataProgress(uint64_t owner, uint32_t number, const ProgressStatus& status) = 0;
    virtual void dvlOnPersonalInvite(const PersonalInviteRecord& invite) = 0;
    virtual void dvlOnSelfInfo(uint64_t vipValue, bool ottFlag);
    virtual void onSecondLoginProgress(uint32_t number, const ProgressStatus& status);
    virtual void dvlOnSubChannelReady(uint32_t channel, uint64_t uid, const std::string& token);
    virtual void dvlOnSessionReady(uint32_t channel, uint64_t owner);
    virtual void dvlOnReadyChat(uint32_t channel, uint64_t owner, const ZWT::ChatID& chat);
    virtual void dvlOnCloseChat(uint32_t channel, uint64_t owner, const ZWT::ChatID& chat);
    virtual void dvlOnRequestProgress(uint32_t channel, uint32_t number, const ProgressStatus& status);
    // Returns a new record holding one reference for the caller.
    virtual RosterContactInfo* createRosterContactInfo();
    virtual void dvlOnRosterItem(uint32_t channel, RosterContactInfo& item, uint8_t added);
    virtual void dvlOnRosterItemRemoved(uint32_t channel, RosterContactInfo& item);
    virtual void dvlOnContactStatus(uint32_t channel, uint64_t uid, uint32_t location, ContactStatus& status);
    virtual void dvlOnContactOffline(uint32_t channel, uint64_t uid, uint32_t location);
    // Keeps its place in the order; nothing calls it.
    virtual void dvlOnReserved();
    // True when the listener read the group's entries itself.
    virtual bool dvlOnRosterGroup(uint32_t channel, uint64_t groupId, ZWT::KVReader& reader);
    virtual void dvlOnUserInfo(uint32_t channel, uint64_t uid, ZWT::KVReader& reader);
    virtual void dvlOnContactInfo(uint32_t channel, ZWT::PKT::ContactCmd* packet);
    virtual void dvlOnSuggestedList(uint32_t channel, ZWT::PKT::ContactCmd* packet);
    virtual void dvlOnSubscriptionUpdated(uint64_t subscription, uint64_t version);
    virtual void loadChatProgress(uint32_t channel, uint32_t number, const ProgressStatus& status) = 0;
    virtual void dvlStartRoomProgress(uint32_t channel, uint32_t number, const ProgressStatus& status) = 0;
    virtual void dvlRoomJoinProgress(uint32_t channel, uint32_t number, const ProgressStatus& status) = 0;
    virtual void dvlRoomKickProgress(uint32_t channel, uint32_t number, const ProgressStatus& status) = 0;
    virtual void dvlRoomLeaveProgress(uint32_t channel, uint32_t number, const ProgressStatus& status) = 0;
    virtual void dvlRoomSubjectProgress(uint32_t channel, uint32_t number, const ProgressStatus& status) = 0;
    virtual void dvlShareHistoryProgress(uint32_t channel, uint32_t number, const ProgressStatus& status);
    virtual void dvlRoomUpdated(uint32_t channel, const RoomRecord& room) = 0;
    virtual void dvlRoomJoined(uint32_t channel, const MembershipRecord& join) = 0;
    virtual void dvlRoomKick(uint32_t channel, const MembershipRecord& kick) = 0;
    virtual void dvlChatGuestJoined(uint32_t channel, const GuestInfo& guest) = 0;
    virtual void dvlChatGuestLeave(uint32_t channel, const GuestInfo& guest) = 0;
    virtual void dvlChatMessageProgress(uint32_t channel, uint32_t number, const ProgressStatus& status) = 0;
    virtual void dvlConfInvProgress(uint32_t channel, uint32_t number, const ProgressStatus& status) = 0;
    virtual void dvlMessageUserDataProgress(uint32_t channel, uint32_t number, const ProgressStatus& status) = 0;
    virtual void dvlNotification(uint32_t channel, ChatNotification& notification) = 0;
    // The record is the listener's for the call; to keep it, add a reference
    // (the core fills a record nobody kept again for the next message).
    virtual void dvlChatMessage(uint32_t channel, ChatMessage& message) = 0;
    virtual void dvlMessageUserData(uint32_t channel, MessageUserData& data) = 0;
    virtual void dvlMRS(uint32_t channel, const ReadStatusRecord& status) = 0;
    virtual void dvlMDS(uint32_t channel, const DeliveryStatusRecord& status) = 0;
    virtual void dvlChatConfig(uint32_t channel, const UserChatID& chat, uint32_t subtype, uint32_t value) = 0;
    virtual void dvlChatInfo(ZWT::PKT::ChatInfo* packet) = 0;
    virtual void dvlConfInvite(uint32_t channel, ConfInvite& invite) = 0;
    virtual void dvlOnShareHisotry(uint32_t channel, ZWT::PKT::ShareHistory* packet, bool fromHistory, bool sync);
    virtual void dvlOnPhoneNumberLookupResponse(const PhoneLookupRecord& lookup) = 0;
    virtual void dvlHistoryProgress(uint32_t channel, uint32_t number, uint8_t subtype, const ProgressStatus& status) = 0;
    virtual void dvlRecentChatsProgress(uint32_t channel, uint32_t number, const ProgressStatus& status,
                                        uint32_t option) = 0;
    virtual void dvlOnRecentCalls(uint32_t channel, ZWT::PKT::CallMessage* packet);
    virtual void dvlOnPhoneCall(uint32_t channel, ZWT::PKT::PhoneCall* packet);
    virtual void dvlOnMeetingPacket(uint32_t channel, ZWT::PKT::MeetingPacket* packet);
    virtual void dvlOnGroupPacket(uint32_t channel, ZWT::PKT::GroupPacket* packet);
    virtual void dvlOnEventPacket(uint32_t channel, ZWT::PKT::EventPacket* packet);
};

} // namespace DVL
