/*
 * Answers contact lookups with events built from the contacts already held, and tells the
 * persona's client when the list first becomes ready. A found contact's record goes through
 * phoneNumbersText, which packs its numbers into one event header. The methods that touch the
 * list's state assert the UI thread of its client number.
 */
#include "Robot/RoboContactsList.h"

#include "ASIO/ThreadCheck.h"
#include "App/LiveObjects.h"
#include "DVL/UI/Client/NetClient.h"
#include "Events/Event.h"
#include "Events/EventText.h"
#include "Log/Log.h"
#include "Robot/RoboClient.h"
#include "Robot/RoboPersona.h"

RoboContact::RoboContact(uint64_t ownerId) : DVL::UI::AContact(ownerId)
{
    LiveObjects::roboContacts.fetch_add(1);
}

RoboContact::~RoboContact()
{
    LiveObjects::roboContacts.fetch_sub(1);
}

RoboContactsList::RoboContactsList(DVL::UI::NetClient& netClient, RoboPersona* persona)
    : DVL::UI::AContactsList(netClient, 0, 0), m_persona(persona)
{
}

RoboContactsList::~RoboContactsList() = default;

DVL::UI::AContact* RoboContactsList::createContact()
{
    ASSERT_ON(netClient().uiThread(clientNumber()));
    // Without a persona the contact is still made, with owner id 0.
    return new RoboContact(m_persona ? m_persona->account() : 0);
}

void RoboContactsList::onContactsReady()
{
    ASSERT_ON(netClient().uiThread(clientNumber()));
    LOG(Log::DBG, "RoboContactsList[%p]::onContactsReady", static_cast<const void*>(this));
    DVL::UI::AContactsList::onContactsReady();
    // The base handles every call; only the first gets past this check. The flag is set before
    // dataCame, so code run from there already sees loaded() as true. It is set even when there is
    // no client to tell.
    if (m_loaded)
        return;
    m_loaded = true;
    if (RoboClient* client = m_persona ? m_persona->client() : nullptr)
        client->dataCame(this);
}

std::string RoboContactsList::phoneNumbersText(const DVL::UI::ContactInfo& record)
{
    const std::string& country = DVL::UI::ContactInfo::defaultCountry();
    std::string out = "[";
    for (const DVL::UI::PhoneNumberInfo& phone : record.phones) {
        // A length above 1 means an entry already follows the opening bracket, so the first gets
        // no comma and two phones give [{...},{...}].
        if (out.size() > 1)
            out += ',';
        out += "{\"value\":";
        // The E.164 form is preferred; the number as stored stands in when that is empty.
        EventText::appendQuoted(out, phone.e164.empty() ? phone.number : phone.e164);
        out += ",\"country\":";
        EventText::appendQuoted(out, phone.country);
        out += ",\"display\":";
        EventText::appendQuoted(out, phone.getDisplayNumber(country));
        out += '}';
    }
    return out + ']';
}

void RoboContactsList::getContact(uint64_t uid, uint32_t contextId) const
{
    ASSERT_ON(netClient().uiThread(clientNumber()));
    RefObj::Ptr<Event> event = makeRef<ChannelEvent>(EventType::ContactItem, contextId);
    const DVL::UI::AContact* contact = findContact(uid, false);
    if (!contact) {
        // This answer carries no ContactUID, so the context id alone ties it to its request.
        event->addHeader("Status", "not-found");
        Event::post(event);
        return;
    }
    const DVL::UI::ContactInfo& record = contact->effective();
    event->addHeader("Status", "found");
    event->addHeaderU64("ContactUID", uid);
    event->addHeader("DisplayName", contact->displayName());
    event->addHeader("BIO", record.bio);
    event->addHeader("Avatar", record.avatar);
    event->addHeader("PhoneNumbers", phoneNumbersText(record));
    Event::post(event);
}
