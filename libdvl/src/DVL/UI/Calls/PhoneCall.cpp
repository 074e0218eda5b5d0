// PhoneCall: construction, the state recomputation, the action gate and
// the operations the manager applies for the service's reports.

#include "DVL/UI/Calls/PhoneCall.h"

#include "ASIO/Post.h"
#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Calls/APhoneCallManager.h"
#include "DVL/UI/Calls/PhoneCallActions.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"
#include "Utils/EString.h"

#include <cstdio>
#include <utility>

namespace DVL::UI {

namespace {

constexpr const char* kChatPrefix = "chat:";
// Must stay the length of kChatPrefix, because the constructor cuts off this many characters to
// get the chat id.
constexpr uint32_t kChatPrefixLength = 5;

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The flags of rules 4 to 10 of the recomputation: a change of any of them
// is a change of the call's state.
constexpr uint32_t kDerived = PhoneCall::meetingFlag7 | PhoneCall::meetingFlag0 | PhoneCall::peerIsUser |
                              PhoneCall::ringingHere | PhoneCall::mediaActive | PhoneCall::activeNotHere |
                              PhoneCall::groupMode | PhoneCall::meetingRinging | PhoneCall::lobbyWaiting;

} // namespace

// Incremented before use, so the first number handed out is 1 and 0 can mean that the caller
// brought none.
std::atomic<uint32_t> PhoneCall::s_localNumbers{0};

PhoneCall::PhoneCall(APhoneCallManager& manager, PhoneCallInfo* info, uint32_t status, uint32_t localNumber)
    : m_localNumber(localNumber != 0 ? localNumber : ++s_localNumbers), m_manager(&manager), m_serviceStatus(status)
{
    // The call holds its own reference to the client, which attach takes over: methods below need
    // the client's thread and loop even where they allow for m_manager being null.
    manager.client().addRef();
    m_client.attach(&manager.client());
    m_info = info;
    const PhoneCallInfo& d = *m_info;
    setState(peerIsUser, d.RemoteUID != 0);
    // updateState does not derive the direction, connected or the extra flag from the record
    // again, so a record that arrives later through setInfo leaves them as they are set here.
    setState(incoming, d.direction == PhoneCallInfo::INCOMING);
    setState(outgoing, d.direction == PhoneCallInfo::OUTGOING);
    setState(connected, d.callId == 0 && d.device.empty());
    setState(meeting, d.intent == PhoneCallInfo::MEETING_INTENT);
    setState(extraFlag, d.extraBit);
    setState(meetingFlag7, (d.meetingFlags & 0x80) != 0);
    setState(meetingFlag0, (d.meetingFlags & 0x01) != 0);
    if (startsWith(d.RemoteNumber, kChatPrefix)) {
        setState(chatCall, true);
        const std::string id = d.RemoteNumber.substr(kChatPrefixLength);
        m_chatId = parseUserChatID(Utils::EString(id.data(), static_cast<int32_t>(id.size())));
    }
    LOG(Log::MA1, "DVL::UI::PhoneCall[%p]::PhoneCall(%u, %016lX)", static_cast<void*>(this), m_localNumber, d.callId);
    // Comes last because it reads the record and the flags set above. It also asserts the UI
    // thread, so calls must be constructed there.
    updateState();
}

PhoneCall::~PhoneCall()
{
    LOG(Log::MA1, "DVL::UI::PhoneCall[%p]::~PhoneCall(%u, %016lX)", static_cast<void*>(this), m_localNumber,
        m_info->callId);
}

std::string PhoneCall::logName() const
{
    char text[80];
    std::snprintf(text, sizeof text, "DVL::UI::PhoneCall[%p] #%u %016lX", static_cast<const void*>(this), m_localNumber,
                  m_info->callId);
    return text;
}

// ---- state

bool PhoneCall::raiseStatus(uint32_t status) noexcept
{
    // The highest status only rises through here; a lower or equal report is ignored.
    if (status <= m_highestStatus)
        return false;
    m_highestStatus = status;
    return true;
}

bool PhoneCall::isGroup() const noexcept
{
    const uint32_t mode = m_info->callMode;
    return mode == 2 || mode == 3 || hasLocal(groupRequested) || has(chatCall);
}

bool PhoneCall::isDeviceHere() const noexcept { return m_manager && m_info->device == m_manager->selfDeviceId(); }

void PhoneCall::updateHighestStatus(bool group)
{
    const uint32_t s = m_serviceStatus;
    // For a group or an incoming call the service's own status counts. Otherwise the first
    // member's status decides, except that anything above STATUS_ESTABLISHED is taken at once.
    if (group || has(incoming)) {
        raiseStatus(s);
        return;
    }
    if (s > STATUS_ESTABLISHED) {
        raiseStatus(s);
        return;
    }
    if (m_members.empty()) {
        // An outgoing one-to-one call is established by its callee alone.
        if (has(outgoing) && s != STATUS_ESTABLISHED)
            raiseStatus(s);
        return;
    }
    // The first member stands for the other party. If the service says established while that
    // member of an outgoing call still rings, the call only rises to STATUS_RINGING.
    const PCMember& first = *m_members.begin()->second;
    if (!has(outgoing) || first.status != STATUS_RINGING) {
        raiseStatus(first.status);
        return;
    }
    if (m_highestStatus != STATUS_ESTABLISHED) {
        raiseStatus(STATUS_RINGING);
        return;
    }
    // The lobby rule: the callee put this call into its meeting's lobby.
    if (first.info().intent == PhoneCallInfo::MEETING_INTENT && !has(meeting)) {
        LOG(Log::EVT, "DVL::UI::PhoneCall[%p] %016lX regular call droped to meeting lobby", static_cast<void*>(this),
            m_info->callId);
        // Assigned directly, because raiseStatus cannot go down. Setting meeting keeps the rule
        // from firing again and is also what lobbyWaiting needs in updateState.
        m_highestStatus = STATUS_RINGING;
        setState(meeting, true);
    }
}

bool PhoneCall::updateState()
{
    ASSERT_ON(m_client->uiThread());
    // Taken before updateHighestStatus, which may change both the status and the flags. A flag the
    // caller changed beforehand is already in this copy and is not reported by itself.
    const uint32_t oldFlags = m_stateFlags;
    const uint32_t oldStatus = m_highestStatus;
    const bool group = isGroup();
    const bool deviceHere = isDeviceHere();
    updateHighestStatus(group);

    const uint32_t m = m_highestStatus;
    const uint32_t s = m_serviceStatus;
    setState(meetingFlag7, (m_info->meetingFlags & 0x80) != 0);
    setState(meetingFlag0, (m_info->meetingFlags & 0x01) != 0);
    setState(peerIsUser, m_info->RemoteUID != 0);
    setState(ringingHere, (has(incoming) || deviceHere) && m == STATUS_RINGING && !has(meeting) && !hasLocal(hungUp) &&
                              !hasLocal(accepted));
    setState(mediaActive,
             has(connected) && s != 0 && m != STATUS_CLOSED && !hasLocal(hungUp) && !hasLocal(chatInactive));
    // Reads ringingHere, so it must be set after it. Take an outgoing, unconnected, ringing call
    // that is no meeting and has no local flags: on this device ringingHere is on and this stays
    // off; on another device it is the other way round.
    setState(activeNotHere, !has(connected) && !hasLocal(accepted) && !hasLocal(chatInactive) &&
                                (m == STATUS_ESTABLISHED || (has(outgoing) && m <= STATUS_RINGING && !has(ringingHere))));
    setState(groupMode, group);
    // Needs meeting set where ringingHere needs it clear, so the two are not on together.
    setState(meetingRinging, has(incoming) && m == STATUS_RINGING && has(meeting) && !has(connected) && !has(chatCall));
    setState(lobbyWaiting,
             has(outgoing) && m <= STATUS_RINGING && has(meeting) && has(connected) && !hasLocal(ownMeeting));

    if (hasLocal(meetingPending) && (m_info->meetingFlags & 0x80) != 0)
        runPendingMerges();
    LOG(Log::DBG, "DVL::UI::PhoneCall[%p] %016lX flags %08x : %08x, status %u : %u", static_cast<void*>(this),
        m_info->callId, m_stateFlags, m_localFlags, m, s);
    // The xor leaves the flags that differ, and the mask keeps the derived ones, so a change of
    // meeting alone does not count.
    return m != oldStatus || ((m_stateFlags ^ oldFlags) & kDerived) != 0;
}

void PhoneCall::runPendingMerges()
{
    LOG(Log::EVT, "DVL::UI::PhoneCall[%p] %016lX become a meeting", static_cast<void*>(this), m_info->callId);
    // The flag and the list are cleared before any call is accepted, so a recomputation of this
    // call during an accept does not start the same merges again.
    setLocal(meetingPending, false);
    const std::vector<uint64_t> merges = std::exchange(m_pendingMerges, {});
    if (!m_manager)
        return;
    for (uint64_t id : merges) {
        PhoneCall* found = m_manager->findCall(id);
        if (!found) {
            LOG(Log::WRN, "DVL::UI pending merge call %016lX not found", id);
            continue;
        }
        found->addRef(); // held while it accepts: findCall does not count
        RefObj::Ptr<PhoneCall> source(found);
        source->acceptTo(*this);
        source->updateState();
        // Accepting may have cut this call off from its manager, which the next findCall would
        // need.
        if (!m_manager)
            return;
    }
}

// ---- the action gate

void PhoneCall::addAction(PhoneCallAction* action)
{
    ASSERT_ON(m_client->uiThread());
    // Takes over the caller's reference, so the action is released here after running unless it is
    // queued.
    RefObj::Ptr<PhoneCallAction> held(action);
    if (hasLocal(actionsOpen))
        held->run(*this, *m_client);
    else
        m_actions.push_back(std::move(held));
}

void PhoneCall::flushActions()
{
    ASSERT_ON(m_client->uiThread());
    // Opened before the queue runs, so an action added by a running one executes at once, ahead of
    // those still waiting.
    setLocal(actionsOpen, true);
    // Moved out first, so nothing the actions do to m_actions can disturb the loop.
    std::vector<RefObj::Ptr<PhoneCallAction>> queued = std::exchange(m_actions, {});
    for (auto& action : queued)
        action->run(*this, *m_client);
}

void PhoneCall::markUnconfirmed()
{
    ASSERT_ON(m_client->uiThread());
    // Closes the gate for chat calls too: new actions wait until flushActions. Only other calls
    // are marked unconfirmed, with their members stale.
    setLocal(actionsOpen, false);
    if (has(chatCall))
        return;
    setLocal(unconfirmed, true);
    for (auto& [id, member] : m_members)
        member->stale = true;
}

// ---- the manager's updates

bool PhoneCall::setInfo(PhoneCallInfo* info, uint32_t status)
{
    ASSERT_ON(m_client->uiThread());
    // Compares contents, not pointers. An equal record is not adopted, and the call keeps the one
    // it has.
    const bool changed = *info != *m_info;
    if (changed)
        m_info = info;
    m_serviceStatus = status;
    // updateState stands first so that it always runs; with the operands swapped, a changed record
    // would skip the recomputation.
    return updateState() || changed;
}

bool PhoneCall::applyMove(const PhoneCallMoveInfo& move)
{
    ASSERT_ON(m_client->uiThread());
    // Alters the held record in place. The answer covers only the recomputed state, not whether
    // the move altered the record.
    m_info->applyMove(move);
    return updateState();
}

PCMember* PhoneCall::findMember(uint64_t memberId) const
{
    ASSERT_ON(m_client->uiThread());
    auto it = m_members.find(memberId);
    return it != m_members.end() ? it->second.get() : nullptr;
}

bool PhoneCall::adoptReason(const std::string& text)
{
    ASSERT_ON(m_client->uiThread());
    // The first non-empty reason wins and later ones are ignored. Group calls keep none.
    if (text.empty() || !m_reason.empty() || has(groupMode))
        return false;
    m_reason = text;
    return true;
}

bool PhoneCall::setChatId(const ZWT::ChatID& chat, uint32_t room)
{
    ASSERT_ON(m_client->uiThread());
    ZWT::ChatID* slot = &m_roomChat;
    if (room != 0) {
        if (m_rooms.capacity() == 0)
            m_rooms.reserve(8);
        // Room n lives at index n - 1, while room 0 has its own slot. Setting room 3 first grows
        // the list to three, with rooms 1 and 2 left as default ids; roomChatId(4) then answers a
        // default id.
        if (m_rooms.size() < room)
            m_rooms.resize(room);
        slot = &m_rooms[room - 1];
    }
    if (*slot == chat)
        return false;
    *slot = chat;
    return true;
}

ZWT::ChatID PhoneCall::roomChatId(uint32_t room) const
{
    if (room == 0)
        return m_roomChat;
    return room <= m_rooms.size() ? m_rooms[room - 1] : ZWT::ChatID();
}

void PhoneCall::reconnectGuest()
{
    ASSERT_ON(m_client->uiThread());
    const uint64_t id = m_info->callId;
    // Id and key are copied here because the closure runs on the client's loop, where m_info must
    // not be read.
    std::string key = m_info->key;
    ASIO::postTo(m_client->io(), m_client, [id, key = std::move(key)](NetClient& nc) {
        if (nc.isAlive(0))
            sendCallPacket(nc, makeReconnectGuestPacket(id, key), 0);
    });
}

std::vector<PCMember*> PhoneCall::getMembers() const
{
    ASSERT_ON(m_client->uiThread());
    // A snapshot of plain pointers: it holds no references and does not follow later changes to
    // the members.
    std::vector<PCMember*> out;
    out.reserve(m_members.size());
    for (const auto& [id, member] : m_members)
        out.push_back(member.get());
    return out;
}

} // namespace DVL::UI
