#pragma once
// DVL::UI::AMeeting: one meeting as one persona sees it (owned, invited to,
// or "dynamic": alive only while a call bridge runs for it), with its
// attendees, the activation of a running meeting, the last failure of an
// operation on it and the state bits its manager drives.
// DVL::UI::MeetingInfoFull: the meeting description as the service sends
// it, decoded on the network thread and handed to the UI thread in a
// shared pointer. DVL::UI::MeetingActiveInfo: one activation or
// deactivation of a meeting.
//
// Thread: UI (MeetingInfoFull is filled on the network thread and not
// touched there afterwards). Ownership: reference counted; the persona's
// AMeetingsManager holds its meetings (and creates them through its
// factory); a meeting keeps a plain pointer to its persona, cleared when
// the persona goes.

#include "DVL/Error.h"
#include "RefObj.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace ZWT {
class KVReader;
struct MeetingInfo;
}
namespace ZWT::PKT {
class KVPacket;
}

namespace DVL::UI {

class BasePersona;

struct MeetingInfoFull
{
    uint64_t ownerId = 0;    // key 83
    std::string title;       // key 14
    std::string text146;     // key 146, sent back unchanged
    std::string accessCode;  // key 141
    std::string url;         // key 85
    uint32_t startTime = 0;  // key 147, seconds on the service clock
    uint32_t value157 = 0;   // key 157, received only
    uint32_t byte156High = 0; // bits 8-15 of key 156
    uint32_t byte156Low = 0;  // bits 0-7 of key 156
    uint32_t meetingFlags = 0; // key 111
    std::string config;      // key 190, JSON (MeetingConfig)
    uint64_t version = 0;    // key 13
    uint64_t attendeesVersion = 0; // key 149
    uint64_t meetingId = 0;  // fixed part or key 145 of a list record

    void assign(const ZWT::MeetingInfo& info);
    // Every entry of the packet (unknown keys are logged and skipped).
    void readPacket(const ZWT::PKT::KVPacket& packet);
    // The entries from the cursor up to and including the group marker that
    // ends one record of a list.
    void readRecord(ZWT::KVReader& cursor);
};

struct MeetingActiveInfo
{
    uint64_t meetingId = 0;
    uint64_t callBridgeId = 0;
    uint64_t callBridgeId2 = 0;
    uint64_t ownerId = 0;
    uint32_t activeStatus = 0;
    bool active = false; // activation (command 11) or deactivation (12)
};

class AMeeting : public RefObj
{
public:
    // State bits (stateFlags).
    enum State : uint32_t {
        Creating = 0x1,
        CreateFailed = 0x2,
        Updating = 0x4,
        UpdateFailed = 0x8,
        AttendeesChanging = 0x10,
        AttendeesChangeFailed = 0x20,
        AttendeesLoading = 0x40,
        Temporary = 0x80,
        InfoLoadFailed = 0x100,
        Canceling = 0x200,
        CancelFailed = 0x400,
        Dynamic = 0x800,
        ActivationChecked = 0x1000,
        AttendeeUpdating = 0x2000,
        AttendeeUpdateFailed = 0x4000,
    };
    static constexpr uint32_t kFailedBits = 0x452A;
    static constexpr uint32_t kBusyForAttendees = Creating | AttendeesChanging | AttendeesLoading;

    // On the wire 16 bytes: user id (LE, 0-7), state (14), kind (15).
    struct Attendee
    {
        uint64_t userId = 0;
        uint32_t kind = 0;
        uint32_t state = 0;

        static constexpr uint32_t kWireSize = 16;
        static Attendee read(const char* record) noexcept;
        bool operator==(const Attendee&) const = default;
    };

    AMeeting(BasePersona* persona, uint64_t id, const MeetingInfoFull& info);
    ~AMeeting() override;
    AMeeting(const AMeeting&) = delete;
    AMeeting& operator=(const AMeeting&) = delete;

    // Copies the description; true when any field differed.
    bool applyInfo(const MeetingInfoFull& info);

    // ---- queries
    int32_t secondsToStart() const;
    bool isActive() const noexcept;
    bool isOwner() const noexcept;
    bool selfStateFlag() const noexcept;
    // "meeting:<bridge>:<bridge2>" for a dynamic meeting, else "ac:<code>".
    void getCallTarget(std::string& out) const;
    bool needsAttendees() const noexcept;
    int findAttendee(uint64_t userId) const noexcept;

    // ---- bookkeeping of the manager
    bool acceptNotification(uint64_t id);
    void setError(Error2* error);
    void clearError();
    bool setActiveInfo(const MeetingActiveInfo& info);
    bool putAttendee(uint64_t prev, uint64_t next, const Attendee& attendee);
    bool setAttendeeState(uint64_t prev, uint64_t next, uint64_t userId, uint32_t state);
    bool dropAttendee(uint64_t prev, uint64_t next, uint64_t userId);
    bool applyAttendeesVersion(uint64_t prev, uint64_t next, uint64_t userId);

    // ---- operations, forwarded to the persona's meetings manager; without
    // a persona they do nothing and answer 0
    uint32_t update(const MeetingInfoFull& info);
    void inviteAttendee(uint64_t userId);
    void inviteAttendees(const std::set<uint64_t>& userIds);
    uint32_t inviteAttendees(const std::map<uint64_t, uint32_t>& states);
    void updateAttendee(uint64_t userId, uint32_t state);
    void removeAttendee(uint64_t userId);
    uint32_t removeAttendees(const std::set<uint64_t>& userIds);
    uint32_t requestChat();
    uint32_t skip();
    void cancel();

    BasePersona* persona() const noexcept { return m_persona; }
    void detachPersona() noexcept { m_persona = nullptr; }
    const Error2* lastError() const noexcept { return m_lastError.get(); }

    uint64_t id = 0;
    uint64_t ownerId = 0;
    std::string title;
    std::string text146;
    std::string accessCode;
    std::string url;
    uint32_t startTime = 0;
    uint32_t value157 = 0;
    uint32_t byte156High = 0;
    uint32_t byte156Low = 0;
    uint32_t meetingFlags = 0;
    std::string config;
    uint64_t version = 0;
    uint64_t attendeesVersion = 0;
    uint32_t stateFlags = 0;
    std::vector<Attendee> attendees;
    uint64_t loadedAttendeesVersion = 0;
    uint64_t lastNotificationId = 0;
    uint64_t callBridgeId = 0;
    uint64_t callBridgeId2 = 0;
    // Low four bits: the status (2, 3, 4 meaningful); 0x10 mutes notices.
    uint32_t activeStatus = 0;

private:
    // The entry check of the operations: the persona's UI thread (none once
    // the persona is gone).
    void assertOnUI() const;

    RefObj::Ptr<Error2> m_lastError;
    BasePersona* m_persona;
};

} // namespace DVL::UI
