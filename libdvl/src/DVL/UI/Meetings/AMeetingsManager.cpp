/*
 * Keeps a persona's list of meetings in step with the service. Events and failures set bits in
 * m_loadFlags, loads are sent through MeetingRequests, and the answers come back through the
 * loaded and failed methods, which merge them and report through the onMeeting hooks. The list is
 * loaded before attendees, and attendees are asked for where the announced and loaded versions
 * differ. Activations are kept in m_activeInfos, so that one arriving before its meeting can be
 * applied later. Nothing is requested until the persona has processed its missed events, apart
 * from the info of a meeting opened by id.
 */
#include "DVL/UI/Meetings/AMeetingsManager.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Client/UITimer.h"
#include "DVL/UI/Meetings/MeetingRequests.h"
#include "Log/Log.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace DVL::UI {

AMeetingsManager::AMeetingsManager(BasePersona* persona) : m_persona(persona) {}

// The timer was made with a reference to this manager, so it must be cut off before the manager is
// gone.
AMeetingsManager::~AMeetingsManager() { releaseRetryTimer(); }

void AMeetingsManager::releaseRetryTimer()
{
    if (!m_retryTimer)
        return;
    // Detaching comes first, so that a tick which is already pending no longer reaches this
    // manager, whichever thread this runs on.
    m_retryTimer->detach();
    // A timer is stopped on its UI thread; elsewhere its pending tick, if
    // any, finds nothing to do.
    if (m_persona && ASIO::onThreadOf(m_persona->netClient().uiThread(m_persona->clientNumber())))
        m_retryTimer->stop();
    m_retryTimer.reset();
}

void AMeetingsManager::assertOnUI() const
{
    if (m_persona)
        ASSERT_ON(m_persona->netClient().uiThread(m_persona->clientNumber()));
}

bool AMeetingsManager::missedEventsDone() const noexcept
{
    // False without a persona too, so code that has passed this check may use m_persona without
    // testing it again.
    return m_persona && (m_persona->flags() & BasePersona::MISSED_EVENTS_DONE) != 0;
}

uint64_t AMeetingsManager::account() const noexcept { return m_persona ? m_persona->account() : 0; }

AMeeting* AMeetingsManager::createMeeting(uint64_t meetingId, const MeetingInfoFull& info)
{
    // The new meeting carries one reference, which the caller has to hand over, through
    // appendMeeting or by attaching it to a Ptr.
    return m_persona ? new AMeeting(m_persona, meetingId, info) : nullptr;
}

// ---- the persona's life

// From the persona's destructor, which runs where its last reference goes
// (a request may hold it on the network thread): no thread check here.
void AMeetingsManager::detachPersona()
{
    // Must run before m_persona is cleared, because the timer is stopped only if the persona's UI
    // thread can be determined.
    releaseRetryTimer();
    m_persona = nullptr;
    // Others may hold meetings beyond the life of the persona, so the plain pointer is cleared in
    // each one, temporary or listed.
    for (auto& [id, meeting] : m_temporary)
        meeting->detachPersona();
    for (auto& meeting : m_meetings)
        meeting->detachPersona();
}

void AMeetingsManager::onPersonaReady()
{
    assertOnUI();
    // onPersonaDisconnected marked all held activations inactive, and those received since then
    // are active again. What is still inactive here ended while the persona was away and is
    // applied as a deactivation, which also closes a dynamic meeting.
    for (auto it = m_activeInfos.begin(); it != m_activeInfos.end();) {
        if (it->second.active) {
            ++it;
            continue;
        }
        LOG(Log::DBG, "DVL::UI drain active info for %016lX", it->first);
        // Copied because the erase below destroys the entry, while the info is still needed
        // afterwards.
        const MeetingActiveInfo info = it->second;
        it = m_activeInfos.erase(it);
        if (AMeeting* meeting = findMeeting(info.meetingId, false))
            applyActiveInfo(meeting, info);
    }
    savePersonal();
}

void AMeetingsManager::onMissedEventsProcessed()
{
    assertOnUI();
    if (!m_persona)
        return;
    // One branch is enough: a load of the meetings ends with loadAttendees for the whole list.
    if (m_loadFlags & MeetingsNeeded)
        loadMeetings();
    else
        loadAttendees(nullptr);
    // The personal flags go first; the personal attendees are considered here only when the flags
    // are not needed.
    if (m_loadFlags & PersonalFlagsNeeded)
        MeetingRequests::sendAskPersonalFlags(*m_persona);
    else if (m_loadFlags & PersonalAttendeesNeeded)
        loadPersonalAttendees();
}

void AMeetingsManager::onPersonaDisconnected()
{
    assertOnUI();
    // Turns a load or save in progress back into a needed one, so it is repeated after the next
    // connection. With the loading bit gone, a late failure of the old request is ignored and
    // starts no retry.
    const auto turn = [this](uint32_t from, uint32_t to) {
        if (m_loadFlags & from)
            m_loadFlags = (m_loadFlags & ~from) | to;
    };
    turn(MeetingsLoading, MeetingsNeeded);
    turn(PersonalSaving, PersonalSaveNeeded);
    turn(PersonalAttendeesLoading, PersonalAttendeesNeeded);
    // Attendees need no bit of their own for a repeat: once the loading bit is clear, the
    // differing versions make needsAttendees true again.
    for (auto& meeting : m_meetings)
        meeting->stateFlags &= ~AMeeting::AttendeesLoading;
    // The entries are marked and not erased, since onPersonaReady needs them to find the meetings
    // to deactivate.
    for (auto& [id, info] : m_activeInfos)
        info.active = false;
}

// ---- queries

AMeeting* AMeetingsManager::findMeeting(uint64_t meetingId, bool includeTemporary) const
{
    assertOnUI();
    // The list is searched first, so a listed meeting wins over a temporary one with the same id.
    const int at = indexOfId(meetingId);
    if (at >= 0)
        return m_meetings[static_cast<size_t>(at)].get();
    if (includeTemporary) {
        auto it = m_temporary.find(meetingId);
        if (it != m_temporary.end())
            return it->second.get();
    }
    return nullptr;
}

int AMeetingsManager::indexOf(const AMeeting* meeting) const
{
    assertOnUI();
    // Compares addresses, not ids: this tells whether the very object a request was made for is
    // still listed.
    for (size_t i = 0; i < m_meetings.size(); ++i)
        if (m_meetings[i].get() == meeting)
            return static_cast<int>(i);
    return -1;
}

int AMeetingsManager::indexOfId(uint64_t meetingId) const
{
    assertOnUI();
    for (size_t i = 0; i < m_meetings.size(); ++i)
        if (m_meetings[i]->id == meetingId)
            return static_cast<int>(i);
    return -1;
}

void AMeetingsManager::removeMeeting(AMeeting* meeting)
{
    const int at = indexOf(meeting);
    if (at < 0)
        return;
    // Holds the meeting while the hook runs, as the list's reference may have been the last. The
    // hook already sees the list without it.
    MeetingPtr held = std::move(m_meetings[static_cast<size_t>(at)]);
    m_meetings.erase(m_meetings.begin() + at);
    onMeetingRemoved(held.get());
}

void AMeetingsManager::appendMeeting(AMeeting* meeting)
{
    // The list takes over the creation reference.
    m_meetings.emplace_back(meeting);
}

// ---- loading

void AMeetingsManager::loadMeetings()
{
    assertOnUI();
    // A request made during a load is not lost: the needed bit stays set and onMeetingsLoaded
    // starts another load when it finds it.
    if (!missedEventsDone() || (m_loadFlags & MeetingsLoading)) {
        m_loadFlags |= MeetingsNeeded;
        return;
    }
    m_loadFlags = (m_loadFlags & ~MeetingsNeeded) | MeetingsLoading;
    MeetingRequests::sendLoadMeetings(*m_persona);
}

void AMeetingsManager::onMeetingsLoaded(const std::vector<MeetingInfoFull>& list)
{
    assertOnUI();
    if (!m_persona)
        return;
    // A successful load starts the retry delays from the beginning again.
    m_failedLoads = 0;
    // One look-up per record instead of a walk of the list, so that merging
    // a long list stays linear; the first listed meeting of an id wins.
    // Positions below before.size() are the meetings held before the merge.
    const std::vector<MeetingPtr> before = m_meetings;
    std::vector<AMeeting*> known;
    known.reserve(before.size() + list.size());
    std::unordered_map<uint64_t, size_t> byId;
    byId.reserve(before.size() + list.size());
    for (const MeetingPtr& meeting : before) {
        byId.emplace(meeting->id, known.size());
        known.push_back(meeting.get());
    }
    // Marks the held meetings that the answer names. With A and B held and an answer of B and C, B
    // is updated and marked, C is appended, and A is left unmarked and removed.
    std::vector<char> struck(before.size(), 0);
    for (const MeetingInfoFull& info : list) {
        auto it = byId.find(info.meetingId);
        if (it != byId.end()) {
            AMeeting* meeting = known[it->second];
            if (meeting->applyInfo(info))
                onMeetingUpdated(meeting);
            // An id repeated in the answer can lead to a meeting added by this same loop. Its
            // position lies past the end of struck, so it must not be marked.
            if (it->second < struck.size())
                struck[it->second] = 1;
            continue;
        }
        AMeeting* meeting = createMeeting(info.meetingId, info);
        if (!meeting)
            continue;
        // Comes before the add, so that onMeetingAdded already sees a known activation, unless the
        // meeting still has to wait for its attendees.
        applyPendingActiveInfo(meeting);
        appendMeeting(meeting);
        byId.emplace(meeting->id, known.size());
        known.push_back(meeting);
        onMeetingAdded(meeting);
    }
    std::vector<MeetingPtr> gone;
    std::unordered_set<const AMeeting*> goneSet;
    for (size_t i = 0; i < before.size(); ++i)
        if (!struck[i] && (before[i]->stateFlags & AMeeting::Dynamic) == 0) {
            gone.push_back(before[i]);
            goneSet.insert(before[i].get());
        }
    if (!gone.empty()) {
        // All are taken out in one pass before the first hook runs, so each hook sees the final
        // list. The references in gone keep the meetings alive until then.
        std::erase_if(m_meetings, [&](const MeetingPtr& m) { return goneSet.count(m.get()) != 0; });
        for (const MeetingPtr& meeting : gone)
            onMeetingRemoved(meeting.get());
    }
    // Cleared only after the hooks, so a loadMeetings called from one of them just sets the needed
    // bit, which is looked at next.
    m_loadFlags &= ~MeetingsLoading;
    if (m_loadFlags & MeetingsNeeded) {
        LOG(Log::WRN, "DVL::UI need reload meetings for persona %lu again", account());
        loadMeetings();
    } else
        loadAttendees(nullptr);
}

void AMeetingsManager::loadAttendees(AMeeting* meeting)
{
    assertOnUI();
    // Giving up here without a note is enough while the list is needed or loading, because
    // onMeetingsLoaded asks for the attendees at its end.
    if (!missedEventsDone() || (m_loadFlags & (MeetingsNeeded | MeetingsLoading))) {
        LOG(Log::DBG, "DVL::UI::AMeetingsManager[%p] not ready for attendees sync", static_cast<void*>(this));
        return;
    }
    const auto loadOne = [this](AMeeting* m) {
        if (m->needsAttendees()) {
            LOG(Log::EVT, "DVL::UI reload attendees for meeting %016lX ...", m->id);
            MeetingRequests::sendLoadAttendees(*m_persona, m);
        } else
            LOG(Log::DBG, "DVL::UI meeting %016lX attendees is up to date %016lX vs %016lX", m->id,
                m->attendeesVersion, m->loadedAttendeesVersion);
    };
    // A null meeting stands for the whole list.
    if (meeting) {
        loadOne(meeting);
        return;
    }
    for (size_t i = 0; i < m_meetings.size(); ++i)
        loadOne(m_meetings[i].get());
}

void AMeetingsManager::onAttendeesLoaded(AMeeting* meeting, uint64_t requestedVersion)
{
    assertOnUI();
    if (!m_persona)
        return;
    // The meeting may have left the list while the request ran. The caller must still hold a
    // reference, since the object is read even in that case.
    if (indexOf(meeting) < 0) {
        LOG(Log::PNC, "DVL::UI AMeeting[%p] %016lX not found for attendees list", static_cast<void*>(meeting),
            meeting->id);
        return;
    }
    const uint64_t loaded = meeting->loadedAttendeesVersion;
    LOG(Log::EVT, "DVL::UI Meeting %016lX attendees version %016lX loaded", meeting->id, loaded);
    if (meeting->attendeesVersion != loaded) {
        // If 9 was announced and requested but 8 came, the announced version is set to 8.
        // Otherwise the versions would go on differing and the loadAttendees below would ask again
        // after every answer. If 7 was requested and 9 has been announced since, 9 stays and that
        // same call fetches the newer list.
        if (requestedVersion == meeting->attendeesVersion) {
            LOG(Log::PNC, "DVL::UI Meeting %016lX attendee version %016lX requested, loaded %016lX force to loaded version",
                meeting->id, requestedVersion, loaded);
            meeting->attendeesVersion = loaded;
        } else
            LOG(Log::WRN,
                "DVL::UI Meeting %016lX attendee version %016lX loaded, meeting have %016lX attendees version (requested %016lX)",
                meeting->id, loaded, meeting->attendeesVersion, requestedVersion);
    }
    // The bit is still clear when applyPendingActiveInfo had to wait for these attendees, so the
    // kept activation gets its turn now.
    if ((meeting->stateFlags & AMeeting::ActivationChecked) == 0)
        applyPendingActiveInfo(meeting);
    onMeetingUpdated(meeting);
    loadAttendees(nullptr);
}

AMeeting* AMeetingsManager::openMeeting(uint64_t meetingId)
{
    assertOnUI();
    // A second call returns the same object and sends no new request. Calls are not counted, so a
    // single dropTemporaryMeeting ends it for every caller.
    if (AMeeting* found = findMeeting(meetingId, true))
        return found;
    if (!m_persona)
        return nullptr;
    // Starts with an empty description, which onMeetingInfoLoaded fills in later.
    AMeeting* meeting = createMeeting(meetingId, MeetingInfoFull{});
    if (!meeting)
        return nullptr;
    meeting->stateFlags |= AMeeting::Temporary;
    // The map takes over the creation reference before the request is sent, so the answer finds
    // the meeting registered.
    m_temporary[meetingId].attach(meeting);
    MeetingRequests::sendLoadInfo(*m_persona, *meeting);
    return meeting;
}

void AMeetingsManager::dropTemporaryMeeting(uint64_t meetingId)
{
    assertOnUI();
    if (m_temporary.erase(meetingId) == 0)
        LOG(Log::PNC, "DVL::UI temporary meeting %016lX not found", meetingId);
}

void AMeetingsManager::onMeetingInfoLoaded(AMeeting* meeting, const MeetingInfoFull& info)
{
    assertOnUI();
    auto it = m_temporary.find(meeting->id);
    // The address is compared as well as the id: a meeting may have been dropped and opened again
    // meanwhile, and the answer for the old object must not count for the new one.
    if (!m_persona || it == m_temporary.end() || it->second.get() != meeting) {
        LOG(Log::WRN, "DVL::UI ignore meeting info for %p", static_cast<void*>(meeting));
        return;
    }
    LOG(Log::EVT, "DVL::UI receive meeting %016lX info", meeting->id);
    meeting->applyInfo(info);
    onMeetingUpdated(meeting);
}

void AMeetingsManager::onMeetingInfoFailed(AMeeting* meeting, Error2* error)
{
    assertOnUI();
    auto it = m_temporary.find(meeting->id);
    if (!m_persona || it == m_temporary.end() || it->second.get() != meeting) {
        LOG(Log::WRN, "DVL::UI ignore load info error for %p", static_cast<void*>(meeting));
        return;
    }
    LOG(Log::FLT, "DVL::UI fail load meeting %016lX info: %u, %i, %s", meeting->id, error->kind,
        static_cast<int>(error->code), error->message.c_str());
    // The failed meeting stays in m_temporary, so openMeeting returns it again, without a new
    // request, until it is dropped.
    meeting->stateFlags |= AMeeting::InfoLoadFailed;
    meeting->setError(error);
    onMeetingUpdated(meeting);
}

// ---- failed loads

void AMeetingsManager::onMeetingsLoadFailed()
{
    assertOnUI();
    if (!m_persona || (m_loadFlags & MeetingsLoading) == 0)
        return; // the connection went meanwhile
    m_loadFlags &= ~MeetingsLoading;
    scheduleRetry(MeetingsNeeded);
}

void AMeetingsManager::onPersonalAttendeesLoadFailed()
{
    assertOnUI();
    if (!m_persona || (m_loadFlags & PersonalAttendeesLoading) == 0)
        return;
    m_loadFlags &= ~PersonalAttendeesLoading;
    scheduleRetry(PersonalAttendeesNeeded);
}

void AMeetingsManager::scheduleRetry(uint32_t neededBit)
{
    // Set before anything can return early, so that without a client the need is still on record
    // for the next processing of missed events. The callers have checked m_persona.
    m_loadFlags |= neededBit;
    AClient* client = m_persona->netClient().client();
    if (!client)
        return;
    const ClientTimings& timings = client->timings();
    // The first failure passes a count of 0, the second 1. The meeting list and the personal
    // attendees share this count.
    const uint32_t delay = ClientTimings::backoffMs(timings.meetingsRetryFirstMs, timings.meetingsRetryMaxMs,
                                                    m_failedLoads);
    ++m_failedLoads;
    LOG(Log::WRN, "DVL::UI persona %lu meetings load failed, retry in %u msec", account(), delay);
    // One timer serves both kinds of load, which is why onRetry looks after both.
    if (!m_retryTimer)
        m_retryTimer.attach(new RetryTimer<AMeetingsManager>(&m_persona->netClient(), m_persona->clientNumber(), *this));
    m_retryTimer->start(delay);
}

void AMeetingsManager::onRetry()
{
    assertOnUI();
    if (!missedEventsDone())
        return; // the next processing of missed events loads what is needed
    if (m_loadFlags & MeetingsNeeded)
        loadMeetings();
    loadPersonalAttendees();
}

// ---- events

void AMeetingsManager::onMeetingChangedEvent(uint64_t meetingId, uint64_t version)
{
    assertOnUI();
    AMeeting* meeting = findMeeting(meetingId, false);
    if (!meeting) {
        // Version 0 announces a removal. For a listed meeting it leads to a reload, and the merge
        // then removes the meeting if the answer no longer names it.
        if (version == 0) {
            LOG(Log::DBG, "DVL::UI ignore meeting remove event for not exists meeting %016lX", meetingId);
            return;
        }
        LOG(Log::EVT, "DVL::UI receive meeting changed event for new meeting %016lX, reload meetings list", meetingId);
        loadMeetings();
        return;
    }
    // Version 0 is excluded, so a removal is not mistaken for a known version when the meeting's
    // own version is 0.
    if (version != 0 && version == meeting->version) {
        LOG(Log::DBG, "DVL::UI ignore meeting changed event for %016lX version %016lX", meetingId, version);
        return;
    }
    LOG(Log::EVT, "DVL::UI receive meeting changed event for meeting %016lX version %016lX have %016lX, reload meetings list",
        meetingId, version, meeting->version);
    loadMeetings();
}

void AMeetingsManager::onAttendeesChangedEvent(uint64_t meetingId, uint64_t version)
{
    assertOnUI();
    if (!m_persona)
        return;
    // Id 0 stands for the personal meeting, which is not in the list and has its own version and
    // load bits.
    if (meetingId == 0) {
        if (version != m_personalAttendeesVersion) {
            LOG(Log::EVT, "DVL::UI:: receive attendees version %016lX have %016lX for personal meeting %lu", version,
                m_personalAttendeesVersion, account());
            m_loadFlags |= PersonalAttendeesNeeded;
            loadPersonalAttendees();
            return;
        }
        if (version != 0)
            LOG(Log::DBG, "DVL::UI:: ignore personal meeting %lu version %016lX", account(), version);
        else
            LOG(Log::EVT, "DVL::UI:: personal meeting %lu have zero attendees version", account());
        m_loadFlags &= ~PersonalAttendeesNeeded;
        return;
    }
    AMeeting* meeting = findMeeting(meetingId, false);
    if (!meeting) {
        LOG(Log::EVT, "DVL::UI receive attendees changed event for not found meeting %016lX, reload the list",
            meetingId);
        loadMeetings();
        return;
    }
    // Only a higher version counts: with 8 held, an event for 7 is ignored, while 9 is stored and
    // then differs from the loaded version, which triggers the load.
    if (meeting->attendeesVersion < version) {
        LOG(Log::EVT, "DVL::UI meeting %016lX attendees changed to version %016lX", meetingId, version);
        meeting->attendeesVersion = version;
        loadAttendees(meeting);
    } else
        LOG(Log::DBG, "DVL::UI meeting %016lX attendees changed to version %016lX ignored, have %016lX", meetingId,
            version, meeting->attendeesVersion);
}

void AMeetingsManager::onActiveInfo(const MeetingActiveInfo& info)
{
    assertOnUI();
    if (!m_persona)
        return;
    // The map is updated first, whether or not the meeting is known, so an activation that comes
    // too early is found by applyPendingActiveInfo.
    if (info.active) {
        LOG(Log::EVT, "DVL::UI activate meeting %016lX cb %016lX status %02x", info.meetingId, info.callBridgeId,
            info.activeStatus);
        m_activeInfos[info.meetingId] = info;
    } else {
        LOG(Log::EVT, "DVL::UI deactivate meeting %016lX", info.meetingId);
        m_activeInfos.erase(info.meetingId);
    }
    if (AMeeting* meeting = findMeeting(info.meetingId, false)) {
        applyActiveInfo(meeting, info);
        return;
    }
    if (!info.active) {
        LOG(Log::WRN, "DVL::UI ignore meeting deactivation for not found meeting %016lX", info.meetingId);
        return;
    }
    // An unknown meeting becomes a dynamic one only if it belongs to this account and its id
    // equals its call bridge id. Any other activation just stays in m_activeInfos until a load
    // brings the meeting.
    if (info.ownerId != account()) {
        LOG(Log::WRN, "DVL::UI ignore not found meeting %016lX activation for owner %lu", info.meetingId,
            info.ownerId);
        return;
    }
    if (info.meetingId != info.callBridgeId) {
        LOG(Log::WRN, "DVL::UI ignore not found meeting %016lX activation for call bridge %lu", info.meetingId,
            info.callBridgeId);
        return;
    }
    LOG(Log::EVT, "DVL::UI create dynamic meeting %016lX", info.meetingId);
    MeetingInfoFull empty;
    empty.ownerId = info.ownerId;
    AMeeting* meeting = createMeeting(info.meetingId, empty);
    if (!meeting)
        return;
    meeting->stateFlags |= AMeeting::Dynamic;
    // Set directly and not through applyActiveInfo, which would report an update for a meeting not
    // yet added. The notice follows after the add for the same reason.
    meeting->setActiveInfo(info);
    appendMeeting(meeting);
    onMeetingAdded(meeting);
    checkNotification(meeting);
}

void AMeetingsManager::applyActiveInfo(AMeeting* meeting, const MeetingActiveInfo& info)
{
    // Nothing new means no hook and no notice.
    if (!meeting->setActiveInfo(info))
        return;
    if ((meeting->stateFlags & AMeeting::Dynamic) == 0 || meeting->callBridgeId != 0) {
        onMeetingUpdated(meeting);
        checkNotification(meeting);
        return;
    }
    LOG(Log::EVT, "DVL::UI close dynamic meeting %016lX", meeting->id);
    // May release the last reference, so a caller without one of its own must not use the meeting
    // after this.
    removeMeeting(meeting);
}

void AMeetingsManager::applyPendingActiveInfo(AMeeting* meeting)
{
    // Without the current attendees the activation is put off; onAttendeesLoaded calls this again.
    if (meeting->needsAttendees()) {
        LOG(Log::DBG, "DVL::UI wait for attendees for new meeting %016lX", meeting->id);
        return;
    }
    // Set even if no activation is found below, so later attendee loads skip this step; from then
    // on onActiveInfo delivers the changes.
    meeting->stateFlags |= AMeeting::ActivationChecked;
    auto it = m_activeInfos.find(meeting->id);
    if (it == m_activeInfos.end()) {
        LOG(Log::DBG, "DVL::UI activate info for new meeting %016lX not found", meeting->id);
        return;
    }
    LOG(Log::DBG, "DVL::UI apply activate info for new meeting %016lX", meeting->id);
    // A copy, because the hooks run by applyActiveInfo could lead to a change of m_activeInfos.
    const MeetingActiveInfo info = it->second;
    applyActiveInfo(meeting, info);
}

void AMeetingsManager::checkNotification(AMeeting* meeting)
{
    const uint32_t status = meeting->activeStatus & 0xF;
    if (meeting->activeStatus & 0x10)
        return;
    // Status 4 is announced to the owner only, 2 and 3 to everyone.
    if (!(status == 2 || status == 3 || (status == 4 && meeting->isOwner())))
        return;
    // Status 2 with a start at 1000 gives 0x2000003E8. The same status and start are therefore
    // announced once in a row, while a new status or a moved start makes a new id. The cast comes
    // before the shift, as shifting a 32-bit value by 32 is undefined.
    const uint64_t notificationId = (static_cast<uint64_t>(status) << 32) | meeting->startTime;
    if (meeting->acceptNotification(notificationId))
        onMeetingNotification(meeting, notificationId);
}

} // namespace DVL::UI
