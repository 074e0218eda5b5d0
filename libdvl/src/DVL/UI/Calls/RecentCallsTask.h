#pragma once
// DVL::UI::RecentCallsTask: carries the call records of one CallMessage (a
// page, a group page, a sync answer or one pushed record) from the network
// thread to the call history of the packet's persona, once the users the
// records name are resolved.
//
// Thread: filled and resolved on the network thread; applied on the UI
// thread of both clients. Ownership: reference counted; the resolver holds
// it until it has run; its posted UI steps hold it too.

#include "DVL/UI/Calls/CallHistoryObjects.h"
#include "DVL/UI/Resolver/ResolvTask.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ZWT::PKT {
class CallMessage;
}

namespace DVL::UI {

class ACallHistory;

class RecentCallsTask : public ResolvTask
{
public:
    // flags bits.
    static constexpr uint32_t GROUP_ANSWER = 0x1, PAGE = 0x2, SYNC = 0x4, PUSHED = 0x8;

    RecentCallsTask();
    ~RecentCallsTask() override;

    // A pushed record (command 5).
    void addRecentsPacket(const ZWT::PKT::CallMessage& packet, NetClient& netClient);
    // An answer (command 3 or 4) to a page or sync request.
    void addAnswer(const ZWT::PKT::CallMessage& packet, NetClient& netClient);

    void requestObjects(Resolver* resolver) override;
    bool isReady(Resolver* resolver) override;
    void ui_exec(NetClient* netClient, uint64_t owner) override;
    void ui2_exec(NetClient* netClient, uint64_t owner) override;
    void io_exec(NetClient* netClient, Resolver* resolver) override;
    std::string name() const override { return "RecentCallsTask"; }

    const std::vector<CallPeerInfo>& records() const noexcept { return m_records; }
    uint32_t flags() const noexcept { return m_flags; }
    const CHRecentKey& key() const noexcept { return m_key; }
    uint64_t account() const noexcept { return m_account; }

private:
    // The users to resolve: non-zero peers that are not phone-number ids.
    bool needsUser(uint64_t peer) const noexcept { return peer != 0 && (peer >> 56) != 0x01; }
    void apply(BasePersona* persona);
    void applyTo(ACallHistory& history);

    std::vector<CallPeerInfo> m_records;
    uint64_t m_lastTimestamp = 0;
    uint32_t m_count = 0;
    uint32_t m_flags = 0;
    CHRecentKey m_key;
    uint64_t m_account = 0;
};

} // namespace DVL::UI
