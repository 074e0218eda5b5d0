/*
 * Turns requests about a phone call into PhoneCall packets and sends them. On the UI thread, run
 * copies the call's id and owner into the action and posts a closure to the network thread. There
 * io_send tests the client, and doExec lets the subclass's makePacket build the packet before
 * sendCallPacket gives it to the core. The target must be set before makePacket runs, since every
 * action but the start one writes that call id. Each builder adds up the room of its entries
 * beforehand; values in the fixed part need none.
 */
#include "DVL/UI/Calls/PhoneCallActions.h"

#include "ASIO/Post.h"
#include "ASIO/ThreadCheck.h"
#include "DVL/Client.h"
#include "DVL/ClientImpl.h"
#include "DVL/UI/Calls/PhoneCall.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"
#include "ZWT/CallInfo.h"
#include "ZWT/PKT/CommandPackets.h"

#include <string>
#include <utility>

namespace DVL::UI {

namespace {

// Commands of the PhoneCall packet the client sends.
constexpr uint16_t kHungupDropConference = 2;
constexpr uint16_t kAccept = 3;
constexpr uint16_t kReconnectGuest = 4;
constexpr uint16_t kHungup = 5;
// Shared by a new call and an added one; the packet's call id tells them apart, 0 for the new
// call.
constexpr uint16_t kStart = 7;
constexpr uint16_t kMemberSettings = 9;
constexpr uint16_t kDropMember = 10;
constexpr uint16_t kUpgrade = 11;
constexpr uint16_t kTransfer = 14;
constexpr uint16_t kMute = 15;
constexpr uint16_t kMeetingFlags = 20;

// Fixed-part offsets of the two arguments.
constexpr uint32_t kArgA = 16;
constexpr uint32_t kArgB = 24;

// The room an entry takes: a packet is built with room for exactly its own.
uint32_t textRoom(const std::string& text) { return text.empty() ? 0 : (text.size() <= 254 ? 5 : 8) + text.size(); }
// A zero value takes no room because it gets no entry. Otherwise a 4-byte value takes 8 bytes and
// an 8-byte value takes 12.
uint32_t numberRoom(uint64_t value, uint32_t size) { return value != 0 ? 4 + size : 0; }

Utils::EString view(const std::string& text) { return Utils::EString(text.data(), static_cast<int32_t>(text.size())); }

// The caller owns the one reference of the new packet and normally passes it on to sendCallPacket,
// which uses it up.
ZWT::PKT::PhoneCall* packet(uint16_t command, uint16_t flags, uint64_t callId, uint32_t room)
{
    return new ZWT::PKT::PhoneCall(command, flags, callId, room);
}

} // namespace

// ---- the base

PhoneCallAction::PhoneCallAction(const char* name) : m_name(name)
{
    LOG(Log::DBG, "DVL::UI::%s[%p]::PhoneCallAction()", m_name, static_cast<void*>(this));
}

// The posted closure may hold the last reference, so this can run on the network thread as well as
// on the UI thread.
PhoneCallAction::~PhoneCallAction()
{
    LOG(Log::DBG, "DVL::UI::%s[%p]::~PhoneCallAction()", m_name, static_cast<void*>(this));
}

void PhoneCallAction::run(PhoneCall& call, NetClient& client)
{
    ASSERT_ON(client.uiThread());
    const PhoneCallInfo& info = call.info();
    // Copied here because the call belongs to the UI thread; the network thread then reads only
    // the action's own copy.
    setTarget(info.callId, info.LocalUID);
    LOG(Log::EVT, "DVL::UI run action %s[%p] on call #%u %016lX", m_name, static_cast<void*>(this),
        call.localNumber(), m_callId);
    // The Ptr built from a raw pointer takes over a reference, so one is added first. Without it,
    // the closure's end would release the reference that the call's queue holds.
    addRef();
    RefObj::Ptr<PhoneCallAction> self(this);
    client.addRef();
    RefObj::Ptr<NetClient> held(&client);
    ASIO::postTo(client.io(), std::move(held), [self = std::move(self)](NetClient& nc) {
        self->io_send(nc);
    });
}

// The client is tested when the closure runs, not when it was posted, because the connection may
// drop in between. An action that fails the test is not queued again; the closure just lets go of
// it.
void PhoneCallAction::io_send(NetClient& client)
{
    ASSERT_ON(client.io());
    if (client.isAlive(0) && client.isConnected())
        doExec(client);
}

void PhoneCallAction::doExec(NetClient& client) { sendCallPacket(client, makePacket(), m_owner); }

// Uses up the packet's reference on both paths: released here when there is no core, otherwise
// handed over with the packet.
void sendCallPacket(NetClient& client, ZWT::PKT::PhoneCall* packet, uint64_t owner)
{
    DVL::Client* core = client.core();
    if (!core) {
        packet->release();
        return;
    }
    // An account without a channel is refused by the core (the packet would
    // act for the main account on channel 0).
    core->impl().sendPacket(packet, owner);
}

// ---- start and add

StartPhoneCallAction::StartPhoneCallAction(bool pstn) : PhoneCallAction("StartPhoneCall"), m_pstn(pstn) {}

StartPhoneCallAction::~StartPhoneCallAction() = default;

// Holds a reference to the description, so makePacket can still read its texts after the call has
// dropped it.
void StartPhoneCallAction::keep(PhoneCallInfo* info, uint32_t localNumber)
{
    m_info = info;
    m_localNumber = localNumber;
}

void StartPhoneCallAction::run(PhoneCall& call, NetClient& client)
{
    ASSERT_ON(client.uiThread());
    // Must come before the base run, which posts the send: the network thread may call makePacket
    // before this method returns.
    keep(&call.info(), call.localNumber());
    PhoneCallAction::run(call, client);
}

// The call id is 0 because the service has not assigned one yet; the local number, sent as decimal
// text, identifies the call instead.
ZWT::PKT::PhoneCall* StartPhoneCallAction::makePacket() const
{
    const std::string number = std::to_string(m_localNumber);
    ZWT::StartCallInfo start;
    start.value121 = m_info ? m_info->intent : 0;
    start.text40 = view(number);
    if (m_info) {
        start.text120 = view(m_info->LocalNumber);
        start.text134 = view(m_info->RemoteNumber);
        start.text168 = view(m_info->device);
    }
    // Must count the same entries that start.write emits. With intent 1, local number 12, remote
    // number "1001" and the other texts empty, it is 8 + 7 + 9 = 24.
    const uint32_t room = numberRoom(start.value121, 4) + textRoom(number) +
                          (m_info ? textRoom(m_info->LocalNumber) + textRoom(m_info->RemoteNumber) +
                                        textRoom(m_info->device)
                                  : 0);
    ZWT::PKT::PhoneCall* out = packet(kStart, m_pstn ? 1 : 0, 0, room);
    start.write(*out);
    return out;
}

AddPhoneCallAction::AddPhoneCallAction(std::string from, std::string to, uint32_t intent, bool pstn)
    : PhoneCallAction("AddPhoneCall"), m_from(std::move(from)), m_to(std::move(to)), m_intent(intent), m_pstn(pstn)
{
}

// Uses the start command with the id of an existing call and without a local number. With intent
// 0, from "100", to "2000" and no access code, the room is 0 + 8 + 9 + 0 = 17.
ZWT::PKT::PhoneCall* AddPhoneCallAction::makePacket() const
{
    ZWT::StartCallInfo start;
    start.value121 = m_intent;
    start.text120 = view(m_from);
    start.text134 = view(m_to);
    start.text131 = view(m_ac);
    ZWT::PKT::PhoneCall* out = packet(kStart, m_pstn ? 1 : 0, callId(),
                                      numberRoom(m_intent, 4) + textRoom(m_from) + textRoom(m_to) + textRoom(m_ac));
    start.write(*out);
    return out;
}

// ---- accept, upgrade, transfer

AcceptPhoneCallAction::AcceptPhoneCallAction(bool flag, uint64_t target)
    : PhoneCallAction("AcceptPhoneCall"), m_target(target), m_flag(flag)
{
}

void AcceptPhoneCallAction::setChat(const ZWT::ChatID& chat, uint64_t owner, const std::string& ac)
{
    m_chat = chat;
    m_chatOwner = owner;
    m_ac = ac;
}

ZWT::PKT::PhoneCall* AcceptPhoneCallAction::makePacket() const
{
    // Decides both the room and the entries, so the two stay in step: 12 for the owner's 8-byte
    // value and 20 for the chat id.
    const bool withChat = !m_chat.isZero();
    ZWT::PKT::PhoneCall* out = packet(kAccept, m_flag ? 1 : 0, callId(), (withChat ? 12 + 20 : 0) + textRoom(m_ac));
    // The target lies in the fixed part, so it adds nothing to the room.
    if (m_target != 0)
        out->setFixed<uint64_t>(kArgA, m_target);
    if (withChat) {
        out->addU64(83, m_chatOwner);
        out->addChatID(22, m_chat);
    }
    if (!m_ac.empty())
        out->addString(131, m_ac);
    return out;
}

UpgradePhoneCallAction::UpgradePhoneCallAction(uint64_t meetingId, uint64_t value)
    : PhoneCallAction("UpgradePhoneCall"), m_meetingId(meetingId), m_value(value)
{
}

ZWT::PKT::PhoneCall* UpgradePhoneCallAction::makePacket() const
{
    ZWT::PKT::PhoneCall* out = packet(kUpgrade, 0, callId(), 0);
    out->setFixed<uint64_t>(kArgA, m_meetingId);
    out->setFixed<uint64_t>(kArgB, m_value);
    return out;
}

TransferPhoneCallAction::TransferPhoneCallAction(uint64_t target, std::string number)
    : PhoneCallAction("TransferPhoneCall"), m_target(target), m_number(std::move(number))
{
}

// Target and number are counted separately, and either may be absent: a target with an empty
// number takes 12, while the number "1001" with target 0 takes 9.
ZWT::PKT::PhoneCall* TransferPhoneCallAction::makePacket() const
{
    ZWT::TransferCallInfo transfer;
    transfer.targetUid = m_target;
    transfer.targetNumber = view(m_number);
    ZWT::PKT::PhoneCall* out = packet(kTransfer, 0, callId(), numberRoom(m_target, 8) + textRoom(m_number));
    transfer.write(*out);
    return out;
}

// ---- settings of the call and its members

SetMeetingFlagsAction::SetMeetingFlagsAction(uint32_t flags, uint32_t mask)
    : PhoneCallAction("SetMeetingFlags"), m_flags(flags), m_mask(mask)
{
}

ZWT::PKT::PhoneCall* SetMeetingFlagsAction::makePacket() const
{
    ZWT::PKT::PhoneCall* out = packet(kMeetingFlags, 0, callId(), 0);
    // Flags and mask are the first two bytes of argument A. Only the low 8 bits of each survive
    // the cast, so 0x181 goes out as 0x81.
    out->setFixed<uint8_t>(kArgA, static_cast<uint8_t>(m_flags));
    out->setFixed<uint8_t>(kArgA + 1, static_cast<uint8_t>(m_mask));
    return out;
}

SetMuteFlagAction::SetMuteFlagAction(bool mute) : PhoneCallAction("SetMuteFlag"), m_mute(mute) {}

ZWT::PKT::PhoneCall* SetMuteFlagAction::makePacket() const
{
    ZWT::PKT::PhoneCall* out = packet(kMute, 0, callId(), 0);
    out->setFixed<uint32_t>(kArgA, 1);
    // Fills the upper half of argument A, at offset 20, next to the constant 1 at offset 16.
    out->setFixed<uint32_t>(kArgA + 4, m_mute ? 1 : 0);
    return out;
}

SetMemberRolePhoneCallAction::SetMemberRolePhoneCallAction(uint64_t memberId, uint32_t role)
    : PhoneCallAction("SetMemberRole"), m_memberId(memberId), m_role(role)
{
}

ZWT::PKT::PhoneCall* SetMemberRolePhoneCallAction::makePacket() const
{
    // Shares its command with the override action. Here the packet flags are 1 and the role is the
    // second byte of argument B, at offset 25.
    ZWT::PKT::PhoneCall* out = packet(kMemberSettings, 1, callId(), 0);
    out->setFixed<uint64_t>(kArgA, m_memberId);
    out->setFixed<uint8_t>(kArgB + 1, static_cast<uint8_t>(m_role));
    return out;
}

SetMemberOverridePhoneCallAction::SetMemberOverridePhoneCallAction(uint64_t memberId, uint32_t mask, uint32_t bits)
    : PhoneCallAction("SetMemberOverride"), m_memberId(memberId), m_mask(mask), m_bits(bits)
{
}

ZWT::PKT::PhoneCall* SetMemberOverridePhoneCallAction::makePacket() const
{
    // The mask travels as the packet flags, cut to 16 bits, and the bits go to offset 26, leaving
    // the role's byte unset.
    ZWT::PKT::PhoneCall* out = packet(kMemberSettings, static_cast<uint16_t>(m_mask), callId(), 0);
    out->setFixed<uint64_t>(kArgA, m_memberId);
    out->setFixed<uint8_t>(kArgB + 2, static_cast<uint8_t>(m_bits));
    return out;
}

DropMemberPhoneCallAction::DropMemberPhoneCallAction(uint64_t memberId)
    : PhoneCallAction("DropMember"), m_memberId(memberId)
{
}

ZWT::PKT::PhoneCall* DropMemberPhoneCallAction::makePacket() const
{
    ZWT::PKT::PhoneCall* out = packet(kDropMember, 0, callId(), 0);
    out->setFixed<uint64_t>(kArgA, m_memberId);
    return out;
}

// ---- hanging up and closing

HungupPhoneCallAction::HungupPhoneCallAction(std::string reason, bool dropConference)
    : PhoneCallAction("HungupPhoneCall"), m_reason(std::move(reason)), m_dropConference(dropConference)
{
}

ZWT::PKT::PhoneCall* HungupPhoneCallAction::makePacket() const
{
    // Dropping the conference changes both the command and the flags. The reason is optional:
    // "busy" takes 5 + 4 = 9, an empty one adds no entry.
    ZWT::PKT::PhoneCall* out =
        packet(m_dropConference ? kHungupDropConference : kHungup, m_dropConference ? 1 : 0, callId(), textRoom(m_reason));
    if (!m_reason.empty())
        out->addString(45, m_reason);
    return out;
}

// Builds the same packet as a hang-up that keeps the conference, but takes the id directly, since
// there is no call object to run an action on.
ZWT::PKT::PhoneCall* makeCloseCallPacket(uint64_t callId, const std::string& reason)
{
    ZWT::PKT::PhoneCall* out = packet(kHungup, 0, callId, textRoom(reason));
    if (!reason.empty())
        out->addString(45, reason);
    return out;
}

void postCloseCall(NetClient& client, uint64_t callId, const std::string& reason)
{
    client.addRef();
    RefObj::Ptr<NetClient> held(&client);
    // The reason is captured by value because the caller's string may be gone when the network
    // thread runs this. Owner 0 selects channel 0.
    ASIO::postTo(client.io(), std::move(held), [callId, reason](NetClient& nc) {
        if (nc.isAlive(0))
            sendCallPacket(nc, makeCloseCallPacket(callId, reason), 0);
    });
}

ZWT::PKT::PhoneCall* makeReconnectGuestPacket(uint64_t callId, const std::string& key)
{
    // The key goes out under 138, the same number under which PhoneCallInfo receives it.
    ZWT::PKT::PhoneCall* out = packet(kReconnectGuest, 0, callId, textRoom(key));
    if (!key.empty())
        out->addString(138, key);
    return out;
}

} // namespace DVL::UI
