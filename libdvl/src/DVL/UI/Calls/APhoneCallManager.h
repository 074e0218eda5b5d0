#pragma once
// DVL::UI::APhoneCallManager: the phone calls of a client. It knows every
// call the service announced or confirmed, by the service's call id, and
// every outgoing call the application started that the service has not
// confirmed yet (the pending calls), by the call's local number. It applies
// what the service reports (descriptions, status, connect and disconnect,
// moves, members, chat ids, DTMF texts, prices, closes) to the calls,
// follows the connection of the client and of each account, and tells the
// application through its virtual hooks. Every close sets the call's highest
// status to 5 and calls onCallClosed exactly once.
//
// The service's packets reach it from the network thread through NetPCM
// (one per account) as closures posted with postToUI, in arrival order; the
// chat-call plug-in calls the chat-call operations directly.
//
// Thread: UI thread, except postToUI (any thread). Ownership: reference
// counted; the application's client makes it (AClient factory), the
// NetPCMs and the chat-call plug-in hold it, and every posted closure
// holds it. It holds its calls; a call's back reference is cleared when the
// call leaves the manager and when the manager is destroyed.

#include "DVL/UI/Calls/CallsById.h"
#include "DVL/UI/Calls/PhoneCall.h"
#include "DVL/UserChatID.h"
#include "RefObj.h"
#include "Utils/SharedString.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace DVL::UI {

class NetClient;

class APhoneCallManager : public RefObj
{
public:
    explicit APhoneCallManager(NetClient& client);

    // ---- virtual operations, in slot order
    ~APhoneCallManager() override;
    // A new call holding one reference (localNumber 0: the next number).
    virtual PhoneCall* createCall(PhoneCallInfo* info, uint32_t status, uint32_t localNumber);
    virtual void onNewcall(PhoneCall& call) {}
    // infoChanged: the description, the price or the media endpoint changed.
    virtual void onCallStateChanged(PhoneCall& call, bool infoChanged) {}
    virtual void onDTMFString(PhoneCall& call, const std::string& text) {}
    virtual void onCallClosed(PhoneCall& call) {}
    virtual void onMemberAdded(PhoneCall& call, PCMember& member) {}
    virtual void onMemberChanged(PhoneCall& call, PCMember& member) {}
    virtual void onMemberRemoved(PhoneCall& call, PCMember& member) {}
    virtual void reservedHook() {}
    // Whether the chat-call plug-in may call in on its own thread.
    virtual bool allowsDirectCall() const { return true; }
    // Any thread: runs the closure on the main UI client's thread; dropped
    // when the client has none.
    virtual void postToUI(std::function<void()> closure);

    using ManagerFn = std::function<void(APhoneCallManager&)>;
    // Network thread: runs op with the manager on the UI thread. The
    // operations of all the client's accounts keep their order and go over
    // in one post per turn of the network loop (a burst of packets read at
    // once costs one post, not one each).
    void io_post(ManagerFn op);

    // ---- the application
    // Places a call; the pending calls hold it until the service confirms.
    PhoneCall* startOutCall(const OutCallRequest& request, uint32_t localNumber, const std::string& device);

    // ---- the service's reports (NetPCM closures)
    void onCallInfo(PhoneCallInfo* info, uint32_t status);
    void closeCall(uint64_t callId, bool logMissing, const Utils::SharedString& reason);
    void onConnected(uint64_t callId);
    void onDisconnected(uint64_t callId);
    void onCallStatus(uint64_t callId, uint32_t status);
    void onCallStart(uint64_t callId, uint32_t localNumber);
    void onMemberInfo(uint64_t callId, PCMemberInfo* info, uint32_t status, const std::string& reason);
    void onFlushMembers(uint64_t callId);
    void onMemberClosed(uint64_t callId, uint64_t memberId, const std::string& reason);
    void onCallMoved(const PhoneCallMoveInfo& move);
    void onPrice(uint64_t callId, uint32_t price);
    void onChatId(uint64_t callId, const ZWT::ChatID& chat, uint32_t room);
    void onDTMFReceived(uint64_t callId, const std::string& text);
    void onStartChatCallFailed(uint32_t localNumber);
    void onChannelReady(uint64_t account);
    void onPersonaRemoved(uint64_t account);
    void onClientDisconnected();
    void setSelfDeviceId(const std::string& deviceId) { m_deviceId = deviceId; }

    // ---- the chat-call plug-in
    void onChatCallStarted(PhoneCallInfo* info, uint32_t status, bool joined, bool flag);
    void onChatCallFailed(const UserChatID& chat);
    void onChatCallFinished(uint64_t callId);

    // ---- the calls
    // A call hung up before the service confirmed its start. Confirmed
    // meanwhile and still hung up, the hang-up goes to the service now.
    void closePendingCall(PhoneCall& call, const std::string& reason, bool dropConference);
    PhoneCall* findCall(uint64_t callId) const;

    NetClient& client() const noexcept { return *m_client; }
    const std::string& selfDeviceId() const noexcept { return m_deviceId; }
    const CallsById& calls() const noexcept { return m_calls; }
    const std::vector<RefObj::Ptr<PhoneCall>>& pendingCalls() const noexcept { return m_pending; }
    const std::set<uint64_t>& readyAccounts() const noexcept { return m_ready; }

private:
    PhoneCall* knownCall(uint64_t callId, const char* what) const;
    void addCall(RefObj::Ptr<PhoneCall> call);
    // Files a started call under its service id; a call already filed
    // there is closed.
    void placeStarted(RefObj::Ptr<PhoneCall> call, uint64_t callId);
    void confirmCall(PhoneCall& call, PhoneCallInfo* info, uint32_t status);
    void reportIfChanged(PhoneCall& call, bool changed);
    // Closes a call that has left both collections: status 5, the hook.
    void finishCall(RefObj::Ptr<PhoneCall> call);
    RefObj::Ptr<PhoneCall> takePending(size_t index);
    void updateChatCall(PhoneCall& call, PhoneCallInfo* info, uint32_t status, bool joined, bool flag);
    void applyChatState(PhoneCall& call, bool joined, bool flag);
    void newMember(PhoneCall& call, PCMemberInfo* info, uint32_t status, const std::string& reason);
    void updateMember(PhoneCall& call, PCMember& member, PCMemberInfo* info, uint32_t status,
                      const std::string& reason);

    void io_flush();

    RefObj::Ptr<NetClient> m_client;
    std::vector<ManagerFn> m_inbox; // network thread
    CallsById m_calls;
    std::set<uint64_t> m_ready;
    std::vector<RefObj::Ptr<PhoneCall>> m_pending;
    std::string m_deviceId;
};

} // namespace DVL::UI
