#pragma once
// The wire side of keeping contacts and the roster in step with the
// service.
//
// DVLSyncContactsRequest: ContactCmd command 1 with the list's last version;
// answered by Ok packets in chunks (the final flag marks the last): key 13
// the new version, 103 a reset (a full synchronisation begins), 104 a
// deleted contact id (repeatable), 93 a contact record. Each chunk becomes a
// ContactInfoTask; an error reply has the list retry later.
//
// ContactInfoTask: one contacts packet (a chunk, or one the service
// pushes): it waits on the resolver until the users its records name are
// resolved, then applies the packet to the contacts list on the UI thread:
// the reset first, then the deletions, the records, and with the final chunk
// the version.
//
// DVLSyncRosterRequest: ObjectInfo object type 6 command 1, sent by a
// resolver; its RosterItems replies are read as roster entries, its final
// Ok tells the resolver that the roster has arrived.
//
// Thread: the requests are answered on the network thread; the task's
// network steps run there too, applyToList on the UI thread of the client
// object concerned. Ownership: requests as DVLRequest; the task is held by
// the resolver and by its posted UI steps.

#include "DVL/UI/Contacts/AccountRequest.h"
#include "DVL/UI/Contacts/ContactInfo.h"
#include "DVL/UI/Resolver/ResolvTask.h"
#include "RefObj.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ZWT::PKT {
class KVPacket;
}

namespace DVL::UI {

class AContactsList;
class AUserInfo;
class BasePersona;
class Resolver;

class DVLSyncContactsRequest : public AccountRequest
{
public:
    DVLSyncContactsRequest(BasePersona& persona, uint64_t version, bool bothClients);

    void onOk(ZWT::PKT::Ok& packet) override;
    void onErr(ZWT::PKT::Error& packet) override;

private:
    const bool m_bothClients;
};

class ContactInfoTask : public ResolvTask
{
public:
    ContactInfoTask(bool final, uint32_t clientNumber, bool bothClients);
    ~ContactInfoTask() override;

    // Reads one contacts packet's entries; unknown keys are logged and
    // skipped, malformed entries raise the reader's Exception.
    void addResponse(const ZWT::PKT::KVPacket& packet);
    void applyToList(AContactsList& list);

    void requestObjects(Resolver* resolver) override;
    bool isReady(Resolver* resolver) override;
    void ui_exec(NetClient* netClient, uint64_t owner) override;
    void io_exec(NetClient* netClient, Resolver* resolver) override;
    std::string name() const override { return "ContactInfoTask"; }

    const std::vector<ContactInfo>& records() const noexcept { return m_records; }
    const std::vector<uint64_t>& deleted() const noexcept { return m_deleted; }
    uint64_t version() const noexcept { return m_version; }
    bool reset() const noexcept { return m_reset; }
    bool final() const noexcept { return m_final; }
    size_t waiting() const noexcept { return m_waiting.size(); }

private:
    std::vector<ContactInfo> m_records;
    std::vector<uint64_t> m_deleted;
    uint64_t m_version = 0;
    bool m_reset = false;
    const bool m_final;
    const uint32_t m_clientNumber;
    const bool m_bothClients;
    std::vector<RefObj::Ptr<AUserInfo>> m_waiting;
};

class DVLSyncRosterRequest : public DVLRequest
{
public:
    explicit DVLSyncRosterRequest(Resolver& resolver);
    ~DVLSyncRosterRequest() override;

    void onOk(ZWT::PKT::Ok& packet) override;
    void onError(const ProgressStatus& status) override;
    void onOther(ZWT::PKT::BasePacket& packet) override;

private:
    RefObj::Ptr<Resolver> m_resolver;
};

} // namespace DVL::UI
