/*
 * Loads a persona's profile and saves its default number through persona requests. Answers are
 * handled in the request's callbacks, and the outcome then goes to the profile through
 * postUICall(), because the profile lives on the UI thread. Each posted call looks the profile up
 * again and does nothing when the persona has none.
 */
#include "DVL/UI/ProfileRequests.h"

#include "DVL/UI/BasePersona.h"
#include "DVL/UI/PersonaProfile.h"
#include "Log/Log.h"
#include "ZWT/KVReader.h"
#include "ZWT/PKT/CommandPackets.h"
#include "ZWT/PKT/SessionPackets.h"

#include <memory>

namespace DVL::UI {

namespace {

constexpr uint32_t kShareInfoKey = 221;

PersonaProfileInfo parseProfile(const ZWT::PKT::Ok& packet)
{
    PersonaProfileInfo info;
    ZWT::KVReader reader = packet.entries();
    while (reader.valid()) {
        if (reader.isGroupBegin() && reader.key() == kShareInfoKey) {
            // Steps into the group, as read() expects to start at its first entry and stops at the
            // end key. The check below covers an area that ends before that key.
            reader.next();
            info.shareInfo.push_back(PersonaShareInfo::read(reader));
            if (reader.valid())
                reader.next(); // the group's end
            continue;
        }
        LOG(Log::PNC, "DVL::UI skip entry 0x%08x in persona profile response", reader.keyWord());
        reader.skip();
    }
    return info;
}

} // namespace

PersonaProfileLoadRequest::PersonaProfileLoadRequest(BasePersona& persona)
    : DVLPersonaRequest("PersonaProfileLoad", persona, new ZWT::PKT::ObjectInfo(11, 1, ZWT::ChatID(), 0, 0))
{
}

void PersonaProfileLoadRequest::onOk(ZWT::PKT::Ok& packet)
{
    // Parsed before posting, so the posted call depends on neither the packet nor this request.
    // The captured pointer is const inside the lambda but its object is not, which lets
    // applyLoaded() take it by non-const reference.
    auto info = std::make_shared<PersonaProfileInfo>(parseProfile(packet));
    postUICall([info](BasePersona& persona) {
        if (PersonaProfile* profile = persona.profile())
            profile->applyLoaded(*info, true);
    });
}

void PersonaProfileLoadRequest::onErr(ZWT::PKT::Error& packet)
{
    ZWT::PKT::Error::Record record;
    packet.read(record);
    // The message is printed by its length, so it needs no terminating null.
    LOG(Log::PNC, "DVL::UI fail load persona profile, error: %u %.*s", record.code,
        static_cast<int>(record.message.length()), record.message.data());
    postFailure();
}

void PersonaProfileLoadRequest::onError(const ProgressStatus& status)
{
    LOG(Log::PNC, "DVL::UI fail load persona profile, error: %u %s", status.code, status.text.c_str());
    postFailure();
}

// Shared end of both failure callbacks; without it the profile would not learn that the load ended
// and would not schedule its retry.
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
    // An empty number is still written, as a string of length 0.
    packet->addString(182, number.data(), static_cast<uint32_t>(number.size()));
    return packet;
}

} // namespace

SaveDefaultNumberRequest::SaveDefaultNumberRequest(BasePersona& persona, const std::string& number)
    : DVLPersonaRequest("SaveDefaultNumberRequest", persona, defaultNumberPacket(number))
{
}

// Posting from the destructor covers success, error and cancellation in one place. The lambda
// captures nothing, since this request is gone by the time it runs.
SaveDefaultNumberRequest::~SaveDefaultNumberRequest()
{
    // After any outcome the profile may send a newer number.
    postUICall([](BasePersona& persona) {
        if (PersonaProfile* profile = persona.profile())
            profile->onDefaultNumberSaved();
    });
}

} // namespace DVL::UI
