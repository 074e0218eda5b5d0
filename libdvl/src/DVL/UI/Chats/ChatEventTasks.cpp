// The message task: a chat message reaches its chat (or the messages
// callback of the history load that asked for it) and is acknowledged.

#include "DVL/UI/Chats/ChatEventTasks.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/Client.h"
#include "DVL/ClientImpl.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Contacts/CntUserPriorityManager.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Resolver/ObjectInfos.h"
#include "DVL/UI/Resolver/Resolver.h"
#include "JSON/PathBuilder.h"
#include "JSON/PathParser.h"
#include "Log/Log.h"
#include "Utils/LittleEndian.h"
#include "ZWT/PKT/CommandPackets.h"

#include <atomic>
#include <cstddef>
#include <cstring>

namespace DVL::UI {

namespace {

constexpr uint16_t kReceiptObject = 13, kReceiptCommand = 9;

// Messages without a sent time get local indexes, in arrival order for the
// whole process (UI thread only; atomic for readers elsewhere).
std::atomic<uint32_t> s_localIndex{0};

struct ForwardMeta
{
    uint64_t fromUid = 0;
};

const JSON::PathBuilder& forwardPaths()
{
    static const JSON::PathBuilder table("forward:from_uid", &JSON::PathBuilder::setUInt64,
                                         offsetof(ForwardMeta, fromUid));
    return table;
}

uint64_t sentTime(const ChatMessage& m) { return m.valueA; }
uint64_t lastActivity(const ChatMessage& m) { return m.valueB; }
bool isSync(const ChatMessage& m) { return m.value2 != 0; }
uint32_t requestNumber(const ChatMessage& m) { return static_cast<uint32_t>(m.value1); }

bool resolved(const AObjectInfo* info) { return info && info->isResolved(); }

} // namespace

MessageTask::MessageTask(ChatMessage& message) : AChatTask("Message", message.chat), m_message(&message)
{
    message.addRef();
}

uint32_t MessageTask::lastLocalIndex() noexcept { return s_localIndex.load(); }

void MessageTask::requestObjects(Resolver* resolver)
{
    ASSERT_ON(resolver->io());
    AChatTask::requestObjects(resolver);
    const Utils::SharedString& meta = m_message->text16;
    if (meta.empty())
        return;
    ForwardMeta forward;
    JSON::PathParser::tryParse(forwardPaths(), &forward, meta.str(), false);
    // A phone-number id (top byte 1) names no user to resolve.
    if (forward.fromUid == 0 || (forward.fromUid >> 56) == 1)
        return;
    m_forwardUser = forward.fromUid;
    resolver->getUser(m_forwardUser);
}

bool MessageTask::isReady(Resolver* resolver)
{
    ASSERT_ON(resolver->io());
    // A dropped message waits for nothing.
    return m_givenUp ||
           (AChatTask::isReady(resolver) && (m_forwardUser == 0 || resolved(resolver->findUser(m_forwardUser))));
}

void MessageTask::onRequestGivenUp(uint32_t number)
{
    if (number != 0 && requestNumber(*m_message) == number)
        m_givenUp = true;
}

void MessageTask::io_exec(NetClient* netClient, Resolver* resolver)
{
    ASSERT_ON(resolver->io());
    const ChatMessage& m = *m_message;
    // Its request's registration is gone: taken for a live message, an old
    // one would be reported as new.
    if (m_givenUp) {
        LOG(Log::DBG, "DVL::UI drop message %u.%u of request %u given up", static_cast<unsigned>(sentTime(m) >> 32),
            static_cast<unsigned>(sentTime(m)), requestNumber(m));
        return;
    }
    const ZWT::ChatID& id = chat().chat;
    if (id.kind() == 0 && !m.senderFlag && !m.ownFlag) {
        const uint64_t peer = id.first() != chat().owner ? id.first() : id.second();
        netClient->userPriority().addMessage(peer, static_cast<uint32_t>(sentTime(m) >> 32));
    }
    AChatInfo& info = *chatInfo();
    if (!m.silentFlag) {
        // The UI step moves the chat in its list itself.
        info.touch(lastActivity(m), false, nullptr);
        if (info.isOnDemand()) {
            LOG(Log::EVT, "DVL::UI remove ondemand flag from chat %s by chat message", chat().toLogString().c_str());
            if (info.removeOnDemand())
                info.syncUI(resolver);
        }
    }
    if (requestNumber(m) != 0 && deliverToRequest(*netClient))
        return;
    sendReceipt(*netClient);
    AChatTask::io_exec(netClient, resolver);
}

// A message of a history or search answer goes to the messages callback of
// its request while that request waits; true when the task ends here.
bool MessageTask::deliverToRequest(NetClient& netClient)
{
    ProgressCall* call = netClient.findProgressCall(requestNumber(*m_message));
    // A request that registered no messages callback takes its messages as
    // live ones, so none is lost.
    if (!call || !call->onMessage)
        return false;
    const uint32_t clientNumber = static_cast<uint32_t>(call->key);
    if (!netClient.isAlive(clientNumber))
        return true;
    MessageInfo info;
    info.chatId = chat();
    info.kind = MessageInfo::MESSAGE;
    info.flags = m_message->wipeFlag ? MessageInfo::WIPE : 0;
    info.id = info.time = sentTime(*m_message);
    info.message = m_message;
    std::function<void(const MessageInfo&)> callback = call->onMessage;
    netClient.uix_safePost2UI(clientNumber, [callback, info](NetClient&, uint32_t) { callback(info); });
    return true;
}

void MessageTask::sendReceipt(NetClient& netClient)
{
    const ChatMessage& m = *m_message;
    if (lastActivity(m) != sentTime(m) || m.ownFlag || m.historyFlag)
        return;
    AClient* client = netClient.client();
    DVL::Client* core = netClient.core();
    if (!client || !core || (client->flags() & AClient::DEVICE_TEXT3) == 0)
        return;
    uint8_t bytes[16] = {};
    Utils::storeLE<uint64_t>(bytes, sentTime(m));
    core->impl().transport().send(
        new ZWT::PKT::ObjectInfo(kReceiptObject, kReceiptCommand, ZWT::ChatID::fromBytes(bytes), 0, 0));
}

void MessageTask::ui_exec4Chat(NetClient* netClient, AChat* chat)
{
    ASSERT_ON(chat->uiThread());
    ChatMessage& m = *m_message;
    if (m.silentFlag) {
        LOG(Log::DBG, "DVL::UI don't update LA time for silent message");
    } else if (sentTime(m) == 0) {
        LOG(Log::PNC, "DVL::UI receive message with zero sent time, use local index");
        m.valueA = ++s_localIndex;
        m.valueB = m.valueA;
    } else if (AClient* client = netClient->client()) {
        if (BaseChatsList* list = client->findChatsList(chat->id()))
            list->touchChat(chat, lastActivity(m));
    }
    store(chat);
}

void MessageTask::ui_exec4ChatC2(NetClient*, AChat* chat)
{
    ASSERT_ON(chat->uiThread());
    store(chat);
}

void MessageTask::store(AChat* chat)
{
    MessageInfo info;
    info.chat = chat;
    info.kind = MessageInfo::MESSAGE;
    info.flags = (m_message->silentFlag ? MessageInfo::SILENT : 0) | (m_message->wipeFlag ? MessageInfo::WIPE : 0);
    // The sent time is the message's server id (ts.index).
    info.id = info.time = sentTime(*m_message);
    info.message = m_message;
    chat->messages().receiveMessage(info, m_message->historyFlag, isSync(*m_message));
}

} // namespace DVL::UI
