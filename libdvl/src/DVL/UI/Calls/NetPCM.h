#pragma once
// DVL::UI::NetPCM: the network-thread end of the phone-call manager for one
// account. It decodes the PhoneCall packets (type 40) that arrive on the
// account's channel into values and records and hands the matching
// operation of the manager to the UI thread (the manager's io_post). Until the account is ready it holds the closures back, in
// arrival order, so that the application sees no call before it knows the
// account; a disconnect discards what is held.
//
// Commands received: 1 call info, 2 closed, 4 connected, 5 disconnected,
// 6 status, 7 start confirmed, 8 member info (member id 0: flush), 10 member
// closed, 12 moved, 17 price, 19 chat id, 21 DTMF text. Others are logged
// and dropped.
//
// Thread: network thread. Ownership: a member of its resolver, made and
// destroyed with it; holds a counted reference to the manager.

#include "ASIO/Fwd.h"
#include "RefObj.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

namespace ZWT::PKT {
class PhoneCall;
}

namespace DVL::UI {

class APhoneCallManager;

class NetPCM
{
public:
    using ManagerFn = std::function<void(APhoneCallManager&)>;

    // Without a loop (one of its own in a test): any thread.
    NetPCM();
    explicit NetPCM(boost::asio::io_context& io);
    virtual ~NetPCM();
    NetPCM(const NetPCM&) = delete;
    NetPCM& operator=(const NetPCM&) = delete;

    void setPersonaId(uint64_t account) noexcept { m_account = account; }
    void setManager(APhoneCallManager* manager);
    void unlock();
    void onChannelReady();
    // post: whether the manager hears of it (the main account's end only).
    void onClientDisconnected(bool post);
    void onPersonaRemoved();
    void setSelfDeviceId(const std::string& deviceId);
    void onStartChatCallFailed(uint32_t localNumber);
    // Raises the reader's Exception for a malformed entry (nothing posted).
    void onPhoneCallPacket(const ZWT::PKT::PhoneCall& packet);

    APhoneCallManager* manager() const noexcept { return m_manager.get(); }
    uint64_t account() const noexcept { return m_account; }
    bool isUnlocked() const noexcept { return m_unlocked; }
    size_t queued() const noexcept { return m_queue.size(); }

private:
    // op: a callable of the manager; held back while locked, else posted.
    template <class Op>
    void post(Op op);
    template <class Op>
    void deliver(Op op);
    void onCallInfo(const ZWT::PKT::PhoneCall& packet);
    void onCallClosed(const ZWT::PKT::PhoneCall& packet);
    void onCallStart(const ZWT::PKT::PhoneCall& packet);
    void onMemberInfo(const ZWT::PKT::PhoneCall& packet);
    void onMemberClosed(const ZWT::PKT::PhoneCall& packet);
    void onCallMoved(const ZWT::PKT::PhoneCall& packet);
    void onChatId(const ZWT::PKT::PhoneCall& packet);
    void onDTMFString(const ZWT::PKT::PhoneCall& packet);

    boost::asio::io_context* m_io = nullptr; // the network loop
    RefObj::Ptr<APhoneCallManager> m_manager;
    uint64_t m_account = 0;
    bool m_unlocked = false;
    std::deque<ManagerFn> m_queue;
};

} // namespace DVL::UI
