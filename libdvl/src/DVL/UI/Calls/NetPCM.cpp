/*
 * Turns phone-call packets and channel events into closures that run on the call manager. Each
 * handler decodes on the network thread and captures values or counted records, not the packet.
 * The closures go through post, which queues them until unlock or passes them to deliver, and
 * deliver drops them when no manager is set. Two paths go around the queue: onPersonaRemoved posts
 * to the manager itself, and onChatId also posts to the client.
 */
#include "DVL/UI/Calls/NetPCM.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Calls/APhoneCallManager.h"
#include "DVL/UI/Calls/PhoneCallInfo.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UserChatID.h"
#include "Log/Log.h"
#include "ZWT/CallInfo.h"
#include "ZWT/PKT/CommandPackets.h"

#include <string>
#include <utility>

namespace DVL::UI {

namespace {

// Commands the service sends.
enum Command : uint16_t {
    CALL_INFO = 1,
    CALL_CLOSED = 2,
    CONNECTED = 4,
    DISCONNECTED = 5,
    STATUS = 6,
    CALL_START = 7,
    MEMBER_INFO = 8,
    MEMBER_CLOSED = 10,
    MOVED = 12,
    PRICE = 17,
    CHAT_ID = 19,
    DTMF = 21,
};

// Fixed-part offsets.
constexpr uint32_t kRoom = 2;
// What stands here depends on the command: a byte for STATUS and MOVED, 32 bits for PRICE, a
// 64-bit member id for the member commands and a chat id for CHAT_ID.
constexpr uint32_t kArgA = 16;
constexpr uint32_t kArgB = 24;

// Copies the text, because a closure may run long after the packet handler has returned.
std::string textOf(const Utils::EString& view) { return std::string(view.data(), static_cast<size_t>(view.length())); }

} // namespace

NetPCM::NetPCM() = default;

NetPCM::NetPCM(boost::asio::io_context& io) : m_io(&io) {}

NetPCM::~NetPCM() = default;

void NetPCM::setManager(APhoneCallManager* manager)
{
    if (manager != m_manager.get())
        m_manager = manager;
}

// ---- posting

template <class Op>
void NetPCM::post(Op op)
{
    // A held closure is stored as a std::function, so whatever it captures must be copyable; a
    // move-only capture would not compile.
    if (m_unlocked)
        deliver(std::move(op));
    else
        m_queue.emplace_back(std::move(op));
}

template <class Op>
void NetPCM::deliver(Op op)
{
    // The manager is looked up at delivery, so one that is set while reports are held still gets
    // them. Without a manager the report is lost, not queued again.
    if (!m_manager) {
        LOG(Log::PNC, "DVL::UI::NetPCM drop call, ui is NULL");
        return;
    }
    m_manager->io_post(std::move(op));
}

void NetPCM::unlock()
{
    ASSERT_ON(m_io);
    // The lock opens once: no method sets the flag back, not even a disconnect.
    if (m_unlocked)
        return;
    LOG(Log::INF, "DVL::UI unlock NetPCM for %lu", m_account);
    m_unlocked = true;
    // Draining from the front keeps the arrival order, and each closure leaves the queue before it
    // is delivered. The queue is emptied even without a manager, since deliver then drops every
    // closure.
    while (!m_queue.empty()) {
        ManagerFn fn = std::move(m_queue.front());
        m_queue.pop_front();
        deliver(std::move(fn));
    }
}

// ---- events

void NetPCM::onChannelReady()
{
    ASSERT_ON(m_io);
    // Copied so that the closure carries the value and does not read this object from the UI
    // thread.
    const uint64_t account = m_account;
    post([account](APhoneCallManager& m) { m.onChannelReady(account); });
}

void NetPCM::onClientDisconnected(bool notify)
{
    ASSERT_ON(m_io);
    if (notify)
        post([](APhoneCallManager& m) { m.onClientDisconnected(); });
    // Held back reports are stale now (while locked, the notice above too).
    m_queue.clear();
}

void NetPCM::onPersonaRemoved()
{
    ASSERT_ON(m_io);
    // While locked, the manager has received no report from this end, so there is nothing to take
    // back: the held closures go and no notice is sent.
    if (!m_unlocked) {
        m_queue.clear();
        return;
    }
    if (!m_manager)
        return;
    const uint64_t account = m_account;
    m_manager->io_post([account](APhoneCallManager& m) { m.onPersonaRemoved(account); });
}

void NetPCM::setSelfDeviceId(const std::string& deviceId)
{
    ASSERT_ON(m_io);
    post([deviceId](APhoneCallManager& m) { m.setSelfDeviceId(deviceId); });
}

void NetPCM::onStartChatCallFailed(uint32_t localNumber)
{
    ASSERT_ON(m_io);
    post([localNumber](APhoneCallManager& m) { m.onStartChatCallFailed(localNumber); });
}

// ---- packets

void NetPCM::onPhoneCallPacket(const ZWT::PKT::PhoneCall& packet)
{
    ASSERT_ON(m_io);
    const uint16_t command = packet.command();
    LOG(Log::IO1, "DVL::UI receive phone call command %u size %u for persona %lu", command, packet.totalLength(),
        m_account);
    const uint64_t callId = packet.callId();
    switch (command) {
    case CALL_INFO:
        onCallInfo(packet);
        return;
    case CALL_CLOSED:
        onCallClosed(packet);
        return;
    case CONNECTED:
        post([callId](APhoneCallManager& m) { m.onConnected(callId); });
        return;
    case DISCONNECTED:
        post([callId](APhoneCallManager& m) { m.onDisconnected(callId); });
        return;
    case STATUS: {
        // The status travels as one byte and is widened for the manager.
        const uint32_t status = packet.fixedU8(kArgA);
        post([callId, status](APhoneCallManager& m) { m.onCallStatus(callId, status); });
        return;
    }
    case CALL_START:
        onCallStart(packet);
        return;
    case MEMBER_INFO:
        onMemberInfo(packet);
        return;
    case MEMBER_CLOSED:
        onMemberClosed(packet);
        return;
    case MOVED:
        onCallMoved(packet);
        return;
    case PRICE: {
        const uint32_t price = packet.fixedU32(kArgA);
        post([callId, price](APhoneCallManager& m) { m.onPrice(callId, price); });
        return;
    }
    case CHAT_ID:
        onChatId(packet);
        return;
    case DTMF:
        onDTMFString(packet);
        return;
    default:
        LOG(Log::PNC, "DVL::UI unsuported phone call command %u size %u for persona %lu", command,
            packet.totalLength(), m_account);
    }
}

void NetPCM::onCallInfo(const ZWT::PKT::PhoneCall& packet)
{
    ZWT::PhoneCallInfo record;
    record.read(packet);
    // The account comes from this end, not from the packet. The counted reference inside the
    // closure keeps the record alive until the manager has run it, or until a held closure is
    // discarded.
    RefObj::Ptr<PhoneCallInfo> info(new PhoneCallInfo(packet.callId(), m_account, record));
    const uint32_t status = PhoneCallInfo::statusOf(record.value48);
    post([info = std::move(info), status](APhoneCallManager& m) { m.onCallInfo(info.get(), status); });
}

void NetPCM::onCallClosed(const ZWT::PKT::PhoneCall& packet)
{
    const uint64_t callId = packet.callId();
    const Utils::EString text = packet.findString(45);
    // The explicit length bounds the print to the view, which is not assumed to end in a null.
    LOG(Log::INF, "DVL::UI PhoneCall %016lX close received with reason [%.*s]", callId, text.length(), text.data());
    Utils::SharedString reason;
    reason.assign(text.data(), text.length());
    post([callId, reason](APhoneCallManager& m) { m.closeCall(callId, true, reason); });
}

void NetPCM::onCallStart(const ZWT::PKT::PhoneCall& packet)
{
    const uint64_t callId = packet.callId();
    // The local number arrives as text under key 40. The manager gets it together with the
    // service's call id, so that it can match the two.
    const uint32_t localNumber = packet.findString(40).toUInt();
    post([callId, localNumber](APhoneCallManager& m) { m.onCallStart(callId, localNumber); });
}

void NetPCM::onMemberInfo(const ZWT::PKT::PhoneCall& packet)
{
    const uint64_t callId = packet.callId();
    const uint64_t memberId = packet.fixedU64(kArgA);
    // Tested before the member record is read, so a flush needs no member fields in the packet.
    if (memberId == 0) {
        post([callId](APhoneCallManager& m) { m.onFlushMembers(callId); });
        return;
    }
    const uint32_t status = packet.fixedU8(kArgB);
    ZWT::MemberCallInfo record;
    record.read(packet);
    RefObj::Ptr<PCMemberInfo> info(new PCMemberInfo(memberId, record));
    // The reason is copied out of record, which ends with this method, while the closure may still
    // be waiting.
    post([callId, info = std::move(info), status, reason = textOf(record.text45)](APhoneCallManager& m) {
        m.onMemberInfo(callId, info.get(), status, reason);
    });
}

void NetPCM::onMemberClosed(const ZWT::PKT::PhoneCall& packet)
{
    const uint64_t callId = packet.callId();
    const uint64_t memberId = packet.fixedU64(kArgA);
    post([callId, memberId, reason = textOf(packet.findString(45))](APhoneCallManager& m) {
        m.onMemberClosed(callId, memberId, reason);
    });
}

void NetPCM::onCallMoved(const ZWT::PKT::PhoneCall& packet)
{
    ZWT::PhoneCallMemberInfo record;
    record.read(packet);
    RefObj::Ptr<PhoneCallMoveInfo> move(new PhoneCallMoveInfo(packet.callId(), record, packet.fixedU8(kArgA)));
    post([move = std::move(move)](APhoneCallManager& m) { m.onCallMoved(*move); });
}

void NetPCM::onChatId(const ZWT::PKT::PhoneCall& packet)
{
    const uint64_t callId = packet.callId();
    const uint32_t room = packet.fixedU16(kRoom);
    const ZWT::ChatID chat = packet.fixedChatID(kArgA);
    LOG(Log::INF, "DVL::UI PhoneCall %016lX received chat id %c:%lX:%lX for room %u", callId,
        chat.kind() == 0 ? 'P' : 'G', chat.first(), chat.second(), room);
    // Without a manager the report is dropped here, even while locked, because the session check
    // below needs the manager's client.
    if (!m_manager)
        return;
    NetClient& nc = m_manager->client();
    AClient* client = nc.client();
    if (!client)
        return;
    // In a limited session, a chat id for room 0 also makes the client reopen the chat. That
    // request does not wait for unlock, and the manager still gets its own report afterwards.
    if (room == 0 && nc.isLimitedSession()) {
        // This reference is the one that held takes over on the next line; without it the count
        // would drop once too often when the closure is destroyed.
        nc.addRef();
        RefObj::Ptr<NetClient> held(&nc);
        const UserChatID target{chat, nc.myUID()};
        // The client is asked for again on the UI thread, because it may have gone since the check
        // above.
        client->postToUI([held = std::move(held), target] {
            if (AClient* ui = held->client())
                ui->reopenChat(target);
        });
    }
    post([callId, chat, room](APhoneCallManager& m) { m.onChatId(callId, chat, room); });
}

void NetPCM::onDTMFString(const ZWT::PKT::PhoneCall& packet)
{
    const uint64_t callId = packet.callId();
    std::string text = textOf(packet.findString(1));
    // DTMF often carries PINs: the log keeps the length only.
    LOG(Log::INF, "DVL::UI PhoneCall %016lX receive DTMF string (%u digits)", callId,
        static_cast<uint32_t>(text.size()));
    // The text is moved only here, after the log line has read its size.
    post([callId, text = std::move(text)](APhoneCallManager& m) { m.onDTMFReceived(callId, text); });
}

} // namespace DVL::UI
