#pragma once
// The requests of the phone-number manager: PNMPacket (type 45), fixed part
// {u16 command, u16 flags, u32 0}. Every answer is an Ok that may carry the
// number lists (key 56 says which: bit 0 the numbers, bit 1 the porting
// list; none means the numbers); it is parsed on the network thread and
// handed, with the request id, to the manager of the request's client.
//
// Thread: built on the UI thread; from send() on, the network thread.
// Ownership: as DVLRequest.

#include "DVL/UI/Calls/APhoneNumberManager.h"
#include "DVL/UI/Client/DVLRequest.h"

#include <cstdint>
#include <string>

namespace ZWT::PKT {
class KVPacket;
}

namespace DVL::UI {

class PNMRequest : public DVLClientRequest
{
public:
    PNMRequest(const char* name, NetClient& netClient, uint32_t clientNumber, uint16_t command, uint16_t flags = 0);

    void onOk(ZWT::PKT::Ok& packet) override;
    void onError(const ProgressStatus& status) override;

    // The lists of an answer (unknown keys logged and skipped).
    static void readAnswer(const ZWT::PKT::KVPacket& packet, APhoneNumberManager::FullInfo& info);

protected:
    ZWT::PKT::KVPacket& kv() const noexcept;
};

class PNMLoadRequest : public PNMRequest
{
public:
    // flags: bit 0 a forced reload, bit 1 an ordinary reload.
    PNMLoadRequest(NetClient& netClient, uint32_t clientNumber, uint16_t flags);
};

class PNMNumberUpdateRequest : public PNMRequest
{
public:
    PNMNumberUpdateRequest(NetClient& netClient, uint32_t clientNumber, uint64_t numberId, uint64_t userId);
};

class PNMNumberReleaseRequest : public PNMRequest
{
public:
    PNMNumberReleaseRequest(NetClient& netClient, uint32_t clientNumber, uint64_t numberId);
};

class PNMForceUpdateRequest : public PNMRequest
{
public:
    PNMForceUpdateRequest(NetClient& netClient, uint32_t clientNumber);
};

class PNMAddNumberRequest : public PNMRequest
{
public:
    PNMAddNumberRequest(NetClient& netClient, uint32_t clientNumber, const std::string& number,
                        const std::string& countryCode, uint64_t userId);
};

class PNMNumberRestoreRequest : public PNMRequest
{
public:
    PNMNumberRestoreRequest(NetClient& netClient, uint32_t clientNumber, uint64_t numberId);
};

class PNMCreatePortNumberRequest : public PNMRequest
{
public:
    PNMCreatePortNumberRequest(NetClient& netClient, uint32_t clientNumber, const APhoneNumberManager::PortInfo& info);
};

class PNMCancelPortNumberRequest : public PNMRequest
{
public:
    PNMCancelPortNumberRequest(NetClient& netClient, uint32_t clientNumber, uint64_t portingId);
};

} // namespace DVL::UI
