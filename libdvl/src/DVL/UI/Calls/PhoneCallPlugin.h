#pragma once
// DVL::UI::PhoneCallPlugin: presents the calls carried by chats to the
// phone-call manager as phone calls, and turns the start, accept and
// hang-up of such a call back into chat operations.
//
// Chat to manager: the chat's hooks (NCPlugin) become onChatCallStarted,
// onChatCallFailed and onChatCallFinished of the manager. The phone call's
// description: call id = the invite id, LocalUID = the chat's owner,
// LocalNumber = the persona's first own number, RemoteUID = the inviter,
// RemoteNumber = "chat:" + the 48 upper-case hex digits of the user chat id,
// RemoteName = the chat's title, direction 2 when started by this account
// (else 1), and the conference endpoint from the invite's JSON and key 106.
// A chat call hung up here is not reported again (its updates would bring
// it back as a new call) until this client joins it again.
//
// Manager to chat: the static any_ operations hop to the network thread
// (where the bridge's liveness is checked) and on to the main client's UI
// thread, where they act on the chat.
//
// Thread: hooks on the UI thread; the static operations from any thread.
// Ownership: owned by the NetClient (released through NCPlugin::release);
// holds a counted reference to the manager.

#include "DVL/UI/Chats/NCPlugin.h"
#include "DVL/UserChatID.h"
#include "RefObj.h"

#include <cstdint>
#include <functional>

namespace DVL::UI {

class APhoneCallManager;
class NetClient;
class PhoneCallInfo;

class PhoneCallPlugin : public NCPlugin
{
public:
    using ManagerFn = std::function<void(APhoneCallManager&)>;

    explicit PhoneCallPlugin(APhoneCallManager& manager);
    ~PhoneCallPlugin() override;

    void dvlOnCallStarted(AChat* chat, ACallInfo* call) override;
    void dvlOnStartCallFail(AChat* chat, ACallInfo* call) override;
    void dvlOnCallUpdated(AChat* chat, ACallInfo* call) override;
    void dvlOnCallFinished(AChat* chat, ACallInfo* call) override;

    // Starts, or joins, the chat's call for the pending phone call of that
    // local number; a refusal fails that phone call.
    static void any_StartChatCall(NetClient& client, uint32_t localNumber, const UserChatID& chat);
    // takeOver: the call moves to this client instead of being joined.
    static void any_AcceptChatCall(NetClient& client, const UserChatID& chat, bool takeOver);
    static void any_HunhupChatCall(NetClient& client, const UserChatID& chat);

    // The phone call a chat's call is presented as (a new reference).
    static PhoneCallInfo* makeChatCallInfo(AChat& chat, ACallInfo& call);

    // Runs fn with the manager: at once when it allows direct calls, else on
    // its UI thread by way of the network thread.
    void postPCMCall(ManagerFn fn);
    APhoneCallManager& manager() const noexcept { return *m_manager; }

private:
    RefObj::Ptr<APhoneCallManager> m_manager;
};

} // namespace DVL::UI
