#pragma once
// DVL::UI::AMeetingsManager: keeps the meetings of one persona current: the
// list the service reports, each meeting's attendees, meetings opened by id
// outside the list, the activations of running meetings, and the personal
// meeting's flags, config and attendees. It decides what to load when,
// merges the answers into the AMeeting objects and reports every change
// through the virtual hooks that applications override.
//
// The persona creates it (BasePersona::createMeetingsManager), owns it and
// calls onPersonaReady, onMissedEventsProcessed, onPersonaDisconnected and,
// from its destructor, detachPersona. The user-event tasks call the event
// entry points; the meeting requests (MeetingRequests.h) call the reply
// handlers in posted closures.
//
// A failed load of the meetings list or of the personal attendees is tried
// again after a delay that doubles per failure (ClientTimings
// meetingsRetryFirstMs .. meetingsRetryMaxMs), so one failure does not stop
// loading until the next disconnection.
//
// Thread: UI. Ownership: reference counted; the persona holds it; it holds
// its meetings.

#include "DVL/UI/Meetings/AMeeting.h"
#include "RefObj.h"
#include "ZWT/ChatID.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace DVL::UI {

class BasePersona;
template <class Owner>
class RetryTimer;

// Why a reply or failure finds its meeting no longer waiting for it (each
// has its own log line).
enum class MeetingMiss {
    NotFound,
    NotFoundForAttendeeInfo,
    NotFoundForAttendeeFail,
    NotFoundForCancelFail,
    NotCreating,
    NotUpdating,
    NotInviting,
    NotUpdatingAttendee,
    NotCanceling,
};

// What onRequestResult carries: the meeting of a create or update, the
// chat of a chat request, nothing for the others.
struct MeetingRequestResult
{
    RefObj::Ptr<AMeeting> meeting;
    ZWT::ChatID chat{};
};

class AMeetingsManager : public RefObj
{
public:
    enum LoadFlags : uint32_t {
        MeetingsNeeded = 0x1,
        MeetingsLoading = 0x2,
        PersonalFlagsNeeded = 0x4,
        PersonalSaveNeeded = 0x8,
        PersonalSaving = 0x10,
        PersonalAttendeesNeeded = 0x20,
        PersonalAttendeesLoading = 0x40,
    };
    using MeetingPtr = RefObj::Ptr<AMeeting>;
    using Attendees = std::vector<AMeeting::Attendee>;

    explicit AMeetingsManager(BasePersona* persona);
    ~AMeetingsManager() override;
    AMeetingsManager(const AMeetingsManager&) = delete;
    AMeetingsManager& operator=(const AMeetingsManager&) = delete;

    // ---- factory and hooks
    // A new meeting of the persona with one reference for the caller; null
    // without a persona.
    virtual AMeeting* createMeeting(uint64_t meetingId, const MeetingInfoFull& info);
    virtual void onPersonalChanged() {}
    virtual void onMeetingAdded(AMeeting* meeting) {}
    virtual void onMeetingUpdated(AMeeting* meeting) {}
    virtual void onMeetingNotification(AMeeting* meeting, uint64_t notificationId) {}
    // Called before the list lets its reference go.
    virtual void onMeetingRemoved(AMeeting* meeting) {}
    virtual void onRequestFailed(uint32_t requestId, const Error2* error) {}
    virtual void onRequestResult(uint32_t requestId, const MeetingRequestResult& result) {}

    // ---- the persona's life
    void detachPersona();
    void onPersonaReady();
    void onMissedEventsProcessed();
    void onPersonaDisconnected();

    // ---- queries
    AMeeting* findMeeting(uint64_t meetingId, bool includeTemporary) const;
    int indexOf(const AMeeting* meeting) const;
    int indexOfId(uint64_t meetingId) const;
    const std::vector<MeetingPtr>& meetings() const noexcept { return m_meetings; }
    const std::map<uint64_t, MeetingPtr>& temporaryMeetings() const noexcept { return m_temporary; }
    const std::map<uint64_t, MeetingActiveInfo>& activeInfos() const noexcept { return m_activeInfos; }
    BasePersona* persona() const noexcept { return m_persona; }
    uint32_t loadFlags() const noexcept { return m_loadFlags; }
    uint32_t personalFlags() const noexcept { return m_personalFlags; }
    const std::string& personalConfig() const noexcept { return m_personalConfig; }
    const Attendees& personalAttendees() const noexcept { return m_personalAttendees; }
    uint64_t personalAttendeesVersion() const noexcept { return m_personalAttendeesVersion; }
    const std::vector<uint32_t>& pendingRequests() const noexcept { return m_pendingRequests; }

    // ---- loading
    void loadMeetings();
    void loadAttendees(AMeeting* meeting);
    void loadPersonalAttendees();
    AMeeting* openMeeting(uint64_t meetingId);
    void dropTemporaryMeeting(uint64_t meetingId);

    // ---- events (virtual: applications and tests may watch them)
    virtual void onMeetingChangedEvent(uint64_t meetingId, uint64_t version);
    virtual void onAttendeesChangedEvent(uint64_t meetingId, uint64_t version);
    virtual void onPersonalMeetingFlags(uint32_t flags, const std::string& config);
    void onActiveInfo(const MeetingActiveInfo& info);

    // ---- replies of the loads
    void onMeetingsLoaded(const std::vector<MeetingInfoFull>& list);
    void onMeetingsLoadFailed();
    void onAttendeesLoaded(AMeeting* meeting, uint64_t requestedVersion);
    void onPersonalAttendeesLoaded(const Attendees& list, uint64_t version);
    void onPersonalAttendeesLoadFailed();
    void onMeetingInfoLoaded(AMeeting* meeting, const MeetingInfoFull& info);
    void onMeetingInfoFailed(AMeeting* meeting, Error2* error);

    // ---- operations (AMeetingsManagerOps.cpp); 0 or null without a persona
    AMeeting* submitMeeting(const MeetingInfoFull& info, uint32_t* requestId);
    uint32_t updateMeeting(AMeeting* meeting, const MeetingInfoFull& info);
    void inviteAttendee(AMeeting* meeting, uint64_t userId);
    uint32_t inviteAttendees(AMeeting* meeting, const std::map<uint64_t, uint32_t>& states);
    void updateAttendee(AMeeting* meeting, uint64_t userId, uint32_t state);
    void removeAttendee(AMeeting* meeting, uint64_t userId);
    uint32_t removeAttendees(AMeeting* meeting, const std::set<uint64_t>& userIds);
    uint32_t requestChat(AMeeting* meeting);
    uint32_t skipMeeting(AMeeting* meeting);
    void cancelMeeting(AMeeting* meeting);

    // ---- the personal meeting
    void setPersonalFlags(uint32_t flags, const std::string& config);
    void setPersonalFlags(uint32_t flags);
    uint32_t savePersonalSettings(uint32_t flags, const std::string& config);
    uint32_t invitePersonalAttendees(const std::map<uint64_t, uint32_t>& states);
    uint32_t removePersonalAttendees(const std::set<uint64_t>& userIds);
    void savePersonal();

    // ---- replies of the operations
    void onCreateResult(AMeeting* meeting, uint32_t requestId, const MeetingInfoFull& info);
    void onCreateFailed(AMeeting* meeting, uint32_t requestId, Error2* error);
    void onUpdateResult(AMeeting* meeting, uint32_t requestId, const MeetingInfoFull& info);
    void onUpdateFailed(AMeeting* meeting, uint32_t requestId, Error2* error);
    void onInviteAttendeeResult(AMeeting* meeting, uint64_t prev, uint64_t next, const AMeeting::Attendee& attendee);
    void onRemoveAttendeeResult(AMeeting* meeting, uint64_t prev, uint64_t next, uint64_t userId);
    void onUpdateAttendeeResult(AMeeting* meeting, uint64_t prev, uint64_t next, uint64_t userId, uint32_t state);
    void onInviteAttendeesResult(uint32_t requestId, uint64_t meetingId, const Attendees& list, uint64_t version);
    void onRemoveAttendeesResult(uint32_t requestId, uint64_t meetingId, const std::vector<uint64_t>& userIds,
                                 uint64_t version);
    void onInviteFailed(uint32_t requestId, AMeeting* meeting, Error2* error);
    void onUpdateAttendeeFailed(AMeeting* meeting, Error2* error);
    void onCancelFailed(AMeeting* meeting, Error2* error);
    void onMeetingStartTime(uint64_t meetingId, uint32_t startTime);
    void onSavePersonalResult(uint32_t requestId, uint32_t flags, const std::shared_ptr<const std::string>& config);
    void onSavePersonalFailed(uint32_t requestId, Error2* error);

    // ---- internal steps, open for tests
    void applyActiveInfo(AMeeting* meeting, const MeetingActiveInfo& info);
    void applyPendingActiveInfo(AMeeting* meeting);
    void checkNotification(AMeeting* meeting);
    bool takePendingRequest(uint32_t requestId, bool notify);
    void putPersonalAttendee(const AMeeting::Attendee& attendee);
    void erasePersonalAttendee(uint64_t userId);

private:
    template <class>
    friend class RetryTimer;

    bool missedEventsDone() const noexcept;
    uint64_t account() const noexcept;
    void assertOnUI() const;
    // Removes the listed meeting (hook first, then the list's reference).
    void removeMeeting(AMeeting* meeting);
    void appendMeeting(AMeeting* meeting);
    // A failed load: the needed bit again and a retry after the back-off.
    void scheduleRetry(uint32_t neededBit);
    void onRetry();
    void releaseRetryTimer();
    // Whether the meeting is listed and has the bit of the request set;
    // otherwise logs the miss.
    bool stillAwaits(AMeeting* meeting, uint32_t bit, MeetingMiss notListed, MeetingMiss otherState);
    // Clears the busy bit, sets the failed one, records the error, reports.
    void markFailed(AMeeting* meeting, uint32_t busyBit, uint32_t failedBit, Error2* error);

    BasePersona* m_persona;
    std::vector<MeetingPtr> m_meetings;
    std::map<uint64_t, MeetingPtr> m_temporary;
    std::map<uint64_t, MeetingActiveInfo> m_activeInfos;
    std::string m_personalConfig;
    uint32_t m_personalFlags = 0;
    Attendees m_personalAttendees;
    uint64_t m_personalAttendeesVersion = 0;
    uint32_t m_loadFlags = MeetingsNeeded | PersonalFlagsNeeded | PersonalAttendeesNeeded;
    std::vector<uint32_t> m_pendingRequests;
    RefObj::Ptr<RetryTimer<AMeetingsManager>> m_retryTimer;
    uint32_t m_failedLoads = 0;
};

} // namespace DVL::UI
