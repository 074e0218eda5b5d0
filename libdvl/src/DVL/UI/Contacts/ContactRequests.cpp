/*
 * Turns contacts and roster replies into changes of local state. A contacts reply is parsed into a
 * ContactInfoTask, posted to the resolver of the packet's channel, held back until isReady() finds
 * the named users resolved, then handed by io_exec() to the contacts list of one or both client
 * objects. Roster replies need no task: their items go to the client and the final Ok to the
 * resolver. Posted steps look their list up again when they run, since it may be gone by then.
 */
#include "DVL/UI/Contacts/ContactRequests.h"

#include "DVL/ClientImpl.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/AClient2.h"
#include "DVL/UI/Client/APersona.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Contacts/AContactsList.h"
#include "DVL/UI/Resolver/AUserInfo.h"
#include "DVL/UI/Resolver/Resolver.h"
#include "Log/Log.h"
#include "ZWT/KVReader.h"
#include "ZWT/PKT/CommandPackets.h"
#include "ZWT/PKT/SessionPackets.h"

namespace DVL::UI {

// ---- contacts synchronisation

DVLSyncContactsRequest::DVLSyncContactsRequest(BasePersona& persona, uint64_t version, bool bothClients)
    : AccountRequest("SyncContacts", persona.netClient(), new ZWT::PKT::ContactCmd(1, version, 0), persona.account(),
                     persona.clientNumber()),
      m_bothClients(bothClients)
{
}

void DVLSyncContactsRequest::onOk(ZWT::PKT::Ok& packet)
{
    const bool final = (packet.flags() & ZWT::PKT::FLAG_FINAL) != 0;
    // The Ptr owns the creation reference, so the task is dropped if addResponse() throws or no
    // resolver is found; detach() passes that reference on with the post.
    RefObj::Ptr<ContactInfoTask> task(new ContactInfoTask(final, clientNumber(), m_bothClients));
    task->addResponse(packet);
    // An answer read while the client closes finds nobody to tell.
    if (Resolver* resolver = netClient().findResolver(packet.channel()))
        resolver->postTask(task.detach());
}

void DVLSyncContactsRequest::onErr(ZWT::PKT::Error& packet)
{
    ZWT::PKT::Error::Record error;
    packet.read(error);
    LOG(Log::FLT, "DVL::UI failed sync contacts, server error code %u: %.*s", error.code,
        static_cast<int>(error.message.length()), error.message.data());
    // The posted step captures the account by value and not this, because it runs later on the UI
    // thread, when the request may no longer exist.
    const uint64_t account = this->account();
    netClient().uix_safePost2UI(clientNumber(), [account](NetClient& nc, uint32_t number) {
        if (AContactsList* list = nc.findContactsList(number, account))
            list->startResyncTimer();
    });
}

// ---- the contacts task

ContactInfoTask::ContactInfoTask(bool final, uint32_t clientNumber, bool bothClients)
    : m_final(final), m_clientNumber(clientNumber), m_bothClients(bothClients)
{
}

// Defined here because destroying m_waiting needs the full AUserInfo type, which the header only
// declares.
ContactInfoTask::~ContactInfoTask() = default;

void ContactInfoTask::addResponse(const ZWT::PKT::KVPacket& packet)
{
    ZWT::KVReader reader = packet.entries();
    while (reader.valid()) {
        if (reader.isGroupEnd()) {
            reader.next();
            continue;
        }
        switch (reader.key()) {
        case 13: m_version = reader.getU64(); break;
        case 103: m_reset = true; break;
        case 104: m_deleted.push_back(reader.getU64()); break;
        case 93:
            if (reader.isGroupBegin()) {
                // readKV() consumes the whole group, hence the continue: the skip() below would
                // lose the entry that follows it.
                m_records.emplace_back().readKV(reader, true);
                continue;
            }
            LOG(Log::PNC, "DVL::UI skip entry 0x%08X in contacts response", reader.keyWord());
            break;
        default: LOG(Log::PNC, "DVL::UI skip entry 0x%08X in contacts response", reader.keyWord()); break;
        }
        reader.skip();
    }
}

void ContactInfoTask::requestObjects(Resolver* resolver)
{
    for (const ContactInfo& record : m_records) {
        if (record.userId == 0)
            continue;
        AUserInfo* user = resolver->getUser(record.userId);
        if (!user->isResolved()) {
            // Ptr adopts a raw pointer without counting it, so addRef() supplies the reference
            // that m_waiting later drops. A user named by two records is held twice, each time
            // with its own reference.
            user->addRef();
            m_waiting.emplace_back(user);
        }
    }
}

bool ContactInfoTask::isReady(Resolver*)
{
    // A resolved user is overwritten by the last one, and i stays put so that the moved one is
    // tested too. With A and C resolved, [A, B, C] becomes [C, B], then [B], and the task goes on
    // waiting for B.
    for (size_t i = 0; i < m_waiting.size();) {
        if (m_waiting[i]->isResolved()) {
            m_waiting[i] = std::move(m_waiting.back());
            m_waiting.pop_back();
        } else {
            ++i;
        }
    }
    return m_waiting.empty();
}

void ContactInfoTask::io_exec(NetClient* netClient, Resolver* resolver)
{
    const uint64_t owner = resolver->owner();
    // Number 0 without bothClients ends after the base step. Number 0 with bothClients runs the
    // base step and then serves the current client2. A nonzero number serves that second client,
    // and the base step runs as well only with bothClients.
    if (m_clientNumber == 0 || m_bothClients)
        ResolvTask::io_exec(netClient, resolver);
    if (m_clientNumber == 0 && !m_bothClients)
        return;
    AClient2* client2 = netClient->client2();
    const uint32_t number = m_clientNumber != 0 ? m_clientNumber : (client2 ? client2->id() : 0);
    if (!netClient->hasClient2(number))
        return;
    RefObj::Ptr<ContactInfoTask> self(this);
    addRef();
    netClient->uix_safePost2UI(number, [self, owner](NetClient& nc, uint32_t clientNumber) {
        if (AContactsList* list = nc.findContactsList(clientNumber, owner))
            self->applyToList(*list);
    });
}

void ContactInfoTask::ui_exec(NetClient* netClient, uint64_t owner)
{
    AClient* client = netClient->client();
    BasePersona* persona = client ? client->findPersona(owner) : nullptr;
    if (AContactsList* list = persona ? persona->contactsList() : nullptr)
        applyToList(*list);
}

// Only reads the task's members, because with bothClients the same task is applied to two lists.
// Deletions come before records, so an id present in both is removed first and its record applied
// afterwards.
void ContactInfoTask::applyToList(AContactsList& list)
{
    LOG(Log::DG2, "DVL::UI start contacts task reset: %i, final: %i, del: %u, add: %u", m_reset ? 1 : 0,
        m_final ? 1 : 0, static_cast<uint32_t>(m_deleted.size()), static_cast<uint32_t>(m_records.size()));
    RefObj::Ptr<AContactsList> held(&list);
    list.addRef();
    if (m_reset)
        list.beginResync();
    for (uint64_t id : m_deleted)
        list.removeContact(id);
    for (const ContactInfo& record : m_records)
        list.applyContactRecord(record);
    // The version is passed on last, once this chunk's changes are in. It comes from this same
    // chunk: a final chunk without key 13 passes 0.
    if (m_final)
        list.finishSync(m_version);
    LOG(Log::DG2, "DVL::UI contacts task completed");
}

// ---- roster synchronisation

DVLSyncRosterRequest::DVLSyncRosterRequest(Resolver& resolver)
    : DVLRequest("SyncRosterRequest", *resolver.netClient(), new ZWT::PKT::ObjectInfo(6, 1, ZWT::ChatID(), 0, 0)),
      m_resolver(&resolver)
{
    // Pairs with the adopting m_resolver, keeping the resolver alive until the reply handlers are
    // done with it.
    resolver.addRef();
    if (resolver.channel() > 0)
        packet().setChannel(static_cast<uint32_t>(resolver.channel()));
}

DVLSyncRosterRequest::~DVLSyncRosterRequest() = default;

void DVLSyncRosterRequest::onOk(ZWT::PKT::Ok& packet)
{
    if (packet.flags() & ZWT::PKT::FLAG_FINAL)
        m_resolver->onRosterReceived();
    else
        LOG(Log::PNC, "DVL::UI skip not final Ok in roster response");
}

void DVLSyncRosterRequest::onError(const ProgressStatus&) { LOG(Log::PNC, "DVL::UI sync roster fail"); }

void DVLSyncRosterRequest::onOther(ZWT::PKT::BasePacket& packet)
{
    if (packet.type() == ZWT::PKT::RosterItems::Type)
        client().loadRosterItems(static_cast<ZWT::PKT::RosterItems&>(packet), true);
    else
        LOG(Log::PNC, "DVL::UI unsuported packet %u in sync roster response", packet.type());
}

} // namespace DVL::UI
