#pragma once
// RoboContactsList: the persona's contacts list; its contact factory makes
// RoboContacts, model contacts that keep the live-contact counter of the
// memory report (robo_contacts). It answers GET-CONTACT with a ContactItem
// event from the contacts it holds; it never loads a contact for it. Its
// first synchronisation with the service comes after the login: until then
// the list is not loaded, and GET-CONTACT waits for it
// (RoboClient::whenLoggedIn), which the list tells its client when it comes.
// A later reconnection leaves the contacts in place: the list stays loaded.
//
// Thread: UI. Ownership: reference counted; the persona holds the list, the
// list's contacts array its contacts. The persona pointer is plain (the
// persona outlives its list).

#include "DVL/UI/Contacts/AContact.h"
#include "DVL/UI/Contacts/AContactsList.h"

#include <cstdint>
#include <string>

class RoboPersona;

class RoboContact : public DVL::UI::AContact
{
public:
    explicit RoboContact(uint64_t ownerId);
    ~RoboContact() override;
};

class RoboContactsList : public DVL::UI::AContactsList
{
public:
    RoboContactsList(DVL::UI::NetClient& netClient, RoboPersona* persona);
    ~RoboContactsList() override;

    // GET-CONTACT: ContactItem on the context's channel, "found" with the
    // contact's name, bio, avatar and numbers, or "not-found".
    void getContact(uint64_t uid, uint32_t contextId) const;
    // Whether a synchronisation has finished since the list was made.
    bool loaded() const noexcept { return m_loaded; }

    // The numbers of a contact record as the text of a JSON array of
    // {"value","country","display"}; "[]" without numbers.
    static std::string phoneNumbersText(const DVL::UI::ContactInfo& record);

    // ---- hooks of the contacts list
    DVL::UI::AContact* createContact() override;
    void onContactsReady() override;

private:
    RoboPersona* const m_persona;
    bool m_loaded = false;
};
