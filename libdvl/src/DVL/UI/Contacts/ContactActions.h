#pragma once
// The six contact actions: favourite, add, delete, save, request to connect
// and apply a connect request. Each sends one ContactCmd (type 38) request
// when it runs:
//
//   action                        command      value           entries
//   CntFavoriteAction             5 set, 6 clear  contact id   -
//   CntAddAction                  7            0               by user: 65 uid; else the record
//   CntDelAction                  8            contact id      -
//   CntSaveAction                 9            contact id      the held record
//   CntRequestToConnectAction     10           contact id      -
//   CntApplyConnectRequestAction  11           user id         - (accept in the u16 at 18)
//
// A reply completes the action on the UI thread. A failed request (other
// than the add, which stays queued and add-pending until the persona is
// next ready) is not taken for a success: its local change is dropped, the
// queue goes on, the contacts list reports the failure
// (AContactsList::onContactActionFailed) and synchronises the whole address
// book again, so that the contact shows what the service keeps.
//
// Thread: UI; the requests answer on the network thread. Ownership: see
// AContactAction.

#include "DVL/UI/Contacts/AContactAction.h"
#include "DVL/UI/Contacts/ContactInfo.h"

#include <cstdint>
#include <string>

namespace DVL::UI {

class CntFavoriteAction : public AContactAction
{
public:
    CntFavoriteAction(AContact* contact, NetClient& client, uint32_t clientNumber);
    // Stores the flag, sets it in the address book and refreshes the flags.
    void setFavoriteFlag(bool on);
    bool favorite() const noexcept { return m_favorite; }

    void applyTo(ContactInfo& record) override;
    bool consume(AContactAction* newer) override;
    uint32_t run() override;

private:
    bool m_favorite = false;
};

class CntAddAction : public AContactAction
{
public:
    CntAddAction(AContact* contact, NetClient& client, uint32_t clientNumber, bool byUser);

    void applyTo(ContactInfo&) override {}
    bool consume(AContactAction* newer) override;
    uint32_t run() override;
    // The add's reply gave the contact its contact id (before onCompleted).
    void onAdded(uint64_t contactId);

private:
    const bool m_byUser;
};

class CntDelAction : public AContactAction
{
public:
    CntDelAction(AContact* contact, NetClient& client, uint32_t clientNumber);

    void applyTo(ContactInfo&) override {}
    bool consume(AContactAction*) override { return true; }
    uint32_t run() override;
    void onCompleted() override;
    void undo() override;
};

class CntSaveAction : public AContactAction
{
public:
    CntSaveAction(AContact* contact, NetClient& client, uint32_t clientNumber);
    // Holds the record and copies it (without the contact id) into the
    // contact's address book.
    void setInfo(const ContactInfo& record);

    void applyTo(ContactInfo& record) override;
    bool consume(AContactAction* newer) override;
    uint32_t run() override;

private:
    RefObj::Ptr<CountedContactInfo> m_record;
};

class CntRequestToConnectAction : public AContactAction
{
public:
    CntRequestToConnectAction(AContact* contact, NetClient& client, uint32_t clientNumber);

    void applyTo(ContactInfo& record) override { record.confirmStatus = 1; }
    uint32_t run() override;
};

class CntApplyConnectRequestAction : public AContactAction
{
public:
    CntApplyConnectRequestAction(AContact* contact, NetClient& client, uint32_t clientNumber, bool accept);

    void applyTo(ContactInfo&) override {}
    uint32_t run() override;

private:
    const uint64_t m_userId;
    const bool m_accept;
};

} // namespace DVL::UI
