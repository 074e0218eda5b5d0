#pragma once
// DVL::UI::PhoneCall: the client's model of one phone call of one account:
// a one-to-one call, a group call, a meeting, or a call carried by a chat
// (its RemoteNumber is "chat:" and the chat's 48-digit user chat id). It
// holds the service's description, the members, the highest status
// reached, derived state flags and local flags, and the queue of actions
// that carry the application's requests to the service behind the action
// gate. The service's answers reach it only through the manager's
// handlers, which update it and recompute its state (updateState).
//
// Statuses (service status and highest status alike): 0 none yet, 1 a
// progress value, 2 ringing or waiting, 3 established, 4 failed, 5 closed
// (set only by the manager).
//
// Thread: UI thread. Ownership: reference counted; created and owned by
// the APhoneCallManager (the application may hold references too). The
// back reference to the manager is plain and cleared by the manager when
// it drops the call or is destroyed, so a call never reaches a manager
// that is gone.

#include "DVL/UI/Calls/PhoneCallInfo.h"
#include "DVL/UserChatID.h"
#include "RefObj.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace DVL::UI {

class APhoneCallManager;
class NetClient;
class PhoneCallAction;

class PhoneCall : public RefObj
{
public:
    // Local flags: set by the call's own operations and by the manager.
    enum LocalFlag : uint32_t {
        actionsOpen = 0x01,
        hungUp = 0x02,
        accepted = 0x04,
        groupRequested = 0x08,
        ownMeeting = 0x10,
        chatInactive = 0x20,
        unconfirmed = 0x40,
        meetingPending = 0x80,
    };
    // State flags, recomputed by updateState.
    enum StateFlag : uint32_t {
        peerIsUser = 0x0001,
        ringingHere = 0x0002,
        meetingRinging = 0x0004,
        lobbyWaiting = 0x0008,
        activeNotHere = 0x0010,
        groupMode = 0x0020,
        mediaActive = 0x0040,
        connected = 0x0080,
        meeting = 0x0100,
        outgoing = 0x0200,
        incoming = 0x0400,
        chatCall = 0x0800,
        extraFlag = 0x1000,
        meetingFlag0 = 0x2000,
        meetingFlag7 = 0x4000,
    };

    static constexpr uint32_t STATUS_RINGING = 2;
    static constexpr uint32_t STATUS_ESTABLISHED = 3;
    static constexpr uint32_t STATUS_FAILED = 4;
    static constexpr uint32_t STATUS_CLOSED = 5;

    // Only through APhoneCallManager::createCall. localNumber 0 takes the
    // next value of the process-wide counter (the first is 1).
    PhoneCall(APhoneCallManager& manager, PhoneCallInfo* info, uint32_t status, uint32_t localNumber);
    ~PhoneCall() override;
    PhoneCall(const PhoneCall&) = delete;
    PhoneCall& operator=(const PhoneCall&) = delete;

    // ---- for the application
    void accept(bool flag);
    void hungup(const std::string& reason, bool dropConference);
    void acceptTo(PhoneCall& target);
    bool upgradeToGroup(uint64_t meetingId, uint64_t value);
    void addMemberCall(const OutCallRequest& request);
    void transferToCall(PhoneCall& other);
    void transferToNumber(const std::string& number);
    void setMeetingFlags(uint32_t flags, uint32_t mask);
    void setMuteFlag(bool on);
    void setMemberVideoOverride(uint64_t memberId, uint32_t value);
    void setMemberScreenShareOverride(uint64_t memberId, uint32_t value);
    void setMemberRole(uint64_t memberId, uint32_t role);
    void dropMember(uint64_t memberId);
    void merge(PhoneCall& other);
    // In member-id order; not counted.
    std::vector<PCMember*> getMembers() const;

    // ---- for the manager
    void startOutCall(bool pstn);
    // Whether the highest status or a state flag changed.
    bool updateState();
    void flushActions();
    // Takes the caller's reference.
    void addAction(PhoneCallAction* action);
    void markUnconfirmed();
    // Whether the description or the state changed.
    bool setInfo(PhoneCallInfo* info, uint32_t status);
    bool applyMove(const PhoneCallMoveInfo& move);
    PCMember* findMember(uint64_t memberId) const;
    void setServiceCallId(uint64_t callId) noexcept { m_info->callId = callId; }
    bool adoptReason(const std::string& text);
    bool setChatId(const ZWT::ChatID& chat, uint32_t room);
    void reconnectGuest();

    // ---- state
    PhoneCallInfo& info() const noexcept { return *m_info; }
    uint64_t callId() const noexcept { return m_info->callId; }
    uint32_t localNumber() const noexcept { return m_localNumber; }
    uint32_t localFlags() const noexcept { return m_localFlags; }
    uint32_t stateFlags() const noexcept { return m_stateFlags; }
    bool has(StateFlag flag) const noexcept { return (m_stateFlags & flag) != 0; }
    bool hasLocal(LocalFlag flag) const noexcept { return (m_localFlags & flag) != 0; }
    uint32_t highestStatus() const noexcept { return m_highestStatus; }
    uint32_t serviceStatus() const noexcept { return m_serviceStatus; }
    uint32_t price() const noexcept { return m_price; }
    const std::string& reason() const noexcept { return m_reason; }
    const UserChatID& chatId() const noexcept { return m_chatId; }
    // Room 0, or room n >= 1 (zero when never reported).
    ZWT::ChatID roomChatId(uint32_t room) const;
    const std::vector<uint64_t>& pendingMerges() const noexcept { return m_pendingMerges; }
    size_t queuedActions() const noexcept { return m_actions.size(); }
    APhoneCallManager* manager() const noexcept { return m_manager; }
    NetClient& client() const noexcept { return *m_client; }
    const std::map<uint64_t, RefObj::Ptr<PCMember>>& members() const noexcept { return m_members; }

    // "DVL::UI::PhoneCall[%p] #%u %016lX" as logs name a call.
    std::string logName() const;

private:
    friend class APhoneCallManager;

    void setLocal(uint32_t bits, bool on) noexcept { m_localFlags = on ? (m_localFlags | bits) : (m_localFlags & ~bits); }
    void setState(uint32_t bits, bool on) noexcept { m_stateFlags = on ? (m_stateFlags | bits) : (m_stateFlags & ~bits); }
    bool raiseStatus(uint32_t status) noexcept;
    bool isGroup() const noexcept;
    bool isDeviceHere() const noexcept;
    void updateHighestStatus(bool group);
    void runPendingMerges();
    void closeNotStarted(const std::string& reason, bool dropConference);

    RefObj::Ptr<NetClient> m_client;
    RefObj::Ptr<PhoneCallInfo> m_info;
    uint32_t m_localNumber;
    uint32_t m_localFlags = 0;
    uint32_t m_stateFlags = 0;
    uint32_t m_highestStatus = 0;
    std::map<uint64_t, RefObj::Ptr<PCMember>> m_members;
    std::string m_reason;
    std::vector<RefObj::Ptr<PhoneCallAction>> m_actions;
    APhoneCallManager* m_manager;
    uint32_t m_serviceStatus;
    uint32_t m_price = 0;
    ZWT::ChatID m_roomChat;
    std::vector<ZWT::ChatID> m_rooms;
    UserChatID m_chatId;
    std::vector<uint64_t> m_pendingMerges;

    static std::atomic<uint32_t> s_localNumbers;
};

} // namespace DVL::UI
