#include "DVL/UI/Calls/PhoneCallPlugin.h"

#include "ASIO/Post.h"
#include "DVL/ConfInvite.h"
#include "DVL/UI/Calls/APhoneCallManager.h"
#include "DVL/UI/Calls/ChatCallInfo.h"
#include "DVL/UI/Calls/NetPCM.h"
#include "DVL/UI/Calls/PhoneCallInfo.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AUser.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Resolver/AUserInfo.h"
#include "DVL/UI/Resolver/Resolver.h"
#include "Log/Log.h"

#include <string>
#include <utility>

namespace DVL::UI {

namespace {

using ClientFn = std::function<void(NetClient&)>;

RefObj::Ptr<NetClient> held(NetClient& client)
{
    client.addRef();
    return RefObj::Ptr<NetClient>(&client);
}

// Runs fn on the UI thread of the bridge's main client, by way of the
// network thread; dropped once the bridge has no main client.
void post2MainUI(NetClient& client, ClientFn fn)
{
    ASIO::postTo(client.io(), held(client), [fn = std::move(fn)](NetClient& nc) {
        AClient* ui = nc.client();
        if (!ui)
            return;
        ui->postToUI([bridge = held(nc), fn] {
            if (bridge->client())
                fn(*bridge);
        });
    });
}

void postStartChatCallFailed(NetClient& client, uint32_t localNumber)
{
    ASIO::postTo(client.io(), held(client), [localNumber](NetClient& nc) {
        if (nc.isAlive(0))
            nc.mainResolver()->phoneCalls().onStartChatCallFailed(localNumber);
    });
}

// The main client's chat of a user chat id (made when missing).
AChat* chatOf(NetClient& nc, const UserChatID& chat)
{
    AClient* client = nc.client();
    return client ? client->getChat(chat, false) : nullptr;
}

void reportUpdated(NetClient& nc, AChat& chat)
{
    if (NCPlugin* plugin = nc.chatCallPlugin(); plugin && chat.call())
        plugin->dvlOnCallUpdated(&chat, chat.call());
}

std::string firstOwnNumber(AChat& chat)
{
    AUser* me = chat.persona() ? chat.persona()->me() : nullptr;
    if (!me || !me->info() || me->info()->profile().phones.empty())
        return {};
    return me->info()->profile().phones.front().number;
}

} // namespace

PhoneCallPlugin::PhoneCallPlugin(APhoneCallManager& manager)
{
    manager.addRef();
    m_manager.attach(&manager);
}

PhoneCallPlugin::~PhoneCallPlugin() = default;

PhoneCallInfo* PhoneCallPlugin::makeChatCallInfo(AChat& chat, ACallInfo& call)
{
    const ConfInvite& invite = call.invite();
    NBQCallParams params;
    params.parse(invite.text2);
    auto* info = new PhoneCallInfo;
    info->callId = invite.callId;
    info->LocalUID = chat.id().owner;
    info->LocalNumber = firstOwnNumber(chat);
    info->RemoteUID = invite.inviterUid;
    info->RemoteNumber = "chat:" + toHexString(chat.id());
    info->RemoteName = chat.profile().title;
    info->direction = invite.ownFlag ? PhoneCallInfo::OUTGOING : PhoneCallInfo::INCOMING;
    info->sbc = params.confSbc;
    info->did = params.confDid;
    info->ac = params.accessCode;
    info->text140 = params.pin;
    info->key = invite.text106;
    return info;
}

void PhoneCallPlugin::postPCMCall(ManagerFn fn)
{
    if (m_manager->allowsDirectCall()) {
        fn(*m_manager);
        return;
    }
    ASIO::postTo(m_manager->client().io(), held(m_manager->client()),
                 [manager = m_manager, fn = std::move(fn)](NetClient& nc) {
                     if (nc.isAlive(0))
                         manager->io_post(fn);
                 });
}

// ---- chat to manager

void PhoneCallPlugin::dvlOnCallStarted(AChat* chat, ACallInfo* call)
{
    if (call->isHungUp()) {
        // Its phone call was closed on hang-up: reported again, the
        // conference would come back as a new call.
        LOG(Log::DBG, "DVL::UI chat call %016lX hung up here, not reported", call->invite().callId);
        return;
    }
    const bool joined = call->userCallState() == ACallInfo::JOINED;
    const bool flag = joined || call->invite().flag20;
    const bool startedHere = call->invite().ownFlag || call->userCallState() != 0 || call->mudValue() != 0;
    const uint32_t status = startedHere ? PhoneCall::STATUS_ESTABLISHED : PhoneCall::STATUS_RINGING;
    RefObj::Ptr<PhoneCallInfo> info(makeChatCallInfo(*chat, *call));
    postPCMCall([info = std::move(info), status, joined, flag](APhoneCallManager& m) {
        m.onChatCallStarted(info.get(), status, joined, flag);
    });
}

void PhoneCallPlugin::dvlOnCallUpdated(AChat* chat, ACallInfo* call) { dvlOnCallStarted(chat, call); }

void PhoneCallPlugin::dvlOnStartCallFail(AChat* chat, ACallInfo*)
{
    postPCMCall([id = chat->id()](APhoneCallManager& m) { m.onChatCallFailed(id); });
}

void PhoneCallPlugin::dvlOnCallFinished(AChat*, ACallInfo* call)
{
    postPCMCall([id = call->invite().callId](APhoneCallManager& m) { m.onChatCallFinished(id); });
}

// ---- manager to chat

void PhoneCallPlugin::any_StartChatCall(NetClient& client, uint32_t localNumber, const UserChatID& id)
{
    post2MainUI(client, [localNumber, id](NetClient& nc) {
        AChat* chat = chatOf(nc, id);
        if (!chat) {
            LOG(Log::PNC, "DVL::UI:: fail get chat %s", id.toLogString().c_str());
            postStartChatCallFailed(nc, localNumber);
            return;
        }
        if (ACallInfo* call = chat->call()) {
            LOG(Log::INF, "MXW:: Join to call in chat %s", id.toLogString().c_str());
            // Joined again: its reports make the pending phone call's start.
            call->setHungUp(false);
            chat->setCallState(ACallInfo::JOINED);
            return;
        }
        LOG(Log::INF, "MXW:: Start call in chat %s", id.toLogString().c_str());
        if (chat->startCall(nullptr))
            return;
        LOG(Log::PNC, "MXW: Fail start call in chat %s", id.toLogString().c_str());
        postStartChatCallFailed(nc, localNumber);
    });
}

void PhoneCallPlugin::any_AcceptChatCall(NetClient& client, const UserChatID& id, bool takeOver)
{
    post2MainUI(client, [id, takeOver](NetClient& nc) {
        AChat* chat = chatOf(nc, id);
        if (!chat) {
            LOG(Log::PNC, "DVL::UI:: fail get chat %s for accept call", id.toLogString().c_str());
            return;
        }
        if (takeOver)
            chat->transferCall();
        else
            chat->setCallState(ACallInfo::JOINED);
        reportUpdated(nc, *chat);
    });
}

void PhoneCallPlugin::any_HunhupChatCall(NetClient& client, const UserChatID& id)
{
    post2MainUI(client, [id](NetClient& nc) {
        AChat* chat = chatOf(nc, id);
        if (!chat) {
            LOG(Log::PNC, "DVL::UI:: fail get chat %s for hungup call", id.toLogString().c_str());
            return;
        }
        chat->setCallState(3);
        chat->setUserState({});
        // A chat whose persona is ready keeps its call after the own account
        // left it (others may still be in it); the phone call of this
        // account ends here all the same, or it would never close. Marked,
        // the call's later updates reach the chat only, until the conference
        // ends (the chat keeps the mark across a disconnect).
        if (NCPlugin* plugin = nc.chatCallPlugin(); plugin && chat->call()) {
            chat->call()->setHungUp(true);
            plugin->dvlOnCallFinished(chat, chat->call());
        }
    });
}

} // namespace DVL::UI
