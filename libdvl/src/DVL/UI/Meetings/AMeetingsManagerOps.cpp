// The operations that change meetings on the service, their replies, and
// the personal meeting.

#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Meetings/AMeetingsManager.h"
#include "DVL/UI/Meetings/MeetingConfig.h"
#include "DVL/UI/Meetings/MeetingRequests.h"
#include "Log/Log.h"

#include <algorithm>


namespace DVL::UI {

namespace {


// Sends meeting changes to the service and brings the replies back into the meetings the manager
// holds. Creates, updates, cancels and attendee changes set a busy bit in the meeting's stateFlags
// before they send; the reply handler later looks for the meeting in the list and for that bit,
// stores the outcome and calls the hooks. The personal meeting has no AMeeting here: requests name
// it by a null meeting, replies by a null meeting or id 0, and its progress lives in m_loadFlags
// and m_pendingRequests. Everything runs on the UI thread, so the flags and lists need no lock.
void* ptr(AMeeting* meeting) { return static_cast<void*>(meeting); }

// Reads m->id in each case, so the meeting must still be alive even when the list no longer holds
// it.
void logMiss(MeetingMiss miss, AMeeting* m)
{
    // There is no default branch, so a MeetingMiss value added without its own case would log
    // nothing.
    switch (miss) {
    case MeetingMiss::NotFound: LOG(Log::PNC, "DVL::UI AMeeting[%p] %016lX not found", ptr(m), m->id); break;
    case MeetingMiss::NotFoundForAttendeeInfo:
        LOG(Log::PNC, "DVL::UI AMeeting[%p] %016lX not found for update attendee info", ptr(m), m->id);
        break;
    case MeetingMiss::NotFoundForAttendeeFail:
        LOG(Log::PNC, "DVL::UI AMeeting[%p] %016lX not found for update attendee fail", ptr(m), m->id);
        break;
    case MeetingMiss::NotFoundForCancelFail:
        LOG(Log::PNC, "DVL::UI AMeeting[%p] %016lX not found for canel fail", ptr(m), m->id);
        break;
    case MeetingMiss::NotCreating:
        LOG(Log::PNC, "DVL::UI AMeeting[%p] %016lX is not in creating state", ptr(m), m->id);
        break;
    case MeetingMiss::NotUpdating:
        LOG(Log::PNC, "DVL::UI AMeeting[%p] %016lX is not in updating state", ptr(m), m->id);
        break;
    case MeetingMiss::NotInviting:
        LOG(Log::PNC, "DVL::UI AMeeting[%p] %016lX is not in invite state", ptr(m), m->id);
        break;
    case MeetingMiss::NotUpdatingAttendee:
        LOG(Log::PNC, "DVL::UI AMeeting[%p] %016lX is not in peding attendee update", ptr(m), m->id);
        break;
    case MeetingMiss::NotCanceling:
        LOG(Log::PNC, "DVL::UI AMeeting[%p] %016lX is not in canceling state", ptr(m), m->id);
        break;
    }
}

// The greeting settings of config put over base.
std::string mergedConfig(const std::string& config, const std::string& base, bool allowDefault)
{
    // The result of parse is dropped, so the merge runs whatever parse returned, with the settings
    // as parse left them.
    MeetingConfig settings;
    (void)MeetingConfig::parse(settings, config, allowDefault);
    std::string out;
    MeetingConfig::merge(out, settings, base, allowDefault);
    return out;
}

} // namespace

// ---- operations

AMeeting* AMeetingsManager::submitMeeting(const MeetingInfoFull& info, uint32_t* requestId)
{
    // The meeting is listed at once with id 0 and gets its real id in onCreateResult. Until then
    // it can be told apart only by its pointer, which is why the create replies carry the pointer
    // and not an id.
    assertOnUI();
    if (!m_persona)
        return nullptr;
    AMeeting* meeting = createMeeting(0, info);
    if (!meeting)
        return nullptr;
    // Has to come before the reply is handled: stillAwaits looks the meeting up in the list and
    // would treat an unlisted one as a miss.
    appendMeeting(meeting);
    // A new meeting has no earlier config to keep, so the base is empty and defaults are allowed.
    // The personal meeting merges over its held config with defaults off.
    meeting->config = mergedConfig(info.config, std::string(), true);
    meeting->stateFlags |= AMeeting::Creating;
    const uint32_t id = MeetingRequests::sendCreate(*m_persona, *meeting);
    // The id is optional for the caller, and the variable stays untouched when the method returns
    // null.
    if (requestId)
        *requestId = id;
    return meeting;
}

// The new info only goes into the request. The meeting keeps its old values until onUpdateResult
// applies what the service answered, so a failed update needs no rollback.
uint32_t AMeetingsManager::updateMeeting(AMeeting* meeting, const MeetingInfoFull& info)
{
    assertOnUI();
    if (!m_persona)
        return 0;
    meeting->stateFlags |= AMeeting::Updating;
    return MeetingRequests::sendUpdate(*m_persona, *meeting, info);
}

void AMeetingsManager::inviteAttendee(AMeeting* meeting, uint64_t userId)
{
    assertOnUI();
    if (!m_persona)
        return;
    // The same bit covers invites and removals, of one user or of many, so it says only that some
    // attendee change is under way, not which one.
    meeting->stateFlags |= AMeeting::AttendeesChanging;
    MeetingRequests::sendInviteOne(*m_persona, *meeting, userId);
}

// The meeting must not be null here, although sendInviteMany accepts null: that is how
// invitePersonalAttendees names the personal meeting.
uint32_t AMeetingsManager::inviteAttendees(AMeeting* meeting, const std::map<uint64_t, uint32_t>& states)
{
    assertOnUI();
    if (!m_persona)
        return 0;
    meeting->stateFlags |= AMeeting::AttendeesChanging;
    return MeetingRequests::sendInviteMany(*m_persona, meeting, states);
}

void AMeetingsManager::updateAttendee(AMeeting* meeting, uint64_t userId, uint32_t state)
{
    assertOnUI();
    if (!m_persona)
        return;
    meeting->stateFlags |= AMeeting::AttendeeUpdating;
    // Only the low byte of the state is sent; 0x102, for example, goes out as 0x02.
    MeetingRequests::sendUpdateAttendee(*m_persona, *meeting, userId, state & 0xFF);
}

void AMeetingsManager::removeAttendee(AMeeting* meeting, uint64_t userId)
{
    assertOnUI();
    if (!m_persona)
        return;
    meeting->stateFlags |= AMeeting::AttendeesChanging;
    MeetingRequests::sendRemoveOne(*m_persona, *meeting, userId);
}

uint32_t AMeetingsManager::removeAttendees(AMeeting* meeting, const std::set<uint64_t>& userIds)
{
    assertOnUI();
    if (!m_persona)
        return 0;
    meeting->stateFlags |= AMeeting::AttendeesChanging;
    return MeetingRequests::sendRemoveMany(*m_persona, meeting, userIds);
}

// Sets no busy bit, so the meeting's stateFlags do not show that a chat request is running; the
// request id is the caller's only handle on it.
uint32_t AMeetingsManager::requestChat(AMeeting* meeting)
{
    assertOnUI();
    return m_persona ? MeetingRequests::sendRequestChat(*m_persona, *meeting) : 0;
}

uint32_t AMeetingsManager::skipMeeting(AMeeting* meeting)
{
    assertOnUI();
    return m_persona ? MeetingRequests::sendSkip(*m_persona, *meeting) : 0;
}

void AMeetingsManager::cancelMeeting(AMeeting* meeting)
{
    assertOnUI();
    if (!m_persona)
        return;
    meeting->stateFlags |= AMeeting::Canceling;
    MeetingRequests::sendCancel(*m_persona, *meeting);
}

// ---- replies

bool AMeetingsManager::stillAwaits(AMeeting* meeting, uint32_t bit, MeetingMiss notListed, MeetingMiss otherState)
{
    if (indexOf(meeting) < 0) {
        logMiss(notListed, meeting);
        return false;
    }
    if ((meeting->stateFlags & bit) == 0) {
        logMiss(otherState, meeting);
        return false;
    }
    return true;
}

// The flags and the error are in place before the hook runs, so the application sees the final
// state. With a busy bit of 0x2 and a failed bit of 0x4, flags of 0x3 become 0x5. A busyBit of 0
// clears nothing. The failed bit is not removed here on later success.
void AMeetingsManager::markFailed(AMeeting* meeting, uint32_t busyBit, uint32_t failedBit, Error2* error)
{
    meeting->stateFlags = (meeting->stateFlags & ~busyBit) | failedBit;
    meeting->setError(error);
    onMeetingUpdated(meeting);
}

void AMeetingsManager::onCreateResult(AMeeting* meeting, uint32_t requestId, const MeetingInfoFull& info)
{
    assertOnUI();
    // Without a persona the reply is dropped whole: no state changes and no hook is called.
    if (!m_persona)
        return;
    // The result holds its own reference, so the meeting outlives the hooks below even if one of
    // them makes the list let it go.
    const MeetingRequestResult result{retain(meeting), {}};
    if (!stillAwaits(meeting, AMeeting::Creating, MeetingMiss::NotFound, MeetingMiss::NotCreating)) {
        // The request itself did succeed, so its caller still gets the answer; only the meeting is
        // left as it is.
        onRequestResult(requestId, result);
        return;
    }
    LOG(Log::DBG, "DVL::UI meeting %016lX [%s] created", info.meetingId, info.title.c_str());
    meeting->stateFlags &= ~AMeeting::Creating;
    // Replaces the 0 given by submitMeeting. It is set before the hooks, so from the first of them
    // on the meeting can be found by its id.
    meeting->id = info.meetingId;
    meeting->applyInfo(info);
    onRequestResult(requestId, result);
    onMeetingUpdated(meeting);
    loadAttendees(nullptr);
}

void AMeetingsManager::onCreateFailed(AMeeting* meeting, uint32_t requestId, Error2* error)
{
    assertOnUI();
    if (!m_persona)
        return;
    // Reported before the check, so the caller learns of the failure even when the meeting is no
    // longer waiting for it.
    onRequestFailed(requestId, error);
    if (!stillAwaits(meeting, AMeeting::Creating, MeetingMiss::NotFound, MeetingMiss::NotCreating))
        return;
    LOG(Log::FLT, "DVL::UI AMeeting[%p] create failed, type: %u, code: %i, message: %s", ptr(meeting), error->kind,
        static_cast<int>(error->code), error->message.c_str());
    // The busy bit passed is 0, so Creating stays set beside CreateFailed. This must run before
    // removeMeeting: the application first gets onMeetingUpdated with the error while the meeting
    // is still listed, and then onMeetingRemoved.
    markFailed(meeting, 0, AMeeting::CreateFailed, error);
    removeMeeting(meeting);
}

void AMeetingsManager::onUpdateResult(AMeeting* meeting, uint32_t requestId, const MeetingInfoFull& info)
{
    assertOnUI();
    if (!m_persona)
        return;
    const MeetingRequestResult result{retain(meeting), {}};
    if (!stillAwaits(meeting, AMeeting::Updating, MeetingMiss::NotFound, MeetingMiss::NotUpdating)) {
        onRequestResult(requestId, result);
        return;
    }
    LOG(Log::DBG, "DVL::UI meeting %016lX [%s] updated", info.meetingId, info.title.c_str());
    meeting->stateFlags &= ~AMeeting::Updating;
    meeting->applyInfo(info);
    onRequestResult(requestId, result);
    onMeetingUpdated(meeting);
}

// Unlike the other failure handlers, this one records the error and reports the request before it
// looks for a miss. An unlisted or no longer updating meeting is therefore still marked
// UpdateFailed, and only onMeetingUpdated is held back.
void AMeetingsManager::onUpdateFailed(AMeeting* meeting, uint32_t requestId, Error2* error)
{
    assertOnUI();
    if (!m_persona)
        return;
    LOG(Log::FLT, "DVL::UI AMeeting[%p] %016lX update failed, type: %u, code: %i, message: %s", ptr(meeting),
        meeting->id, error->kind, static_cast<int>(error->code), error->message.c_str());
    // Has to be read before the next statement clears the bit, otherwise the choice at the end
    // would take each failure for a miss.
    const bool wasUpdating = (meeting->stateFlags & AMeeting::Updating) != 0;
    meeting->stateFlags = (meeting->stateFlags & ~AMeeting::Updating) | AMeeting::UpdateFailed;
    meeting->setError(error);
    onRequestFailed(requestId, error);
    if (indexOf(meeting) < 0)
        logMiss(MeetingMiss::NotFound, meeting);
    else if (wasUpdating)
        onMeetingUpdated(meeting);
    else
        logMiss(MeetingMiss::NotUpdating, meeting);
}

void AMeetingsManager::onInviteAttendeeResult(AMeeting* meeting, uint64_t prev, uint64_t next,
                                              const AMeeting::Attendee& attendee)
{
    assertOnUI();
    if (!m_persona)
        return;
    if (!stillAwaits(meeting, AMeeting::AttendeesChanging, MeetingMiss::NotFound, MeetingMiss::NotInviting))
        return;
    LOG(Log::EVT, "DVL::UI AMeeting[%p] %016lX invite member %lu completed, version %016lX", ptr(meeting),
        meeting->id, attendee.userId, next);
    // Hands over both the version the change started from and the one it led to, together with the
    // attendee. loadAttendees comes after it, so it works from the list and version this call
    // leaves behind.
    meeting->putAttendee(prev, next, attendee);
    loadAttendees(meeting);
    onMeetingUpdated(meeting);
}

void AMeetingsManager::onRemoveAttendeeResult(AMeeting* meeting, uint64_t prev, uint64_t next, uint64_t userId)
{
    assertOnUI();
    if (!m_persona)
        return;
    if (!stillAwaits(meeting, AMeeting::AttendeesChanging, MeetingMiss::NotFound, MeetingMiss::NotInviting))
        return;
    LOG(Log::EVT, "DVL::UI AMeeting[%p] %016lX remove attendee %lu completed, version %016lX", ptr(meeting),
        meeting->id, userId, next);
    meeting->dropAttendee(prev, next, userId);
    loadAttendees(meeting);
    onMeetingUpdated(meeting);
}

void AMeetingsManager::onUpdateAttendeeResult(AMeeting* meeting, uint64_t prev, uint64_t next, uint64_t userId,
                                              uint32_t state)
{
    assertOnUI();
    if (!m_persona)
        return;
    // Attendee updates have their own bit and their own miss values, so an invite or removal under
    // way does not count as waiting for this reply.
    if (!stillAwaits(meeting, AMeeting::AttendeeUpdating, MeetingMiss::NotFoundForAttendeeInfo,
                     MeetingMiss::NotUpdatingAttendee))
        return;
    LOG(Log::EVT, "DVL::UI AMeeting[%p] %016lX update attendee %lu completed, version %016lX", ptr(meeting),
        meeting->id, userId, next);
    meeting->setAttendeeState(prev, next, userId, state);
    loadAttendees(meeting);
    onMeetingUpdated(meeting);
}

// Serves bulk invites and, through onRemoveAttendeesResult, bulk removals. For the personal
// meeting the returned attendees are merged one by one. For a listed meeting the list is not read
// at all: the version is raised and loadAttendees is called.
void AMeetingsManager::onInviteAttendeesResult(uint32_t requestId, uint64_t meetingId, const Attendees& list,
                                               uint64_t version)
{
    assertOnUI();
    if (!m_persona)
        return;
    // Id 0 stands for the personal meeting. All attendees are merged first and onPersonalChanged
    // is called once at the end, not once per attendee.
    if (meetingId == 0) {
        for (const AMeeting::Attendee& attendee : list)
            putPersonalAttendee(attendee);
        onRequestResult(requestId, MeetingRequestResult{});
        takePendingRequest(requestId, false);
        onPersonalChanged();
        return;
    }
    AMeeting* meeting = findMeeting(meetingId, false);
    if (!meeting) {
        LOG(Log::PNC, "DVL::UI meeting %016lX not found", meetingId);
        return;
    }
    // A missing bit is only logged here and the reply is still processed, since a newer version
    // matters whoever caused it.
    if (meeting->stateFlags & AMeeting::AttendeesChanging)
        LOG(Log::EVT, "DVL::UI AMeeting[%p] %016lX invite/remove members completed, version %016lX", ptr(meeting),
            meetingId, version);
    else
        logMiss(MeetingMiss::NotInviting, meeting);
    meeting->stateFlags &= ~AMeeting::AttendeesChanging;
    // The version only moves forward. Holding 5, a reply with 7 raises it to 7, while a late reply
    // with 4 leaves it at 5 and cannot undo a newer change.
    if (meeting->attendeesVersion < version) {
        LOG(Log::EVT, "DVL::UI meeting %016lX attendees changed to version %016lX", meetingId, version);
        meeting->attendeesVersion = version;
    }
    loadAttendees(meeting);
    onRequestResult(requestId, MeetingRequestResult{});
    onMeetingUpdated(meeting);
}

void AMeetingsManager::onRemoveAttendeesResult(uint32_t requestId, uint64_t meetingId,
                                               const std::vector<uint64_t>& userIds, uint64_t version)
{
    assertOnUI();
    if (!m_persona)
        return;
    if (meetingId != 0) {
        // An empty list is enough, because the invite handler reads the list only for id 0 and
        // this branch is taken only for other ids.
        onInviteAttendeesResult(requestId, meetingId, Attendees(), version);
        return;
    }
    for (uint64_t userId : userIds)
        erasePersonalAttendee(userId);
    takePendingRequest(requestId, false);
    onRequestResult(requestId, MeetingRequestResult{});
    onPersonalChanged();
}

void AMeetingsManager::onInviteFailed(uint32_t requestId, AMeeting* meeting, Error2* error)
{
    assertOnUI();
    if (!m_persona)
        return;
    // A null meeting means the request was for the personal attendees. Nothing in their list
    // changed, so takePendingRequest is asked to notify: the shorter list of pending requests is
    // the only news.
    if (!meeting) {
        takePendingRequest(requestId, true);
        onRequestFailed(requestId, error);
        return;
    }
    if (!stillAwaits(meeting, AMeeting::AttendeesChanging, MeetingMiss::NotFound, MeetingMiss::NotInviting))
        return;
    LOG(Log::FLT, "DVL::UI AMeeting[%p] %016lX invite failed, type: %u, code: %i, message: %s", ptr(meeting),
        meeting->id, error->kind, static_cast<int>(error->code), error->message.c_str());
    markFailed(meeting, AMeeting::AttendeesChanging, AMeeting::AttendeesChangeFailed, error);
    onRequestFailed(requestId, error);
}

void AMeetingsManager::onUpdateAttendeeFailed(AMeeting* meeting, Error2* error)
{
    assertOnUI();
    if (!m_persona)
        return;
    if (!stillAwaits(meeting, AMeeting::AttendeeUpdating, MeetingMiss::NotFoundForAttendeeFail,
                     MeetingMiss::NotUpdatingAttendee))
        return;
    LOG(Log::FLT, "DVL::UI AMeeting[%p] %016lX attendee update failed, type: %u, code: %i, message: %s", ptr(meeting),
        meeting->id, error->kind, static_cast<int>(error->code), error->message.c_str());
    markFailed(meeting, AMeeting::AttendeeUpdating, AMeeting::AttendeeUpdateFailed, error);
}

void AMeetingsManager::onCancelFailed(AMeeting* meeting, Error2* error)
{
    assertOnUI();
    if (!m_persona)
        return;
    if (!stillAwaits(meeting, AMeeting::Canceling, MeetingMiss::NotFoundForCancelFail, MeetingMiss::NotCanceling))
        return;
    LOG(Log::FLT, "DVL::UI AMeeting[%p] %016lX cancel failed, type: %u, code: %i, message: %s", ptr(meeting),
        meeting->id, error->kind, static_cast<int>(error->code), error->message.c_str());
    markFailed(meeting, AMeeting::Canceling, AMeeting::CancelFailed, error);
}

// Works without a persona, as it touches only the listed meetings; temporary ones are left out of
// the search.
void AMeetingsManager::onMeetingStartTime(uint64_t meetingId, uint32_t startTime)
{
    assertOnUI();
    AMeeting* meeting = findMeeting(meetingId, false);
    if (!meeting) {
        LOG(Log::WRN, "DVL::UI ignore new start time for not found meeting %016lX", meetingId);
        return;
    }
    // A start time can only move later: with 100 held, 100 or 99 is ignored and 101 is taken. A
    // repeated or late event thus causes no second hook call.
    if (meeting->startTime < startTime) {
        LOG(Log::INF, "DVL::UI update meeting %016lX start time from %u to %u", meetingId, meeting->startTime,
            startTime);
        meeting->startTime = startTime;
        onMeetingUpdated(meeting);
    } else
        LOG(Log::WRN, "DVL::UI ignore meeting %016lX start time %u, have %u", meetingId, startTime,
            meeting->startTime);
}

// ---- the personal meeting

void AMeetingsManager::onPersonalMeetingFlags(uint32_t flags, const std::string& config)
{
    assertOnUI();
    if (!m_persona)
        return;
    // Cleared even when the values turn out to be the same, since any answer satisfies the need to
    // load them.
    m_loadFlags &= ~PersonalFlagsNeeded;
    if (flags == m_personalFlags && config == m_personalConfig) {
        LOG(Log::DBG, "DVL::UI %lu receive same personal meeting flags %02x", account(), flags);
        return;
    }
    LOG(Log::DBG, "DVL::UI %lu receive new personal meeting flags %02x (have %02x): [%s]", account(), flags,
        m_personalFlags, config.c_str());
    m_personalFlags = flags;
    m_personalConfig = config;
    onPersonalChanged();
}

// Changes the held values at once and saves them afterwards, whereas savePersonalSettings leaves
// them alone until the service confirms. The hook onPersonalChanged is not called from here.
void AMeetingsManager::setPersonalFlags(uint32_t flags, const std::string& config)
{
    assertOnUI();
    if (!m_persona)
        return;
    LOG(Log::EVT, "DVL::UI:: %lu set personal meetings flags to %02x, config: %s", account(), flags, config.c_str());
    m_personalFlags = flags;
    if (config != m_personalConfig)
        m_personalConfig = mergedConfig(config, m_personalConfig, false);
    // Set before savePersonal, which does nothing without it. If a save is running or the persona
    // is not ready, the bit stays and keeps the change for a later call.
    m_loadFlags |= PersonalSaveNeeded;
    savePersonal();
}

void AMeetingsManager::setPersonalFlags(uint32_t flags)
{
    assertOnUI();
    // Passing the held config back makes the comparison in the other overload come out equal, so
    // the merge is skipped and only the flags change.
    const std::string config = m_personalConfig;
    setPersonalFlags(flags, config);
}

// Lets one save of the held values run at a time and folds changes made meanwhile into the next. A
// first change turns the bits from 0x08 to 0x10; a second during the save gives 0x18 and returns
// here; the result clears 0x10, leaving 0x08, and the call from onSavePersonalResult sends the
// latest values.
void AMeetingsManager::savePersonal()
{
    assertOnUI();
    if (!m_persona || (m_loadFlags & PersonalSaveNeeded) == 0 || (m_loadFlags & PersonalSaving) ||
        !m_persona->isReady())
        return;
    m_loadFlags = (m_loadFlags & ~PersonalSaveNeeded) | PersonalSaving;
    MeetingRequests::sendSavePersonal(*m_persona, m_personalFlags, m_personalConfig);
}

uint32_t AMeetingsManager::savePersonalSettings(uint32_t flags, const std::string& config)
{
    assertOnUI();
    if (!m_persona)
        return 0;
    LOG(Log::EVT, "DVL::UI:: %lu save personal meetings flags to %02x, config: %s", account(), flags, config.c_str());
    // The merged config goes only into the request; m_personalConfig is just the base and stays
    // unchanged.
    const uint32_t id =
        MeetingRequests::sendSavePersonal(*m_persona, flags, mergedConfig(config, m_personalConfig, false));
    // Replies arrive in posted closures, so the id is recorded before its reply can look for it.
    // It is this entry that lets onSavePersonalResult recognize the request.
    m_pendingRequests.push_back(id);
    return id;
}

void AMeetingsManager::onSavePersonalResult(uint32_t requestId, uint32_t flags,
                                            const std::shared_ptr<const std::string>& config)
{
    assertOnUI();
    if (!m_persona)
        return;
    if (m_loadFlags & PersonalSaving) {
        // Must be cleared before savePersonal, which returns at once while the bit is set and
        // would leave a waiting change unsent.
        m_loadFlags &= ~PersonalSaving;
        savePersonal();
    }
    // Only requests of savePersonalSettings are found here. savePersonal discards its request id,
    // and its values were already held before sending, so its reply must not overwrite anything
    // newer.
    if (takePendingRequest(requestId, false)) {
        m_personalFlags = flags;
        // A null config is stored as an empty string.
        m_personalConfig = config ? *config : std::string();
        onRequestResult(requestId, MeetingRequestResult{});
        onPersonalChanged();
    }
}

void AMeetingsManager::onSavePersonalFailed(uint32_t requestId, Error2* error)
{
    assertOnUI();
    if (!m_persona)
        return;
    onRequestFailed(requestId, error);
    takePendingRequest(requestId, true);
}

uint32_t AMeetingsManager::invitePersonalAttendees(const std::map<uint64_t, uint32_t>& states)
{
    assertOnUI();
    if (!m_persona)
        return 0;
    // Null selects the personal meeting. The returned id is kept as pending, because there is no
    // AMeeting whose busy bit could show the request.
    const uint32_t id = MeetingRequests::sendInviteMany(*m_persona, nullptr, states);
    m_pendingRequests.push_back(id);
    return id;
}

uint32_t AMeetingsManager::removePersonalAttendees(const std::set<uint64_t>& userIds)
{
    assertOnUI();
    if (!m_persona)
        return 0;
    const uint32_t id = MeetingRequests::sendRemoveMany(*m_persona, nullptr, userIds);
    m_pendingRequests.push_back(id);
    return id;
}

void AMeetingsManager::loadPersonalAttendees()
{
    assertOnUI();
    if (!missedEventsDone() || (m_loadFlags & PersonalAttendeesNeeded) == 0 ||
        (m_loadFlags & PersonalAttendeesLoading))
        return;
    // Needed is exchanged for Loading, here 0x20 for 0x40, so a need that arises during the load
    // can be marked again without being mistaken for the running one.
    m_loadFlags = (m_loadFlags & ~PersonalAttendeesNeeded) | PersonalAttendeesLoading;
    MeetingRequests::sendLoadAttendees(*m_persona, nullptr);
}

void AMeetingsManager::onPersonalAttendeesLoaded(const Attendees& list, uint64_t version)
{
    assertOnUI();
    if (!m_persona)
        return;
    LOG(Log::EVT, "DVL::UI receive %u attendees with version %016lX for personal meeting %lu",
        static_cast<uint32_t>(list.size()), version, account());
    // A success ends the row of failures, so the next failed load starts again from the shortest
    // retry delay.
    m_failedLoads = 0;
    m_personalAttendeesVersion = version;
    m_personalAttendees = list;
    m_loadFlags &= ~PersonalAttendeesLoading;
    onPersonalChanged();
    // Loads again if the need was raised while this load ran: 0x60 becomes 0x20 above and now
    // starts a new request. Without it the call returns at once. Loading has to be cleared first.
    loadPersonalAttendees();
}

// Returns whether the id was pending, which callers use to tell tracked requests from others. An
// unknown id changes nothing and does not notify.
bool AMeetingsManager::takePendingRequest(uint32_t requestId, bool notify)
{
    assertOnUI();
    // The last entry takes the place of the found one, so removal moves no other entries but does
    // not keep their order: taking 5 from 5, 7, 9 leaves 9, 7.
    auto it = std::find(m_pendingRequests.begin(), m_pendingRequests.end(), requestId);
    if (it == m_pendingRequests.end())
        return false;
    *it = m_pendingRequests.back();
    m_pendingRequests.pop_back();
    if (notify)
        onPersonalChanged();
    return true;
}

void AMeetingsManager::putPersonalAttendee(const AMeeting::Attendee& attendee)
{
    assertOnUI();
    // A user already held is changed in place, so repeated invites add no second entry and the
    // list keeps its order. Only kind and state are taken over; other fields of the held entry
    // stay.
    for (AMeeting::Attendee& held : m_personalAttendees)
        if (held.userId == attendee.userId) {
            held.kind = attendee.kind;
            held.state = attendee.state;
            return;
        }
    m_personalAttendees.push_back(attendee);
}

// Removes the first entry with this user id and keeps the order of the rest; an id that is not
// held is ignored. It calls no hook, so a caller can erase several users and report once.
void AMeetingsManager::erasePersonalAttendee(uint64_t userId)
{
    assertOnUI();
    auto it = std::find_if(m_personalAttendees.begin(), m_personalAttendees.end(),
                           [userId](const AMeeting::Attendee& a) { return a.userId == userId; });
    if (it != m_personalAttendees.end())
        m_personalAttendees.erase(it);
}

} // namespace DVL::UI
