#pragma once
// The call-history requests: CallMessage packets (type 39) whose 48-byte
// fixed part holds 0 u16 command, 2 u16 flags (bit 0: a sync request), 4 u8
// group kind + 1, 6 u16 count, 8 u64 group peer id, 16 u64 timestamp.
// Pages (1) and group pages (2) are answered by a CallMessage (3, 4) whose
// records a RecentCallsTask carries to the persona's history; clear-alert
// (6), remove-group (8) and clear (9) confirm through onSuccess.
//
// Thread: built on the UI thread; from send() on, the network thread.
// Ownership: as DVLRequest; the remove-group request holds its group.

#include "DVL/UI/Calls/CallHistoryObjects.h"
#include "DVL/UI/Client/DVLRequest.h"

#include <cstdint>

namespace ZWT::PKT {
class CallMessage;
}

namespace DVL::UI {

class DVLCallRecentRequest : public DVLRequest
{
public:
    DVLCallRecentRequest(NetClient& netClient, uint32_t channel, uint64_t ts, uint32_t count);
    DVLCallRecentRequest(NetClient& netClient, uint32_t channel, const CHRecentKey& key, uint64_t ts, uint32_t count);

    void onError(const ProgressStatus& status) override;
    void onOther(ZWT::PKT::BasePacket& packet) override;
};

class DVLCallRecentClearAlerts : public DVLPersonaRequest
{
public:
    DVLCallRecentClearAlerts(BasePersona& persona, ACallHistoryGroup* group, uint64_t ts);
    void onSuccess(const ProgressStatus& status) override;
};

class DVLCallRecentRemoveGroup : public DVLPersonaRequest
{
public:
    DVLCallRecentRemoveGroup(BasePersona& persona, ACallHistoryGroup* group);
    ~DVLCallRecentRemoveGroup() override;
    void onSuccess(const ProgressStatus& status) override;

private:
    RefObj::Ptr<ACallHistoryGroup> m_group;
};

class DVLCallRecentClear : public DVLPersonaRequest
{
public:
    DVLCallRecentClear(BasePersona& persona, uint64_t ts);
    void onSuccess(const ProgressStatus& status) override;

private:
    const uint64_t m_ts;
};

} // namespace DVL::UI
