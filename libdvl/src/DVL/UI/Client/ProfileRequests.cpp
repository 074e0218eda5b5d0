/*
 * Loads a persona's profile, saves its default number and distributes share entries from a profile
 * packet. Answers are read on the network thread into shared records, and a posted step then hands
 * them to the profile on the UI thread. The profile is looked up inside that step and may be
 * missing by then, in which case the result is dropped. Both ways a load can fail end in the same
 * onLoadFailed call.
 */
#include "DVL/UI/Client/ProfileRequests.h"

#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Client/PersonaProfile.h"
#include "Log/Log.h"
#include "ZWT/KVReader.h"
#include "ZWT/PKT/CommandPackets.h"
#include "ZWT/PKT/SessionPackets.h"

#include <memory>

namespace DVL::UI {

PersonaProfileLoadRequest::PersonaProfileLoadRequest(BasePersona& persona)
    : DVLPersonaRequest("PersonaProfileLoad", persona, new ZWT::PKT::ObjectInfo(11, 1, ZWT::ChatID(), 0, 0))
{
}

void PersonaProfileLoadRequest::onOk(ZWT::PKT::Ok& packet)
{
    auto info = std::make_shared<PersonaProfileInfo>();
    ZWT::KVReader reader = packet.entries();
    info->read(reader); // the account id it returns is not kept
    postUICall([info](BasePersona& persona) {
        if (PersonaProfile* profile = persona.profile())
            profile->applyLoaded(*info, true);
    });
}

// The service refused the load. The message is printed by its explicit length, so it need not be
// zero-terminated.
void PersonaProfileLoadRequest::onErr(ZWT::PKT::Error& packet)
{
    ZWT::PKT::Error::Record record;
    packet.read(record);
    LOG(Log::PNC, "DVL::UI fail load persona profile, error: %u %.*s", record.code,
        static_cast<int>(record.message.length()), record.message.data());
    postFailure();
}

void PersonaProfileLoadRequest::onError(const ProgressStatus& status)
{
    LOG(Log::PNC, "DVL::UI fail load persona profile, error: %u %s", status.code, status.text.c_str());
    postFailure();
}

// The error itself goes to the log alone; the profile learns just that the load failed.
void PersonaProfileLoadRequest::postFailure()
{
    postUICall([](BasePersona& persona) {
        if (PersonaProfile* profile = persona.profile())
            profile->onLoadFailed();
    });
}

namespace {

ZWT::PKT::BasePacket* defaultNumberPacket(const std::string& number)
{
    auto* packet = new ZWT::PKT::APIRequest(10, static_cast<uint32_t>(number.size() + 8));
    packet->addString(182, number.data(), static_cast<uint32_t>(number.size()));
    return packet;
}

} // namespace

SaveDefaultNumberRequest::SaveDefaultNumberRequest(BasePersona& persona, const std::string& number)
    : DVLPersonaRequest("SaveDefaultNumberRequest", persona, defaultNumberPacket(number))
{
}

// The class overrides no outcome handler and reports from the destructor, so success, refusal and
// abort all reach the profile the same way, without saying which it was. The base is still whole
// while this body runs, so postUICall can be used.
SaveDefaultNumberRequest::~SaveDefaultNumberRequest()
{
    // After any outcome the profile may send a newer number.
    postUICall([](BasePersona& persona) {
        if (PersonaProfile* profile = persona.profile())
            profile->onDefaultNumberSaved();
    });
}

void io_personaProfileUpdateShareInfo(NetClient* netClient, const ZWT::PKT::KVPacket& packet, uint64_t account)
{
    auto list = std::make_shared<std::vector<PersonaShareInfo>>();
    ZWT::KVReader reader = packet.entries();
    while (reader.valid()) {
        if (reader.isGroupBegin() && reader.key() == 221) {
            // Reading the entry moves past its group, so the loop must not skip as well or it
            // would lose the entry that follows.
            list->emplace_back().read(reader);
            continue;
        }
        reader.skip();
    }
    // The packet is parsed once and the list shared by the clients. An empty list is posted too,
    // so a packet without share entries still reaches setShareInfo.
    netClient->io_safePost2UIAll([list, account](NetClient& nc, uint32_t clientNumber) {
        BasePersona* persona = nc.findPersona(clientNumber, account);
        if (!persona || !persona->profile())
            return;
        std::vector<PersonaShareInfo> copy = *list; // each client takes its own
        persona->profile()->setShareInfo(copy);
    });
}

} // namespace DVL::UI
