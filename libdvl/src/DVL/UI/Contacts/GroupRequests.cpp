/*
 * Sends a persona's group commands to the service and brings the answers to its GroupsManager. The
 * sending functions build a GroupPacket and, except for stopWatcher(), wrap it in a GroupRequest
 * whose Kind selects how the answer is read. Details the manager will need, such as the group id
 * or the invited number, are kept in the request until the answer comes. Results of changes travel
 * to the manager as UI calls with the request id, while loaded items and members go through
 * resolver tasks that wait until their users are resolved. A failed change reaches the manager
 * under the same request id.
 */
#include "DVL/UI/Contacts/GroupRequests.h"

#include "DVL/Client.h"
#include "DVL/ClientImpl.h"
#include "DVL/Error.h"
#include "DVL/PhoneUID.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/DVLRequest.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Contacts/GroupsManager.h"
#include "DVL/UI/Resolver/ANetUserInfo.h"
#include "DVL/UI/Resolver/Resolver.h"
#include "Log/Log.h"
#include "Utils/EString.h"
#include "Utils/LittleEndian.h"
#include "ZWT/KVReader.h"
#include "ZWT/PKT/CommandPackets.h"
#include "ZWT/PKT/SessionPackets.h"

#include <functional>

namespace DVL::UI {

namespace {

// Chooses the answer handling, not the command: LoadItems covers commands 9 to 11, and the two
// Process kinds cover one command for accepting and one for rejecting, told apart by m_command.
enum class Kind {
    Load,
    StartWatcher,
    LoadItems,
    Create,
    UpdateProfile,
    Remove,
    RemoveMember,
    Join,
    ProcessJoin,
    CancelJoin,
    Invite,
    ProcessInvite,
    CancelInvite,
    SendBulk,
};

// Walks the entries of one group (the reader on its begin) and leaves the
// reader past its end; readEntry handles a known key (and answers true) or
// the entry is logged with what and skipped.
template <class Fn>
void readGroup(ZWT::KVReader& reader, const char* what, Fn&& readEntry)
{
    // Steps from the begin marker to the first entry. readEntry only looks at an entry; the skip()
    // below moves on for known and unknown keys alike, so a callback must not advance the reader
    // itself. If the data ends before the end marker, the loop stops and the reader is left
    // invalid, which also ends the caller's loop.
    reader.next();
    while (reader.valid() && !reader.isGroupEnd()) {
        if (!readEntry(reader))
            LOG(Log::PNC, "DVL::UI skip entry 0x%08x in %s", reader.keyWord(), what);
        reader.skip();
    }
    if (reader.valid())
        reader.next();
}

class GroupRequest : public DVLPersonaRequest
{
public:
    // Copies the fields that the answer handlers use out of the packet. Offset 16 is where
    // groupPacket() puts its last argument: a user or member id for some commands, the group key
    // for StartWatcher, otherwise 0.
    GroupRequest(const char* name, Kind kind, BasePersona& persona, ZWT::PKT::GroupPacket* packet)
        : DVLPersonaRequest(name, persona, packet), m_kind(kind), m_groupId(packet->value()),
          m_command(packet->command()), m_value(packet->fixedU64(16))
    {
    }

    // These are set by the sending function before send(), and only for the kind that needs them.
    GroupItem item;                // the invitation sent
    std::string digits;            // the number sent
    std::vector<uint64_t> itemIds; // the bulk sent

    void onOk(ZWT::PKT::Ok& packet) override;
    void onOther(ZWT::PKT::BasePacket& packet) override;
    void onError(const ProgressStatus& status) override;

private:
    uint64_t account() const { return persona().account(); }
    // The manager is looked up when the call runs, not when it is posted, and the result is
    // dropped if the persona has none by then. std::function needs a copyable callable, so larger
    // results are captured as shared pointers. Captures must not refer to the request, which may
    // be gone by that time.
    void toManager(std::function<void(GroupsManager&)> fn)
    {
        postUICall([fn = std::move(fn)](BasePersona& p) {
            if (GroupsManager* groups = p.groups())
                fn(*groups);
        });
    }
    Resolver* resolver() { return netClient().getResolver(account()); }
    void okList(ZWT::PKT::Ok& packet);
    void okItems(ZWT::PKT::Ok& packet);
    void okProfile(ZWT::PKT::Ok& packet, bool created);
    void okMembership(ZWT::PKT::Ok& packet);
    void okInvitation(ZWT::PKT::Ok& packet);

    const Kind m_kind;
    const uint64_t m_groupId;
    const uint16_t m_command;
    const uint64_t m_value; // member or user id
};

void GroupRequest::onOk(ZWT::PKT::Ok& packet)
{
    switch (m_kind) {
    case Kind::Load: okList(packet); break;
    case Kind::LoadItems: okItems(packet); break;
    case Kind::Create: okProfile(packet, true); break;
    case Kind::UpdateProfile: okProfile(packet, false); break;
    case Kind::Remove:
    case Kind::RemoveMember:
    case Kind::Join:
    case Kind::ProcessJoin:
    case Kind::CancelJoin: okMembership(packet); break;
    case Kind::Invite:
    case Kind::ProcessInvite:
    case Kind::CancelInvite:
    case Kind::SendBulk: okInvitation(packet); break;
    // The useful answer to StartWatcher is a group packet and is handled in onOther().
    case Kind::StartWatcher: break;
    }
}

void GroupRequest::okList(ZWT::PKT::Ok& packet)
{
    auto entries = std::make_shared<std::vector<GroupsListEntry>>(GroupRequests::readGroupsList(packet));
    LOG(Log::EVT, "DVL::UI %lu loaded %u groups", account(), static_cast<uint32_t>(entries->size()));
    toManager([entries](GroupsManager& m) { m.onGroupsLoaded(*entries); });
}

void GroupRequest::okItems(ZWT::PKT::Ok& packet)
{
    // Command 11 is loadItems() with type 3, whose answer is a plain list of uids rather than item
    // records.
    if (m_command == 11) {
        auto ids = std::make_shared<std::vector<uint64_t>>(GroupRequests::readMembers(packet));
        LOG(Log::EVT, "DVL::UI %lu loaded %u members for %lu group", account(), static_cast<uint32_t>(ids->size()),
            m_groupId);
        resolver()->postTask(new GroupMembersTask(persona(), m_groupId, ids));
        return;
    }
    auto items = std::make_shared<std::vector<GroupItem>>(GroupRequests::readItems(packet));
    LOG(Log::EVT, "DVL::UI %lu loaded %u group %lu items %u", account(), static_cast<uint32_t>(items->size()),
        m_groupId, m_command);
    // Turns the command back into the list type given to loadItems(): 9 is type 1, the issued
    // invitations, and 10 is type 2, the join requests.
    resolver()->postTask(new GroupItemsTask(persona(), m_groupId, items, m_command == 9 ? 1 : 2));
}

void GroupRequest::okProfile(ZWT::PKT::Ok& packet, bool created)
{
    auto info = std::make_shared<ContactInfo>();
    info->readPacket(packet);
    // Read here because the call posted below runs later; the manager gets it to match the result
    // with the request it belongs to.
    const uint32_t number = requestId();
    if (created) {
        LOG(Log::EVT, "DVL::UI %lu group %lu created", account(), info->value76);
        toManager([number, info](GroupsManager& m) { m.onGroupCreated(number, *info); });
    } else {
        LOG(Log::EVT, "DVL::UI %lu group %lu profile updated", account(), info->value76);
        toManager([number, info](GroupsManager& m) { m.onProfileUpdated(number, *info); });
    }
}

// Serves the five kinds that onOk() routes here. Where another user's own set of groups changes,
// that user record is updated first, and then the manager is told.
void GroupRequest::okMembership(ZWT::PKT::Ok& packet)
{
    const uint32_t number = requestId();
    const uint64_t groupId = m_groupId;
    const uint64_t uid = m_value;
    switch (m_kind) {
    case Kind::Remove:
        LOG(Log::EVT, "DVL::UI %lu group %lu removed", account(), groupId);
        toManager([number, groupId](GroupsManager& m) { m.onGroupRemoved(number, groupId); });
        break;
    case Kind::RemoveMember: {
        // The persona's own account can be the member removed, as when it leaves a group; the user
        // record is then left alone.
        if (uid != account()) {
            Resolver* r = resolver();
            auto* user = dynamic_cast<ANetUserInfo*>(r->findUser(uid));
            // The cast gives null for an unknown user or another type of record. syncUI() runs
            // only if the group was really taken out, so an unchanged user causes no update.
            if (user && user->removeGroup(groupId))
                user->syncUI(r);
        }
        LOG(Log::EVT, "DVL::UI %lu member %lu removed from group %lu", account(), uid, groupId);
        toManager([number, groupId, uid](GroupsManager& m) { m.onMemberRemoved(number, groupId, uid); });
        break;
    }
    case Kind::Join: {
        const uint64_t joinId = packet.findU64(26, 0);
        // Only the value 3 counts as joined at once. A missing key 49 reads as 0 and leaves the
        // request as merely created.
        const bool joined = packet.findU32(49, 0) == 3;
        LOG(Log::EVT, "DVL::UI %lu join request to group %lu created: %lu", account(), groupId, joinId);
        toManager([number, groupId, joinId, joined](GroupsManager& m) {
            m.onJoinCreated(number, groupId, joinId, joined);
        });
        break;
    }
    case Kind::ProcessJoin: {
        // processJoin() sends 13 to accept and 14 to reject. Only an accepted user gains the group
        // in its record.
        const bool accepted = m_command == 13;
        if (accepted) {
            Resolver* r = resolver();
            auto* user = dynamic_cast<ANetUserInfo*>(r->getUser(uid));
            if (user && user->addGroup(groupId))
                user->syncUI(r);
        }
        LOG(Log::EVT, "DVL::UI %lu join request to group %lu for user %lu %s", account(), groupId, uid,
            accepted ? "accepted" : "rejected");
        toManager([number, groupId, uid, accepted](GroupsManager& m) {
            m.onJoinProcessed(number, groupId, uid, accepted);
        });
        break;
    }
    // Only CancelJoin gets here, as onOk() sends no other remaining kind to this method.
    default:
        LOG(Log::EVT, "DVL::UI %lu join request to group %lu canceled", account(), groupId);
        toManager([number, groupId](GroupsManager& m) { m.onJoinCanceled(number, groupId); });
        break;
    }
}

void GroupRequest::okInvitation(ZWT::PKT::Ok& packet)
{
    const uint32_t number = requestId();
    const uint64_t groupId = m_groupId;
    switch (m_kind) {
    case Kind::Invite: {
        // The item kept by invite() is completed with the id that the service assigned; the other
        // fields come from what was sent, not from the answer.
        GroupItem created = item;
        created.id = packet.findU64(26, 0);
        LOG(Log::EVT, "DVL::UI %lu user %lu / number [%s] invited to group %lu", account(), created.uid,
            created.number.c_str(), groupId);
        toManager([number, groupId, created](GroupsManager& m) { m.onInviteCreated(number, groupId, created); });
        break;
    }
    case Kind::ProcessInvite: {
        const bool accepted = m_command == 17;
        LOG(Log::EVT, "DVL::UI %lu invitation to group %lu processed, member id: %lu", account(), groupId,
            accepted ? 1UL : 0UL);
        toManager([number, groupId, accepted](GroupsManager& m) { m.onInviteProcessed(number, groupId, accepted); });
        break;
    }
    case Kind::CancelInvite: {
        const uint64_t uid = m_value;
        LOG(Log::EVT, "DVL::UI %lu invitation for user %lu / [%s] to group %lu canceled", account(), uid,
            digits.c_str(), groupId);
        // The manager gets either a uid with empty digits or uid 0 with the digits, matching the
        // way the invitation was addressed. The digits are copied into the call so that it does
        // not depend on the request.
        toManager([number, groupId, uid, sent = digits](GroupsManager& m) {
            m.onInviteCanceled(number, groupId, uid, sent);
        });
        break;
    }
    // Only SendBulk gets here. The set drops repeated ids, so the count logged is that of distinct
    // items.
    default: {
        auto ids = std::make_shared<std::set<uint64_t>>(itemIds.begin(), itemIds.end());
        LOG(Log::EVT, "DVL::UI %lu sent %u bulk invites to group %lu", account(), static_cast<uint32_t>(ids->size()),
            groupId);
        toManager([number, groupId, ids](GroupsManager& m) { m.onBulkSent(number, groupId, *ids); });
        break;
    }
    }
}

void GroupRequest::onOther(ZWT::PKT::BasePacket& packet)
{
    // Other kinds expect no packet besides Ok or an error.
    if (m_kind != Kind::StartWatcher)
        return;
    if (packet.type() != ZWT::PKT::GroupPacket::Type) {
        LOG(Log::PNC, "DVL::UI packet %u not supported", packet.type());
        return;
    }
    auto& group = static_cast<ZWT::PKT::GroupPacket&>(packet);
    if (group.command() != 2) {
        LOG(Log::PNC, "DVL::UI group command %u not supported", group.command());
        return;
    }
    const uint64_t groupId = group.value();
    const uint64_t version = group.fixedU64(16);
    const uint32_t aid = group.fixedU32(24);
    std::shared_ptr<ContactInfo> info;
    // Bit 0 of the flags at offset 2 means that no profile came along. info then stays null, and
    // the manager gets only the version and the aid.
    if (!(group.fixedU16(2) & 0x1)) {
        info = std::make_shared<ContactInfo>();
        ZWT::KVReader reader = group.entries();
        info->readKV(reader, true);
        // Set after reading the entries, so that the group id of the packet header wins over any
        // value they contain.
        info->value76 = groupId;
    }
    PersonaFTask::post("GroupStartWatcher", persona(), [groupId, version, aid, info](BasePersona* p) {
        GroupsManager* groups = p->groups();
        if (!groups)
            return;
        // The profile goes in before the watcher is reported ready, so that onWatcherReady()
        // already finds the new data.
        if (info)
            groups->applyGroupInfo(*info, version);
        groups->onWatcherReady(groupId, version, aid);
    });
}

void GroupRequest::onError(const ProgressStatus& status)
{
    // Failed loads and watcher starts are not reported to the manager from here; only commands
    // that change something are.
    if (m_kind == Kind::Load || m_kind == Kind::StartWatcher || m_kind == Kind::LoadItems)
        return;
    RefObj::Ptr<Error2> error(new Error2(status));
    const uint32_t number = requestId();
    LOG(Log::FLT, "DVL::UI %lu %s failed, request id: %u, error: %u %i %s", account(), name(), number, error->kind,
        static_cast<int32_t>(error->code), error->message.c_str());
    // The captured pointer holds a reference to the error until the UI call has run.
    toManager([number, error](GroupsManager& m) { m.onRequestFailed(number, error.get()); });
}

// The last argument lands at offset 16, where the constructor of GroupRequest picks it up as
// m_value. Commands without an id leave it 0.
ZWT::PKT::GroupPacket* groupPacket(uint16_t command, uint64_t groupId, uint32_t extra, uint64_t first = 0)
{
    auto* packet = new ZWT::PKT::GroupPacket(command, groupId, extra);
    packet->setFixed<uint64_t>(16, first);
    return packet;
}

uint32_t sendRequest(const char* name, Kind kind, BasePersona& persona, ZWT::PKT::GroupPacket* packet)
{
    return (new GroupRequest(name, kind, persona, packet))->send();
}

} // namespace

namespace GroupRequests {

// False for 0 and for ids whose top byte is 1: 0x0100000000000005 shifted right by 56 gives 1 and
// is refused, while 5 gives 0 and passes. invite() and cancelInvite() address the user by number
// when this is false.
bool usableUid(uint64_t uid) noexcept { return uid != 0 && (uid >> 56) != 1; }

uint32_t load(BasePersona& persona)
{
    return sendRequest("GroupsLoadRequest", Kind::Load, persona, groupPacket(3, 0, 0));
}

uint32_t startWatcher(BasePersona& persona, const GroupInfo& group)
{
    auto* packet = groupPacket(7, group.groupId, 0, group.key);
    // For this command offset 24 carries the 64-bit version known so far; in stopWatcher() the
    // same offset holds a 32-bit aid.
    packet->setFixed<uint64_t>(24, group.version);
    return sendRequest("GroupsStartWatcherRequest", Kind::StartWatcher, persona, packet);
}

// Sends the packet straight through the core client without a GroupRequest, so no result or
// failure comes back to the manager.
void stopWatcher(BasePersona& persona, uint64_t groupId, int32_t aid)
{
    DVL::Client* core = persona.netClient().core();
    // Checked before the packet is made, so nothing has to be given back on this path.
    if (!core)
        return;
    auto* packet = groupPacket(8, groupId, 0);
    packet->setFixed<uint32_t>(24, static_cast<uint32_t>(aid));
    // No request object fills in the channel here, so it is set by hand, and only when the persona
    // has a positive one.
    if (persona.channel() > 0)
        packet->setChannel(static_cast<uint32_t>(persona.channel()));
    core->impl().sendPacket(packet, 0);
}

// The command is 8 plus the type: type 1 sends 9, type 2 sends 10 and type 3 sends 11. Other types
// would run into unrelated commands, for example 4 into the join command 12.
uint32_t loadItems(BasePersona& persona, uint64_t groupId, uint32_t type)
{
    return sendRequest("GroupLoadItemsList", Kind::LoadItems, persona,
                       groupPacket(static_cast<uint16_t>(8 + type), groupId, 0));
}

uint32_t create(BasePersona& persona, const ContactInfo& profile, bool option)
{
    auto* packet = groupPacket(1, 0, 512);
    // The 16-bit field at offset 2 carries the option in bit 0; the profile follows as key-value
    // entries.
    packet->setFixed<uint16_t>(2, option ? 1 : 0);
    profile.writeKV(*packet);
    return sendRequest("GroupCreateRequest", Kind::Create, persona, packet);
}

uint32_t updateProfile(BasePersona& persona, uint64_t groupId, const ContactInfo& profile)
{
    auto* packet = groupPacket(4, groupId, 512);
    profile.writeKV(*packet);
    return sendRequest("GroupUpdateProfile", Kind::UpdateProfile, persona, packet);
}

uint32_t remove(BasePersona& persona, uint64_t groupId)
{
    return sendRequest("GroupRemoveRequest", Kind::Remove, persona, groupPacket(5, groupId, 0));
}

uint32_t removeMember(BasePersona& persona, uint64_t groupId, uint64_t memberId)
{
    // The member id travels in the packet and comes back through m_value, which is how
    // okMembership() knows whom to remove.
    return sendRequest("GroupRemoveMemberRequest", Kind::RemoveMember, persona, groupPacket(6, groupId, 0, memberId));
}

uint32_t join(BasePersona& persona, uint64_t groupId)
{
    return sendRequest("GroupJoinRequest", Kind::Join, persona, groupPacket(12, groupId, 0));
}

uint32_t processJoin(BasePersona& persona, uint64_t groupId, uint64_t uid, bool accept)
{
    return sendRequest("GroupProcessJoinRequest", Kind::ProcessJoin, persona,
                       groupPacket(accept ? 13 : 14, groupId, 0, uid));
}

uint32_t cancelJoin(BasePersona& persona, uint64_t groupId)
{
    return sendRequest("GroupCancelJoinRequest", Kind::CancelJoin, persona, groupPacket(15, groupId, 0));
}

// Addresses the invitation by uid when it is usable and otherwise by number and name. The request
// keeps a copy of what was sent, from which okInvitation() builds the item for the manager.
uint32_t invite(BasePersona& persona, uint64_t groupId, const GroupItem& item)
{
    const bool byUser = usableUid(item.uid);
    auto* packet = groupPacket(16, groupId, 128, byUser ? item.uid : 0);
    auto* request = new GroupRequest("GroupInviteRequest", Kind::Invite, persona, packet);
    // Bit 0 must survive the round trip, since it marks the new item as not yet sent and so counts
    // towards GroupInfo's pending count.
    request->item.flags = item.flags;
    if (byUser) {
        request->item.uid = item.uid;
    } else {
        std::string digits;
        // The converted digits, not the text as given, go both into the packet and into the kept
        // item, so the two agree when the invitation is later looked up by number.
        appendDigits(digits, item.number.str());
        packet->addString(71, digits);
        packet->addString(3, item.name.str());
        request->item.name = item.name;
        request->item.number.assign(digits.data(), static_cast<int32_t>(digits.size()));
    }
    return request->send();
}

uint32_t processInvite(BasePersona& persona, uint64_t groupId, bool accept)
{
    return sendRequest("GroupProcessInvite", Kind::ProcessInvite, persona, groupPacket(accept ? 17 : 18, groupId, 0));
}

uint32_t cancelInvite(BasePersona& persona, uint64_t groupId, uint64_t uid, const std::string& number)
{
    const bool byUser = usableUid(uid);
    auto* packet = groupPacket(19, groupId, 32, byUser ? uid : 0);
    auto* request = new GroupRequest("GroupInviteCancelRequest", Kind::CancelInvite, persona, packet);
    // The request already exists at this point, but its constructor read only fixed fields, so
    // entries may still be added to the packet until send(). The digits are stored in the request
    // because okInvitation() reports them.
    if (!byUser) {
        appendDigits(request->digits, Utils::EString(number));
        packet->addString(71, request->digits);
    }
    return request->send();
}

uint32_t sendBulk(BasePersona& persona, uint64_t groupId, const std::vector<uint64_t>& itemIds)
{
    // The ids are sent as one string of 8 bytes each, with 12 more asked for in the packet. Three
    // ids make a string of 24 bytes and an extra of 36.
    auto* packet = groupPacket(20, groupId, static_cast<uint32_t>(itemIds.size() * 8 + 12));
    char* bytes = packet->reserveString(181, static_cast<uint32_t>(itemIds.size() * 8));
    // Writes the ids in little-endian order whatever the host's byte order is, directly into the
    // space reserved in the packet.
    for (size_t i = 0; i < itemIds.size(); ++i)
        Utils::storeLE<uint64_t>(bytes + i * 8, itemIds[i]);
    auto* request = new GroupRequest("GroupSendBulkRequest", Kind::SendBulk, persona, packet);
    // Kept because the manager is told the ids from the request, not from the answer.
    request->itemIds = itemIds;
    return request->send();
}

std::vector<GroupsListEntry> readGroupsList(const ZWT::PKT::KVPacket& packet)
{
    std::vector<GroupsListEntry> entries;
    ZWT::KVReader reader = packet.entries();
    // Only an estimate of 60 bytes per entry to spare reallocations: 180 bytes reserve room for 3,
    // and below 60 nothing is reserved. A wrong guess does not affect the result.
    if (reader.remaining() > 59)
        entries.reserve(reader.remaining() / 60);
    while (reader.valid()) {
        if (!reader.isGroupBegin() || reader.key() != 178) {
            LOG(Log::PNC, "DVL::UI skip entry 0x%08x in groups list", reader.keyWord());
            reader.skip();
            continue;
        }
        // The record is added before its fields are read, so keys absent from the group keep their
        // default 0. The reference stays valid because the vector grows again only in the next
        // round, after readGroup() is done.
        GroupsListEntry& entry = entries.emplace_back();
        readGroup(reader, "groups list item info", [&entry](ZWT::KVReader& e) {
            switch (e.key()) {
            case 26: entry.relationId = e.getU64(); return true;
            case 76: entry.groupId = e.getU64(); return true;
            case 179: entry.key = e.getU64(); return true;
            case 201: entry.entryKind = e.getU32(); return true;
            case 162: entry.relation = e.getU32(); return true;
            case 56: entry.attributes = e.getU32(); return true;
            // A known key whose value is not used; answering true keeps it out of the log.
            case 31: return true;
            default: return false;
            }
        });
    }
    return entries;
}

std::vector<GroupItem> readItems(const ZWT::PKT::KVPacket& packet)
{
    std::vector<GroupItem> items;
    ZWT::KVReader reader = packet.entries();
    while (reader.valid()) {
        // Anything that is not a group under key 180 is logged and stepped over, so one unexpected
        // entry does not lose the items after it.
        if (!reader.isGroupBegin() || reader.key() != 180) {
            LOG(Log::PNC, "DVL::UI skip entry 0x%08x in group items list", reader.keyWord());
            reader.skip();
            continue;
        }
        GroupItem& item = items.emplace_back();
        readGroup(reader, "group item info", [&item](ZWT::KVReader& e) {
            switch (e.key()) {
            case 3: {
                const Utils::EString text = e.getString();
                item.name.assign(text.data(), text.length());
                return true;
            }
            case 26: item.id = e.getU64(); return true;
            case 56: item.flags = e.getU32(); return true;
            case 65: item.uid = e.getU64(); return true;
            case 71: {
                const Utils::EString text = e.getString();
                item.number.assign(text.data(), text.length());
                return true;
            }
            default: return false;
            }
        });
    }
    return items;
}

std::vector<uint64_t> readMembers(const ZWT::PKT::KVPacket& packet)
{
    std::vector<uint64_t> ids;
    ZWT::KVReader reader = packet.entries();
    // Reserves one slot per 12 bytes and two spare: 120 remaining bytes give 12. The vector still
    // grows if that is too few.
    ids.reserve(reader.remaining() / 12 + 2);
    for (; reader.valid(); reader.skip()) {
        // The skip() in the loop header advances past accepted and refused entries alike. Order
        // and duplicates are kept as received; the members source filters repeated uids itself.
        if (!reader.isGroupMarker() && reader.key() == 65)
            ids.push_back(reader.getU64());
        else
            LOG(Log::PNC, "DVL::UI skip entry 0x%08x in group members list", reader.keyWord());
    }
    return ids;
}

} // namespace GroupRequests

// ---- tasks

GroupInfoTask::GroupInfoTask(const ZWT::PKT::GroupPacket& packet) : PersonaTask("GroupInfoTask", true)
{
    // Read at construction, so the task does not need the packet when it runs on the UI side.
    m_info.readPacket(packet);
}

void GroupInfoTask::ui_exec4Persona(BasePersona* persona)
{
    if (GroupsManager* groups = persona->groups())
        groups->applyGroupInfo(m_info, 0);
}

GroupListTask::GroupListTask(const char* name, BasePersona& persona, uint64_t groupId, std::vector<uint64_t> uids)
    : PersonaTask(name, persona), m_groupId(groupId), m_unresolved(std::move(uids))
{
}

// Calls isReady() for its side effect: its getUser() calls ask the resolver for each user, and
// whether all are resolved already does not matter here.
void GroupListTask::requestObjects(Resolver* resolver) { (void)isReady(resolver); }

// Strikes out the users resolved so far, so that each later check looks only at the rest. An empty
// list is ready at once.
bool GroupListTask::isReady(Resolver* resolver)
{
    for (size_t i = 0; i < m_unresolved.size();) {
        if (resolver->getUser(m_unresolved[i])->isResolved()) {
            // Fills the gap with the last id instead of shifting the others, as order does not
            // matter here. With 5, 7, 9 and 5 resolved, the list becomes 9, 7 and i stays 0, so
            // that 9 is checked next.
            m_unresolved[i] = m_unresolved.back();
            m_unresolved.pop_back();
        } else {
            ++i;
        }
    }
    return m_unresolved.empty();
}

namespace {

std::vector<uint64_t> itemUsers(const std::vector<GroupItem>& items)
{
    std::vector<uint64_t> uids;
    for (const GroupItem& item : items)
        if (item.uid != 0)
            uids.push_back(item.uid);
    return uids;
}

} // namespace

GroupItemsTask::GroupItemsTask(BasePersona& persona, uint64_t groupId, std::shared_ptr<std::vector<GroupItem>> items,
                               uint32_t type)
    : GroupListTask("GroupItemsTask", persona, groupId, itemUsers(*items)), m_items(std::move(items)), m_type(type)
{
}

void GroupItemsTask::ui_exec4Persona(BasePersona* persona)
{
    if (GroupsManager* groups = persona->groups())
        groups->onItemsLoaded(m_groupId, *m_items, m_type);
}

GroupMembersTask::GroupMembersTask(BasePersona& persona, uint64_t groupId, std::shared_ptr<std::vector<uint64_t>> ids)
    : GroupListTask("GroupMembersTask", persona, groupId, *ids), m_ids(std::move(ids))
{
}

void GroupMembersTask::ui_exec4Persona(BasePersona* persona)
{
    if (GroupsManager* groups = persona->groups())
        groups->onMembersLoaded(m_groupId, *m_ids);
}

} // namespace DVL::UI
