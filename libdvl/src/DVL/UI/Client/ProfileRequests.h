#pragma once
// The persona profile's requests: the load (ObjectInfo 11, command 1) and
// the save of the default number (APIRequest 10, key 182).
//
// Thread: created on the UI thread, run on the network thread; results
// posted to the persona on the UI thread. Ownership: the request rules.

#include "DVL/UI/Client/DVLRequest.h"

#include <cstdint>
#include <string>

namespace ZWT::PKT {
class KVPacket;
}

namespace DVL::UI {

class PersonaProfileLoadRequest : public DVLPersonaRequest
{
public:
    explicit PersonaProfileLoadRequest(BasePersona& persona);
    void onOk(ZWT::PKT::Ok& packet) override;
    void onErr(ZWT::PKT::Error& packet) override;
    // An abort (no usable channel, lost connection) is a failed load too.
    void onError(const ProgressStatus& status) override;

private:
    void postFailure();
};

class SaveDefaultNumberRequest : public DVLPersonaRequest
{
public:
    SaveDefaultNumberRequest(BasePersona& persona, const std::string& number);
    ~SaveDefaultNumberRequest() override;
};

// Network thread: the share entries (key 221 groups) of a profile packet of
// that account, handed to the account's persona profile on each client.
void io_personaProfileUpdateShareInfo(NetClient* netClient, const ZWT::PKT::KVPacket& packet, uint64_t account);

} // namespace DVL::UI
