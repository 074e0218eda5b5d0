#pragma once
// DVL::UI::DVLListener: the client model's core listener. The core calls
// it on the network thread for everything that arrives from the service;
// it turns each notification into a task of the resolver that serves the
// notification's channel, a post to the UI thread, or a call on the
// network side of the bridge. After the UI side has closed every operation
// does nothing but its trace line.
//
// Thread: network thread. Ownership: owned by the core's session object,
// which releases it on the network thread; it holds a counted reference to
// its NetClient (the cycle is broken when the bridge drops the core).

#include "DVL/ClientListener.h"
#include "RefObj.h"

namespace DVL::UI {

class NetClient;
class Resolver;
class ResolvTask;

class DVLListener : public ClientListener
{
public:
    explicit DVLListener(NetClient& netClient);
    ~DVLListener() override;

    void dvlOnRequestStarted(uint32_t requestId) override;
    void dvlOnRequestFinished(uint32_t requestId) override;
    void dvlOnClosedOnMessage(uint32_t number) override;
    void dvlOnServerTime(ZWT::Timestamp time) override;
    void dvlStateChanged(uint32_t state) override;
    void dvlError(Error& error) override;
    void dvlOnStorageInfo(const STQ7V::StorageInfo& info) override;
    void dvlOnEventsSync(ZWT::Timestamp time) override;
    void dvlOnPong() override;
    void dvlOnUserData(uint64_t owner, uint32_t key, uint64_t value, const char* data, uint32_t length) override;
    void dvlOnUserDataProgress(uint64_t owner, uint32_t number, const ProgressStatus& status) override;
    void dvlOnPersonalInvite(const PersonalInviteRecord& invite) override;
    void dvlOnSelfInfo(uint64_t vipValue, bool ottFlag) override;
    void onSecondLoginProgress(uint32_t number, const ProgressStatus& status) override;
    void dvlOnSubChannelReady(uint32_t channel, uint64_t uid, const std::string& token) override;
    void dvlOnSessionReady(uint32_t channel, uint64_t owner) override;
    void dvlOnReadyChat(uint32_t channel, uint64_t owner, const ZWT::ChatID& chat) override;
    void dvlOnCloseChat(uint32_t channel, uint64_t owner, const ZWT::ChatID& chat) override;
    void dvlOnRequestProgress(uint32_t channel, uint32_t number, const ProgressStatus& status) override;
    RosterContactInfo* createRosterContactInfo() override;
    void dvlOnRosterItem(uint32_t channel, RosterContactInfo& item, uint8_t added) override;
    void dvlOnRosterItemRemoved(uint32_t channel, RosterContactInfo& item) override;
    void dvlOnContactStatus(uint32_t channel, uint64_t uid, uint32_t location, ContactStatus& status) override;
    void dvlOnContactOffline(uint32_t channel, uint64_t uid, uint32_t location) override;
    void dvlOnUserInfo(uint32_t channel, uint64_t uid, ZWT::KVReader& reader) override;
    void dvlOnContactInfo(uint32_t channel, ZWT::PKT::ContactCmd* packet) override;
    void dvlOnSuggestedList(uint32_t channel, ZWT::PKT::ContactCmd* packet) override;
    void dvlOnSubscriptionUpdated(uint64_t subscription, uint64_t version) override;
    void loadChatProgress(uint32_t channel, uint32_t number, const ProgressStatus& status) override;
    void dvlStartRoomProgress(uint32_t channel, uint32_t number, const ProgressStatus& status) override;
    void dvlRoomJoinProgress(uint32_t channel, uint32_t number, const ProgressStatus& status) override;
    void dvlRoomKickProgress(uint32_t channel, uint32_t number, const ProgressStatus& status) override;
    void dvlRoomLeaveProgress(uint32_t channel, uint32_t number, const ProgressStatus& status) override;
    void dvlRoomSubjectProgress(uint32_t channel, uint32_t number, const ProgressStatus& status) override;
    void dvlShareHistoryProgress(uint32_t channel, uint32_t number, const ProgressStatus& status) override;
    void dvlRoomUpdated(uint32_t channel, const RoomRecord& room) override;
    void dvlRoomJoined(uint32_t channel, const MembershipRecord& join) override;
    void dvlRoomKick(uint32_t channel, const MembershipRecord& kick) override;
    void dvlChatGuestJoined(uint32_t channel, const GuestInfo& guest) override;
    void dvlChatGuestLeave(uint32_t channel, const GuestInfo& guest) override;
    void dvlChatMessageProgress(uint32_t channel, uint32_t number, const ProgressStatus& status) override;
    void dvlConfInvProgress(uint32_t channel, uint32_t number, const ProgressStatus& status) override;
    void dvlMessageUserDataProgress(uint32_t channel, uint32_t number, const ProgressStatus& status) override;
    void dvlNotification(uint32_t channel, ChatNotification& notification) override;
    void dvlChatMessage(uint32_t channel, ChatMessage& message) override;
    void dvlMessageUserData(uint32_t channel, MessageUserData& data) override;
    void dvlMRS(uint32_t channel, const ReadStatusRecord& status) override;
    void dvlMDS(uint32_t channel, const DeliveryStatusRecord& status) override;
    void dvlChatConfig(uint32_t channel, const UserChatID& chat, uint32_t subtype, uint32_t value) override;
    void dvlChatInfo(ZWT::PKT::ChatInfo* packet) override;
    void dvlConfInvite(uint32_t channel, ConfInvite& invite) override;
    void dvlOnShareHisotry(uint32_t channel, ZWT::PKT::ShareHistory* packet, bool fromHistory, bool sync) override;
    void dvlOnPhoneNumberLookupResponse(const PhoneLookupRecord& lookup) override;
    void dvlHistoryProgress(uint32_t channel, uint32_t number, uint8_t subtype, const ProgressStatus& status) override;
    void dvlRecentChatsProgress(uint32_t channel, uint32_t number, const ProgressStatus& status,
                                uint32_t option) override;
    void dvlOnRecentCalls(uint32_t channel, ZWT::PKT::CallMessage* packet) override;
    void dvlOnPhoneCall(uint32_t channel, ZWT::PKT::PhoneCall* packet) override;
    void dvlOnMeetingPacket(uint32_t channel, ZWT::PKT::MeetingPacket* packet) override;
    void dvlOnGroupPacket(uint32_t channel, ZWT::PKT::GroupPacket* packet) override;
    void dvlOnEventPacket(uint32_t channel, ZWT::PKT::EventPacket* packet) override;

private:
    bool clientSet() const;
    // Chats in trace lines: "%c:%lX:%lX" and "%c:%lX:%lX@%lu".
    static std::string chatText(const ZWT::ChatID& chat);
    static std::string chatText(const UserChatID& chat) { return chat.toLogString(); }
    // The core's state of a chat copied into its info; its UI re-synced on a change.
    void syncChatWithCore(Resolver& resolver, const UserChatID& chat, bool loaded);
    Resolver& resolverOf(uint32_t channel) const;
    // The request tracker: the status goes to the callback registered
    // under the number, queued behind (or, past, ahead of) the persona;
    // reportedAgain as RequestTrackerTask takes it.
    void track(uint32_t channel, uint32_t number, const ProgressStatus& status, bool past = false,
               bool reportedAgain = false);
    // Posts fn to the UI thread; it runs only while the client is set.
    void postToClient(std::function<void(NetClient&)> fn);

    RefObj::Ptr<NetClient> m_netClient;
};

} // namespace DVL::UI
