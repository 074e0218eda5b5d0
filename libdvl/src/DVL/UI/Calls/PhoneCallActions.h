#pragma once
// DVL::UI::PhoneCallAction and its kinds: every command the client sends
// about one phone call is one small queued object that writes exactly one
// PhoneCall packet (type 40) and waits for no answer. The call creates the
// action for each request of the application and runs it once its action
// gate is open (PhoneCall::addAction, flushActions); running takes the
// call's service id and owning account, hops to the network thread and
// sends the packet on the channel of that account. The service answers with
// PhoneCall packets of its own (NetPCM); an action that cannot be sent
// (client gone or not connected) is dropped without a word to the call.
//
// The packet: header with request id 0, a 32-byte fixed part {u16 command,
// u16 flags, u32 0, u64 call id, u64 argument A, u64 argument B} (smaller
// values overlay A and B byte-wise), then the action's entries, each only
// when its value is not zero or empty.
//
// Thread: created and run on the UI thread; the packet is built and sent on
// the network thread. Ownership: reference counted; the call's queue holds
// one reference, the closure that run posts another.

#include "DVL/UI/Calls/PhoneCallInfo.h"
#include "RefObj.h"
#include "ZWT/ChatID.h"

#include <cstdint>
#include <string>

namespace ZWT::PKT {
class PhoneCall;
}

namespace DVL::UI {

class NetClient;
class PhoneCall;

class PhoneCallAction : public RefObj
{
public:
    explicit PhoneCallAction(const char* name);
    ~PhoneCallAction() override;

    // UI thread, once: takes the call's id and owner, then posts the send
    // to the network thread.
    virtual void run(PhoneCall& call, NetClient& client);

    // Network thread: sends when the client is alive and connected, else
    // drops the action.
    void io_send(NetClient& client);

    // The packet this action writes, without its channel (network thread;
    // the caller owns the returned reference).
    virtual ZWT::PKT::PhoneCall* makePacket() const = 0;

    const char* name() const noexcept { return m_name; }
    uint64_t callId() const noexcept { return m_callId; }
    uint64_t owner() const noexcept { return m_owner; }
    // The call and account the packet is for (what run takes from the call).
    void setTarget(uint64_t callId, uint64_t owner) noexcept
    {
        m_callId = callId;
        m_owner = owner;
    }

protected:
    // Network thread: the packet goes out on the owner's channel.
    virtual void doExec(NetClient& client);

private:
    const char* const m_name;
    uint64_t m_callId = 0;
    uint64_t m_owner = 0;
};

// Command 7 for a new outgoing call: the call's local number under key 40
// comes back in the service's start confirmation.
class StartPhoneCallAction : public PhoneCallAction
{
public:
    explicit StartPhoneCallAction(bool pstn);
    ~StartPhoneCallAction() override;
    // Keeps the call's description and local number of the moment it runs.
    void run(PhoneCall& call, NetClient& client) override;
    ZWT::PKT::PhoneCall* makePacket() const override;
    void keep(PhoneCallInfo* info, uint32_t localNumber);

private:
    RefObj::Ptr<PhoneCallInfo> m_info;
    uint32_t m_localNumber = 0;
    bool m_pstn;
};

class AcceptPhoneCallAction : public PhoneCallAction
{
public:
    AcceptPhoneCallAction(bool flag, uint64_t target);
    ZWT::PKT::PhoneCall* makePacket() const override;
    // The chat call the call is accepted into, and its access code.
    void setChat(const ZWT::ChatID& chat, uint64_t owner, const std::string& ac);

private:
    uint64_t m_target;
    ZWT::ChatID m_chat;
    uint64_t m_chatOwner = 0;
    std::string m_ac;
    bool m_flag;
};

class UpgradePhoneCallAction : public PhoneCallAction
{
public:
    UpgradePhoneCallAction(uint64_t meetingId, uint64_t value);
    ZWT::PKT::PhoneCall* makePacket() const override;

private:
    uint64_t m_meetingId;
    uint64_t m_value;
};

class AddPhoneCallAction : public PhoneCallAction
{
public:
    AddPhoneCallAction(std::string from, std::string to, uint32_t intent, bool pstn);
    ZWT::PKT::PhoneCall* makePacket() const override;
    void setAccessCode(const std::string& ac) { m_ac = ac; }

private:
    std::string m_from;
    std::string m_to;
    uint32_t m_intent;
    bool m_pstn;
    std::string m_ac;
};

class TransferPhoneCallAction : public PhoneCallAction
{
public:
    TransferPhoneCallAction(uint64_t target, std::string number);
    ZWT::PKT::PhoneCall* makePacket() const override;

private:
    uint64_t m_target;
    std::string m_number;
};

class SetMeetingFlagsAction : public PhoneCallAction
{
public:
    SetMeetingFlagsAction(uint32_t flags, uint32_t mask);
    ZWT::PKT::PhoneCall* makePacket() const override;

private:
    uint32_t m_flags;
    uint32_t m_mask;
};

class SetMuteFlagAction : public PhoneCallAction
{
public:
    explicit SetMuteFlagAction(bool mute);
    ZWT::PKT::PhoneCall* makePacket() const override;

private:
    bool m_mute;
};

class SetMemberRolePhoneCallAction : public PhoneCallAction
{
public:
    SetMemberRolePhoneCallAction(uint64_t memberId, uint32_t role);
    ZWT::PKT::PhoneCall* makePacket() const override;

private:
    uint64_t m_memberId;
    uint32_t m_role;
};

class SetMemberOverridePhoneCallAction : public PhoneCallAction
{
public:
    SetMemberOverridePhoneCallAction(uint64_t memberId, uint32_t mask, uint32_t bits);
    ZWT::PKT::PhoneCall* makePacket() const override;

private:
    uint64_t m_memberId;
    uint32_t m_mask;
    uint32_t m_bits;
};

class DropMemberPhoneCallAction : public PhoneCallAction
{
public:
    explicit DropMemberPhoneCallAction(uint64_t memberId);
    ZWT::PKT::PhoneCall* makePacket() const override;

private:
    uint64_t m_memberId;
};

// Command 2 when dropping the conference, else 5.
class HungupPhoneCallAction : public PhoneCallAction
{
public:
    HungupPhoneCallAction(std::string reason, bool dropConference);
    ZWT::PKT::PhoneCall* makePacket() const override;

private:
    std::string m_reason;
    bool m_dropConference;
};

// The close packet for a call the service started but the client does not
// know: command 5 with the reason, on channel 0 (UI thread; sent from the
// network thread while the client is alive).
void postCloseCall(NetClient& client, uint64_t callId, const std::string& reason);
ZWT::PKT::PhoneCall* makeCloseCallPacket(uint64_t callId, const std::string& reason);

// The packet of a guest call's re-attachment: command 4 with the media key.
ZWT::PKT::PhoneCall* makeReconnectGuestPacket(uint64_t callId, const std::string& key);

// Network thread: hands a built packet to the core for the account's
// channel (0 for the main account or a guest connection); the reference is
// taken over.
void sendCallPacket(NetClient& client, ZWT::PKT::PhoneCall* packet, uint64_t owner);

} // namespace DVL::UI
