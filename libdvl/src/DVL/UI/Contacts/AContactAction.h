#pragma once
// DVL::UI::AContactAction: one change of a contact that the service must
// learn (the concrete actions are in ContactActions.h). An action waits in
// its contact's queue until the actions ahead of it are done, sends one
// ContactCmd request each time it runs, and completes when the service
// answers. It changes the contact at once when it is made, writes its change
// into every address-book record that arrives while it is queued (applyTo),
// and a waiting action may absorb a newer one of its kind (consume).
//
// Thread: UI; its requests answer on the network thread and reach the
// action only through closures posted back. Ownership: reference counted;
// the contact's queue holds one reference per queued action, requests and
// posted closures hold their own. The action knows its contact without a
// reference; cancel() forgets it.

#include "RefObj.h"

#include <cstdint>
#include <string>

namespace DVL::UI {

class AContact;
class ContactInfo;
class NetClient;

class AContactAction : public RefObj
{
public:
    AContactAction(const char* name, AContact* contact, NetClient& client, uint32_t clientNumber);
    ~AContactAction() override;
    AContactAction(const AContactAction&) = delete;
    AContactAction& operator=(const AContactAction&) = delete;

    // Writes the pending change into an address-book record about to
    // replace the contact's own.
    virtual void applyTo(ContactInfo& record) = 0;
    // Whether this waiting action takes over the newer one.
    virtual bool consume(AContactAction* newer) { return false; }
    // Builds and sends the request; its request number.
    virtual uint32_t run() = 0;
    virtual void cancel();
    // The reply's UI step: done while the client is alive.
    virtual void onCompleted();
    // Takes back what the action changed at once that a full
    // synchronisation does not bring back (the delete's pending flag).
    virtual void undo() {}
    // The error reply's UI step: the action is done without effect - its
    // change undone, the queue moves on, the list reports the failure and
    // synchronises the address book anew.
    void onFailed(uint32_t code, const std::string& message);

    // Hands the completion to the contact's queue (or logs a cancelled one).
    void done();
    // The channel of the contact's persona (0 when unknown).
    uint32_t channel() const;

    const char* name() const noexcept { return m_name; }
    AContact* contact() const noexcept { return m_contact; }
    NetClient& client() const noexcept { return *m_client; }
    uint32_t clientNumber() const noexcept { return m_clientNumber; }

    AContactAction* next = nullptr; // the queue's link

protected:
    void forgetContact() noexcept { m_contact = nullptr; }

private:
    const char* const m_name;
    RefObj::Ptr<NetClient> m_client;
    AContact* m_contact;
    const uint32_t m_clientNumber;
};

} // namespace DVL::UI
