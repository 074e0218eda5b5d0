/*
 * Turns decoded meeting records into plain values and keeps the state of one meeting up to date. A
 * description passes through MeetingInfoFull::assign and is then compared field by field in
 * applyInfo; the bool that the changing methods return tells the caller whether there is anything
 * to announce. Edits of the attendee list end in applyAttendeesVersion, which keeps the version of
 * the list held here apart from the version last announced, and needsAttendees compares the two.
 * The operations at the end change nothing themselves and pass the request to the persona's
 * manager.
 */
#include "DVL/UI/Meetings/AMeeting.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Meetings/AMeetingsManager.h"
#include "Log/Log.h"
#include "Utils/AssignIfChanged.h"
#include "Utils/LittleEndian.h"
#include "ZWT/MeetingInfo.h"
#include "ZWT/PKT/BasePacket.h"

#include <algorithm>
#include <cstdio>

namespace DVL::UI {

namespace {

// A start this far in the past still counts as "starting now".
constexpr uint32_t kStartGraceSeconds = 900;

} // namespace

using Utils::assignIfChanged;

// ---- MeetingInfoFull

void MeetingInfoFull::assign(const ZWT::MeetingInfo& info)
{
    // The strings are copied, so the result does not depend on the life of the decoded record.
    // meetingId is not set here: whoever reads a list record has to fill it in.
    ownerId = info.value83;
    title.assign(info.subject.view());
    text146.assign(info.text146.view());
    accessCode.assign(info.text141.view());
    url.assign(info.text85.view());
    startTime = info.value147;
    value157 = info.value157;
    // A value156 of 0x1203 gives 0x12 here and 0x03 below; bits above the low sixteen are dropped.
    byte156High = static_cast<uint32_t>((info.value156 >> 8) & 0xFF);
    byte156Low = static_cast<uint32_t>(info.value156 & 0xFF);
    meetingFlags = info.value111;
    config.assign(info.text190.view());
    version = info.value13;
    attendeesVersion = info.value149;
}

void MeetingInfoFull::readPacket(const ZWT::PKT::KVPacket& packet)
{
    ZWT::MeetingInfo info;
    info.readPacket(packet);
    assign(info);
}

void MeetingInfoFull::readRecord(ZWT::KVReader& cursor)
{
    ZWT::MeetingInfo info;
    info.read(cursor, true);
    assign(info);
}

// ---- AMeeting

AMeeting::Attendee AMeeting::Attendee::read(const char* record) noexcept
{
    // The caller must supply kWireSize readable bytes, as no length is passed. Bytes 8 to 13 are
    // not read. The casts to uint8_t matter where char is signed: without them a byte 0x80 would
    // widen to 0xFFFFFF80.
    Attendee out;
    out.userId = Utils::loadLE<uint64_t>(record);
    out.state = static_cast<uint8_t>(record[14]);
    out.kind = static_cast<uint8_t>(record[15]);
    return out;
}

void AMeeting::assertOnUI() const
{
    if (m_persona)
        ASSERT_ON(m_persona->netClient().uiThread(m_persona->clientNumber()));
}

// loadedAttendeesVersion starts at 0, so a new meeting whose info names any other attendees
// version needs its attendees loaded from the start.
AMeeting::AMeeting(BasePersona* persona, uint64_t meetingId, const MeetingInfoFull& info)
    : id(meetingId), ownerId(info.ownerId), title(info.title), text146(info.text146), accessCode(info.accessCode),
      url(info.url), startTime(info.startTime), value157(info.value157), byte156High(info.byte156High),
      byte156Low(info.byte156Low), meetingFlags(info.meetingFlags), config(info.config), version(info.version),
      attendeesVersion(info.attendeesVersion), m_persona(persona)
{
    LOG(Log::MA1, "DVL::UI::AMeeting[%p]::AMeeting(%016lX)", static_cast<void*>(this), id);
}

AMeeting::~AMeeting() { LOG(Log::MA1, "DVL::UI::AMeeting[%p]::~AMeeting(%016lX)", static_cast<void*>(this), id); }

bool AMeeting::applyInfo(const MeetingInfoFull& info)
{
    assertOnUI();
    // The results are joined with |= and not with ||, which would stop copying at the first field
    // that differs. loadedAttendeesVersion is left alone, so a new attendeesVersion makes
    // needsAttendees true.
    bool changed = assignIfChanged(ownerId, info.ownerId);
    changed |= assignIfChanged(title, info.title);
    changed |= assignIfChanged(text146, info.text146);
    changed |= assignIfChanged(accessCode, info.accessCode);
    changed |= assignIfChanged(startTime, info.startTime);
    changed |= assignIfChanged(value157, info.value157);
    changed |= assignIfChanged(byte156High, info.byte156High);
    changed |= assignIfChanged(byte156Low, info.byte156Low);
    changed |= assignIfChanged(meetingFlags, info.meetingFlags);
    changed |= assignIfChanged(url, info.url);
    changed |= assignIfChanged(version, info.version);
    changed |= assignIfChanged(attendeesVersion, info.attendeesVersion);
    changed |= assignIfChanged(config, info.config);
    return changed;
}

int32_t AMeeting::secondsToStart() const
{
    if (!m_persona)
        return 2147483647;
    // With a start at 1000, a clock of 1600 is 600 seconds late, within the grace, and gives 0; a
    // clock of 2000 gives -1000. The subtraction wraps in unsigned arithmetic and the cast turns
    // it into the negative number.
    const uint32_t now = m_persona->netClient().getServerTime();
    if (startTime >= now)
        return static_cast<int32_t>(startTime - now);
    if (now - startTime <= kStartGraceSeconds)
        return 0;
    return static_cast<int32_t>(startTime - now);
}

bool AMeeting::isActive() const noexcept
{
    // The mask removes the mute bit 0x10, so 0x12 counts as status 2.
    const uint32_t status = activeStatus & 0xF;
    return callBridgeId != 0 || status == 2 || status == 3 || status == 4;
}

bool AMeeting::isOwner() const noexcept { return m_persona && m_persona->account() == ownerId; }

bool AMeeting::selfStateFlag() const noexcept
{
    if (!m_persona)
        return false;
    // An account that is not in the list gives false, which is also the answer while no attendees
    // have been loaded.
    const int at = findAttendee(m_persona->account());
    return at >= 0 && (attendees[static_cast<size_t>(at)].state & 1) != 0;
}

void AMeeting::getCallTarget(std::string& out) const
{
    out.clear();
    if ((stateFlags & Dynamic) == 0) {
        out.append("ac:").append(accessCode);
        return;
    }
    // The longest text is 8 + 16 + 1 + 16 = 41 characters plus the terminator, so 48 bytes are
    // enough.
    char text[48];
    std::snprintf(text, sizeof text, "meeting:%016lX:%016lX", callBridgeId, callBridgeId2);
    out.assign(text);
}

bool AMeeting::needsAttendees() const noexcept
{
    // The versions are compared for being different, not for order, so a loaded version reset to 0
    // asks for a reload too. While one of the busy bits is set the answer is no, and the caller
    // has to ask again later.
    return (stateFlags & kBusyForAttendees) == 0 && attendeesVersion != loadedAttendeesVersion;
}

int AMeeting::findAttendee(uint64_t userId) const noexcept
{
    for (size_t i = 0; i < attendees.size(); ++i)
        if (attendees[i].userId == userId)
            return static_cast<int>(i);
    return -1;
}

bool AMeeting::acceptNotification(uint64_t notificationId)
{
    assertOnUI();
    // Just the last id is remembered: A, A gives one notice, but A, B, A gives three.
    if (notificationId == lastNotificationId) {
        LOG(Log::DBG, "DVL::UI AMeeting[%p] %016lX ignore notfication id %lu", static_cast<void*>(this), id,
            notificationId);
        return false;
    }
    LOG(Log::EVT, "DVL::UI AMeeting[%p] %016lX accept notification id %lu", static_cast<void*>(this), id,
        notificationId);
    lastNotificationId = notificationId;
    return true;
}

void AMeeting::setError(Error2* error)
{
    assertOnUI();
    // attach takes over a reference, so one is added for it first. The failed bit in stateFlags is
    // up to the caller; clearError removes both.
    if (error)
        error->addRef();
    m_lastError.attach(error);
}

void AMeeting::clearError()
{
    assertOnUI();
    m_lastError.reset();
    // kFailedBits joins the six failed states, so errors of different operations are cleared
    // together, while the bits of running operations stay.
    stateFlags &= ~kFailedBits;
}

bool AMeeting::setActiveInfo(const MeetingActiveInfo& info)
{
    assertOnUI();
    if (info.active) {
        // A repeated activation answers false, which keeps the manager from announcing it again.
        if (callBridgeId == info.callBridgeId && callBridgeId2 == info.callBridgeId2 &&
            activeStatus == info.activeStatus)
            return false;
        callBridgeId = info.callBridgeId;
        callBridgeId2 = info.callBridgeId2;
        activeStatus = info.activeStatus;
        return true;
    }
    if (activeStatus == 0)
        return false;
    callBridgeId = callBridgeId2 = 0;
    activeStatus = 0;
    return true;
}

bool AMeeting::applyAttendeesVersion(uint64_t prev, uint64_t next, uint64_t userId)
{
    assertOnUI();
    bool changed = true;
    // A list that was not at prev has missed a change. Resetting its version to 0 makes
    // needsAttendees ask for the whole list: loaded 5 with prev 6 and next 7 becomes 0. With
    // loaded 5, prev 5 and next 6 it simply moves to 6 and no load is needed.
    if (loadedAttendeesVersion != prev) {
        LOG(Log::WRN, "DVL::UI meeting %016lX had attendees version %016lX, receive prev %016lX", id,
            loadedAttendeesVersion, prev);
        loadedAttendeesVersion = 0;
    } else if (prev == next) {
        LOG(Log::PNC, "DVL::UI meeting %016lX attendees version %016lX unchanged after invite/remove attendee %lu", id,
            prev, userId);
        changed = false;
    } else
        loadedAttendeesVersion = next;
    // The announced version is moved separately, because an event may have raised it already. If
    // it stands at 6 when 5 to 6 arrives, it stays at 6 and still matches the loaded list.
    if (attendeesVersion == prev)
        attendeesVersion = next;
    else
        LOG(Log::WRN, "DVL::UI meeting %016lX had attendees (info) version %016lX received prev is %016lx", id,
            attendeesVersion, prev);
    return changed;
}

bool AMeeting::putAttendee(uint64_t prev, uint64_t next, const Attendee& attendee)
{
    assertOnUI();
    stateFlags &= ~(AttendeesChanging | AttendeesChangeFailed);
    bool listChanged = true;
    const int at = findAttendee(attendee.userId);
    if (at < 0)
        attendees.push_back(attendee);
    else
        listChanged = assignIfChanged(attendees[static_cast<size_t>(at)].kind, attendee.kind);
    // The version call must stay on the left of ||, since on the right it would be skipped
    // whenever the list had changed.
    return applyAttendeesVersion(prev, next, attendee.userId) || listChanged;
}

bool AMeeting::dropAttendee(uint64_t prev, uint64_t next, uint64_t userId)
{
    assertOnUI();
    stateFlags &= ~(AttendeesChanging | AttendeesChangeFailed);
    const int at = findAttendee(userId);
    if (at >= 0)
        attendees.erase(attendees.begin() + at);
    // The version moves on even if the user was not listed.
    return applyAttendeesVersion(prev, next, userId) || at >= 0;
}

bool AMeeting::setAttendeeState(uint64_t prev, uint64_t next, uint64_t userId, uint32_t state)
{
    assertOnUI();
    stateFlags &= ~(AttendeeUpdating | AttendeeUpdateFailed);
    const int at = findAttendee(userId);
    // The test of at guards the index. A user who is not listed is not added, but the version
    // below is still applied.
    const bool listChanged = at >= 0 && assignIfChanged(attendees[static_cast<size_t>(at)].state, state);
    return applyAttendeesVersion(prev, next, userId) || listChanged;
}

// ---- operations

namespace {

// Null for a missing persona as well as for a persona without a manager, so one check covers both
// in the operations below.
AMeetingsManager* managerOf(BasePersona* persona) { return persona ? persona->meetings() : nullptr; }

} // namespace

uint32_t AMeeting::update(const MeetingInfoFull& info)
{
    assertOnUI();
    AMeetingsManager* m = managerOf(m_persona);
    return m ? m->updateMeeting(this, info) : 0;
}

void AMeeting::inviteAttendee(uint64_t userId)
{
    assertOnUI();
    if (AMeetingsManager* m = managerOf(m_persona))
        m->inviteAttendee(this, userId);
}

void AMeeting::inviteAttendees(const std::set<uint64_t>& userIds)
{
    assertOnUI();
    std::map<uint64_t, uint32_t> states;
    // Every user is invited with state 0, and the number returned by the map overload is dropped.
    for (uint64_t userId : userIds)
        states.emplace(userId, 0);
    (void)inviteAttendees(states);
}

uint32_t AMeeting::inviteAttendees(const std::map<uint64_t, uint32_t>& states)
{
    assertOnUI();
    AMeetingsManager* m = managerOf(m_persona);
    // The map is passed on as it is, even when empty; the meeting's own list is not touched by
    // this call.
    return m ? m->inviteAttendees(this, states) : 0;
}

void AMeeting::updateAttendee(uint64_t userId, uint32_t state)
{
    assertOnUI();
    if (AMeetingsManager* m = managerOf(m_persona))
        m->updateAttendee(this, userId, state);
}

void AMeeting::removeAttendee(uint64_t userId)
{
    assertOnUI();
    if (AMeetingsManager* m = managerOf(m_persona))
        m->removeAttendee(this, userId);
}

uint32_t AMeeting::removeAttendees(const std::set<uint64_t>& userIds)
{
    assertOnUI();
    AMeetingsManager* m = managerOf(m_persona);
    return m ? m->removeAttendees(this, userIds) : 0;
}

uint32_t AMeeting::requestChat()
{
    assertOnUI();
    AMeetingsManager* m = managerOf(m_persona);
    return m ? m->requestChat(this) : 0;
}

uint32_t AMeeting::skip()
{
    assertOnUI();
    AMeetingsManager* m = managerOf(m_persona);
    return m ? m->skipMeeting(this) : 0;
}

void AMeeting::cancel()
{
    assertOnUI();
    if (AMeetingsManager* m = managerOf(m_persona))
        m->cancelMeeting(this);
}

} // namespace DVL::UI
