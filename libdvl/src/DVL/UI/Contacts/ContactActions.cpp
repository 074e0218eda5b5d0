/*
 * Carries out changes to one contact, such as favourite, add, delete or save, as requests to the
 * service. run() builds a ContactCmd and sendRun() wraps it in a ContactActionRequest, which holds
 * a reference to the action. The reply arrives on the network thread, which posts a step, so that
 * onCompleted() or onFailed() runs on the UI thread. An action knows its contact by a plain
 * pointer that cancel() clears, so a step that runs later has to test it first. Several actions
 * change the contact locally before their request is sent.
 */
#include "DVL/UI/Contacts/ContactActions.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Contacts/AContact.h"
#include "DVL/UI/Contacts/AContactsList.h"
#include "DVL/UI/Contacts/AccountRequest.h"
#include "Log/Log.h"
#include "ZWT/PKT/CommandPackets.h"
#include "ZWT/PKT/SessionPackets.h"

namespace DVL::UI {

namespace {

enum class Kind { Favorite, Add, Delete, Save, Connect, ApplyConnect };

// The request of one run of an action: a ContactCmd whose reply completes
// the action on the UI thread. The reply is handled on the network thread
// and never touches the contact.
class ContactActionRequest : public AccountRequest
{
public:
    ContactActionRequest(const char* name, Kind kind, AContactAction& action, uint64_t account,
                         ZWT::PKT::ContactCmd* packet, uint64_t logValue)
        : AccountRequest(name, action.client(), packet, account, action.clientNumber()), m_kind(kind),
          m_action(&action), m_logValue(logValue)
    {
        // m_action takes the raw pointer without counting it, so the reference that keeps the
        // action alive for the reply is added here.
        action.addRef();
    }

    void onOk(ZWT::PKT::Ok& packet) override
    {
        if (!netClient().isAlive(clientNumber()))
            return;
        // The posted step captures its own reference to the action and not the request, so it does
        // not depend on how long the request lives.
        RefObj::Ptr<AContactAction> action = m_action;
        if (m_kind == Kind::Add) {
            // Key 4 holds the new contact's id, 0 if the reply has none. onAdded() runs before
            // onCompleted(), so the contact has its id when the completion is reported. The cast
            // holds because CntAddAction::run() is the only sender of Kind::Add.
            const uint64_t contactId = packet.findU64(4, 0);
            postUICall([action, contactId](NetClient&, uint32_t) {
                static_cast<CntAddAction&>(*action).onAdded(contactId);
                action->onCompleted();
            });
            return;
        }
        postUICall([action](NetClient&, uint32_t) { action->onCompleted(); });
    }

    void onErr(ZWT::PKT::Error& packet) override
    {
        logFailure();
        if (m_kind == Kind::Add)
            return;
        // Code and message are captured by value, as the step runs later and must not reach back
        // into the packet.
        ZWT::PKT::Error::Record error;
        packet.read(error);
        RefObj::Ptr<AContactAction> action = m_action;
        postUICall([action, code = error.code, message = error.message.toString()](NetClient&, uint32_t) {
            action->onFailed(code, message);
        });
    }

private:
    void logFailure() const
    {
        switch (m_kind) {
        case Kind::Favorite: LOG(Log::PNC, "DVL::UI change favorite for contact %lu failed", m_logValue); break;
        case Kind::Add: LOG(Log::PNC, "DVL::UI add contact failed"); break;
        case Kind::Delete: LOG(Log::PNC, "DVL::UI remove contact %lu from address book failed", m_logValue); break;
        case Kind::Save: LOG(Log::PNC, "DVL::UI save contact failed"); break;
        case Kind::Connect: LOG(Log::PNC, "DVL::UI request to connect for contact %lu failed", m_logValue); break;
        case Kind::ApplyConnect:
            LOG(Log::PNC, "DVL::UI apply connect request for usert %lu failed", m_logValue);
            break;
        }
    }

    const Kind m_kind;
    RefObj::Ptr<AContactAction> m_action;
    // The contact id, except for the user id with ApplyConnect and 0 with Add; it is used for the
    // log only.
    const uint64_t m_logValue;
};

// Sends one run of an action; its request number.
uint32_t sendRun(AContactAction& action, const char* requestName, Kind kind, ZWT::PKT::ContactCmd* packet,
                 uint64_t logValue)
{
    // The contact is used without a test, so each run() checks for a cancelled action before it
    // comes here.
    const uint64_t account = action.contact()->ownerId;
    return (new ContactActionRequest(requestName, kind, action, account, packet, logValue))->send();
}

} // namespace

// ---- the base

AContactAction::AContactAction(const char* name, AContact* contact, NetClient& client, uint32_t clientNumber)
    : m_name(name), m_client(&client), m_contact(contact), m_clientNumber(clientNumber)
{
    // Balances the reference m_client will release. The contact is not counted, and may be null
    // for this class, though the constructors of some derived classes use it at once.
    client.addRef();
    LOG(Log::MA1, "DVL::UI::%s[%p]::AContactAction(%p:%lu)", name, static_cast<void*>(this),
        static_cast<void*>(contact), contact ? contact->addressBook.contactId : 0);
}

AContactAction::~AContactAction()
{
    LOG(Log::MA1, "DVL::UI::%s[%p]::~AContactAction()", m_name, static_cast<void*>(this));
}

void AContactAction::cancel()
{
    LOG(Log::MA1, "DVL::UI::%s[%p] cancel action", m_name, static_cast<void*>(this));
    // Only cuts the link to the contact: a request already sent goes on, and its reply then finds
    // no contact to change. Pending flags on the contact are not cleared here.
    m_contact = nullptr;
}

void AContactAction::onCompleted()
{
    ASSERT_ON(client().uiThread(clientNumber()));
    // When the client number is no longer alive, the action ends without a report to the contact.
    if (m_client->isAlive(m_clientNumber))
        done();
}

void AContactAction::done()
{
    ASSERT_ON(client().uiThread(clientNumber()));
    if (!m_contact) {
        LOG(Log::WRN, "DVL::UI::%s[%p] done but already canceled", m_name, static_cast<void*>(this));
        return;
    }
    LOG(Log::DBG, "DVL::UI::AContact[%p] %lu action %s[%p] completed", static_cast<void*>(m_contact),
        m_contact->addressBook.contactId, m_name, static_cast<void*>(this));
    m_contact->onActionCompleted(this, m_client->isReady(m_clientNumber));
}

void AContactAction::onFailed(uint32_t code, const std::string& message)
{
    ASSERT_ON(client().uiThread(clientNumber()));
    if (!m_client->isAlive(m_clientNumber))
        return;
    if (!m_contact) {
        LOG(Log::WRN, "DVL::UI::%s[%p] done but already canceled", m_name, static_cast<void*>(this));
        return;
    }
    // Both objects are held until the end, because onActionCompleted() may let go of the contact
    // or the action, and both are used after it.
    RefObj::Ptr<AContact> contact(m_contact);
    m_contact->addRef();
    RefObj::Ptr<AContactAction> self(this);
    addRef();
    // Undone first, while m_contact is known to be set; after onActionCompleted() only the local
    // reference is used.
    undo();
    contact->onActionCompleted(this, m_client->isReady(m_clientNumber));
    if (AContactsList* list = m_client->findContactsList(m_clientNumber, contact->ownerId)) {
        list->onContactActionFailed(contact.get(), m_name, code, message);
        list->forceFullResync();
    }
}

uint32_t AContactAction::channel() const
{
    ASSERT_ON(client().uiThread(clientNumber()));
    // A cancelled action, a missing persona and a negative channel all give 0, so a result of 0
    // does not tell whether a channel exists.
    BasePersona* persona = m_contact ? m_client->findPersona(m_clientNumber, m_contact->ownerId) : nullptr;
    return persona && persona->channel() >= 0 ? static_cast<uint32_t>(persona->channel()) : 0;
}

// ---- favourite

CntFavoriteAction::CntFavoriteAction(AContact* contact, NetClient& client, uint32_t clientNumber)
    : AContactAction("CntFavoriteAction", contact, client, clientNumber)
{
}

void CntFavoriteAction::setFavoriteFlag(bool on)
{
    ASSERT_ON(client().uiThread(clientNumber()));
    m_favorite = on;
    // The contact takes the new state at once, before any reply; a cancelled action only remembers
    // the flag.
    if (AContact* c = contact()) {
        applyTo(c->addressBook);
        c->updateFlags();
    }
}

void CntFavoriteAction::applyTo(ContactInfo& record)
{
    ASSERT_ON(client().uiThread(clientNumber()));
    // Touches bit 0 alone: 0x06 becomes 0x07 when on, and 0x07 becomes 0x06 when off.
    record.flags = m_favorite ? record.flags | 0x01u : record.flags & ~0x01u;
}

// Takes over the value of a newer favourite action, so that a run() after it sends the newer one.
// False means the other action is of another type and nothing was taken.
bool CntFavoriteAction::consume(AContactAction* newer)
{
    ASSERT_ON(client().uiThread(clientNumber()));
    auto* favorite = dynamic_cast<CntFavoriteAction*>(newer);
    if (!favorite)
        return false;
    m_favorite = favorite->m_favorite;
    return true;
}

uint32_t CntFavoriteAction::run()
{
    ASSERT_ON(client().uiThread(clientNumber()));
    if (!contact())
        return 0;
    const uint64_t contactId = contact()->addressBook.contactId;
    // Command 5 sets the favourite and 6 clears it: with m_favorite true, 6 - 1 gives 5.
    return sendRun(*this, "CntFavoriteRequest", Kind::Favorite,
                   new ZWT::PKT::ContactCmd(static_cast<uint16_t>(6 - (m_favorite ? 1 : 0)), contactId, 0), contactId);
}

// ---- add

CntAddAction::CntAddAction(AContact* contact, NetClient& client, uint32_t clientNumber, bool byUser)
    : AContactAction("CntAddAction", contact, client, clientNumber), m_byUser(byUser)
{
    // Stays set until onAdded() clears it. The contact must not be null here, unlike in the base
    // constructor.
    contact->flags |= AContact::ADD_PENDING;
}

bool CntAddAction::consume(AContactAction* newer)
{
    ASSERT_ON(client().uiThread(clientNumber()));
    // Another add is absorbed without taking anything from it: this action keeps its own m_byUser.
    return dynamic_cast<CntAddAction*>(newer) != nullptr;
}

uint32_t CntAddAction::run()
{
    ASSERT_ON(client().uiThread(clientNumber()));
    AContact* c = contact();
    if (!c)
        return 0;
    // The command's id is 0, because the contact gets its id only from the reply.
    auto* packet = new ZWT::PKT::ContactCmd(7, 0, 512);
    // By user, only the contact's key goes out, under key 65. Otherwise the profile is sent if it
    // has a user id, and the address book record if not.
    if (m_byUser)
        packet->addU64(65, c->getKey());
    else
        (c->profile.userId != 0 ? c->profile : c->addressBook).writeKV(*packet);
    return sendRun(*this, "CntAddRequest", Kind::Add, packet, 0);
}

void CntAddAction::onAdded(uint64_t contactId)
{
    ASSERT_ON(client().uiThread(clientNumber()));
    AContact* c = contact();
    if (!c)
        return;
    LOG(Log::DBG, "DVL::UI::AContact[%p] %lu action %s[%p] completed, contact id %lu", static_cast<void*>(c),
        c->addressBook.contactId, name(), static_cast<void*>(this), contactId);
    c->flags &= ~AContact::ADD_PENDING;
    // Stored before mapContact(), so the list maps the contact with its new id.
    c->addressBook.contactId = contactId;
    if (AContactsList* list = client().findContactsList(clientNumber(), c->ownerId))
        list->mapContact(c);
}

// ---- delete

CntDelAction::CntDelAction(AContact* contact, NetClient& client, uint32_t clientNumber)
    : AContactAction("CntDelAction", contact, client, clientNumber)
{
    // Cleared by onCompleted(), or by undo() when the request fails.
    contact->flags |= AContact::DELETE_PENDING;
}

uint32_t CntDelAction::run()
{
    ASSERT_ON(client().uiThread(clientNumber()));
    if (!contact())
        return 0;
    const uint64_t contactId = contact()->addressBook.contactId;
    return sendRun(*this, "CntDelRequest", Kind::Delete, new ZWT::PKT::ContactCmd(8, contactId, 0), contactId);
}

// Replaces the base completion: the contact leaves the list, and onActionCompleted() is not called
// from here. The base version is used only for a cancelled action.
void CntDelAction::onCompleted()
{
    ASSERT_ON(client().uiThread(clientNumber()));
    AContact* c = contact();
    if (!c) {
        AContactAction::onCompleted();
        return;
    }
    LOG(Log::DBG, "DVL::UI::AContact[%p] %lu action %s[%p] completed", static_cast<void*>(c),
        c->addressBook.contactId, name(), static_cast<void*>(this));
    c->flags &= ~AContact::DELETE_PENDING;
    // removeContact() may drop the last reference to the contact and, with it, to this action.
    // self keeps the action valid for forgetContact(), and c must not be used after the removal.
    RefObj::Ptr<AContactAction> self(this);
    addRef();
    if (AContactsList* list = client().findContactsList(clientNumber(), c->ownerId))
        list->removeContact(c->addressBook.contactId);
    forgetContact();
}

void CntDelAction::undo()
{
    ASSERT_ON(client().uiThread(clientNumber()));
    if (AContact* c = contact())
        c->flags &= ~AContact::DELETE_PENDING;
}

// ---- save

CntSaveAction::CntSaveAction(AContact* contact, NetClient& client, uint32_t clientNumber)
    : AContactAction("CntSaveAction", contact, client, clientNumber), m_record(new CountedContactInfo())
{
}

void CntSaveAction::setInfo(const ContactInfo& record)
{
    ASSERT_ON(client().uiThread(clientNumber()));
    // The action keeps a copy of its own, so later changes to the caller's record do not reach the
    // request. The contact takes the new data before any reply.
    m_record.attach(new CountedContactInfo(record));
    if (AContact* c = contact())
        c->addressBook.copyFrom(record, false);
}

void CntSaveAction::applyTo(ContactInfo& record)
{
    ASSERT_ON(client().uiThread(clientNumber()));
    if (m_record)
        record.copyFrom(*m_record, true);
}

bool CntSaveAction::consume(AContactAction* newer)
{
    ASSERT_ON(client().uiThread(clientNumber()));
    auto* save = dynamic_cast<CntSaveAction*>(newer);
    if (!save)
        return false;
    // Both actions now point to the same record; this one gives up its older data, and a later
    // run() sends the newer.
    m_record = save->m_record;
    return true;
}

uint32_t CntSaveAction::run()
{
    ASSERT_ON(client().uiThread(clientNumber()));
    AContact* c = contact();
    if (!c)
        return 0;
    // The favourite bit comes from the contact at send time, so a record set earlier does not
    // bring back an old state. Record flags 0x05 become 0x04 when the contact is no favourite.
    m_record->flags = c->isFavorite() ? m_record->flags | 0x01u : m_record->flags & ~0x01u;
    const uint64_t contactId = c->addressBook.contactId;
    auto* packet = new ZWT::PKT::ContactCmd(9, contactId, 512);
    m_record->writeKV(*packet);
    return sendRun(*this, "CntSaveRequest", Kind::Save, packet, contactId);
}

// ---- connection requests

CntRequestToConnectAction::CntRequestToConnectAction(AContact* contact, NetClient& client, uint32_t clientNumber)
    : AContactAction("CntRequestToConnectAction", contact, client, clientNumber)
{
    // Changes the contact's record at construction, before run() sends anything. Inside a
    // constructor the call cannot reach an override in a more derived class.
    applyTo(contact->addressBook);
}

uint32_t CntRequestToConnectAction::run()
{
    ASSERT_ON(client().uiThread(clientNumber()));
    if (!contact())
        return 0;
    const uint64_t contactId = contact()->addressBook.contactId;
    return sendRun(*this, "CntRequestToConnect", Kind::Connect, new ZWT::PKT::ContactCmd(10, contactId, 0),
                   contactId);
}

CntApplyConnectRequestAction::CntApplyConnectRequestAction(AContact* contact, NetClient& client,
                                                           uint32_t clientNumber, bool accept)
    : AContactAction("CntApplyConnectRequestAction", contact, client, clientNumber), m_userId(contact->getKey()),
      m_accept(accept)
{
}

uint32_t CntApplyConnectRequestAction::run()
{
    ASSERT_ON(client().uiThread(clientNumber()));
    // m_userId was read at construction, but the contact is still needed, as sendRun() takes the
    // account from it.
    if (!contact())
        return 0;
    // This command names the user, where the favourite, delete, save and connect commands name the
    // contact id. Key 2 carries the answer, 1 to accept and 0 to decline.
    auto* packet = new ZWT::PKT::ContactCmd(11, m_userId, 0);
    packet->setFixed<uint16_t>(2, m_accept ? 1 : 0);
    return sendRun(*this, "CntApplyConnectRequest", Kind::ApplyConnect, packet, m_userId);
}

} // namespace DVL::UI
