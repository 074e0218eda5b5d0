/*
 * Sends the meeting requests and carries their results to the persona's AMeetingsManager. A send
 * function creates a request object, whose constructor builds the packet with the builders of
 * MeetingRequests. When the answer arrives, the request decodes it and posts a closure to the UI
 * thread, where the manager's matching method is called. The closures own what they use, as copies
 * or counted references, and do not point into the reply or the status. A null meeting in the
 * attendee calls stands for the personal meeting and goes out as id 0.
 */
#include "DVL/UI/Meetings/MeetingRequests.h"

#include "DVL/Client.h"
#include "DVL/ClientImpl.h"
#include "DVL/Error.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/DVLRequest.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Meetings/AMeetingsManager.h"
#include "DVL/UI/Meetings/MeetingConfig.h"
#include "Log/Log.h"
#include "ZWT/KVReader.h"
#include "ZWT/PKT/CommandPackets.h"
#include "ZWT/PKT/SessionPackets.h"

#include <cstring>
#include <functional>
#include <memory>

namespace DVL::UI {

namespace MeetingRequests {

namespace {

// Compares the type before the cast, since static_cast would accept any packet.
const ZWT::PKT::MeetingPacket* asMeeting(const ZWT::PKT::BasePacket& reply)
{
    return reply.type() == ZWT::PKT::MeetingPacket::Type ? static_cast<const ZWT::PKT::MeetingPacket*>(&reply)
                                                           : nullptr;
}

// Here the logged word is the type of the packet that was refused, not an entry's key.
#define SKIP_LOG(text) [](uint32_t word) { LOG(Log::PNC, text, word); }

} // namespace

// ---- requests

namespace {

using ManagerCall = std::function<void(AMeetingsManager&)>;

// Common base of the requests below. It holds a counted reference to the meeting, so the object is
// still there when the result comes, even if others have let go of it. The meeting is null for
// requests that concern no single meeting or the personal one.
class MeetingRequest : public DVLPersonaRequest
{
public:
    MeetingRequest(const char* name, BasePersona& persona, ZWT::PKT::MeetingPacket* packet, AMeeting* meeting)
        : DVLPersonaRequest(name, persona, packet), m_meeting(retain(meeting))
    {
    }

protected:
    // Runs the call on the UI thread with the persona's manager.
    void toManager(ManagerCall call)
    {
        // The manager is looked up when the closure runs, not when it is posted. If the persona
        // has none by then, the result is dropped without a word.
        postUICall([call = std::move(call)](BasePersona& p) {
            if (AMeetingsManager* m = p.meetings())
                call(*m);
        });
    }
    // The reply as a meeting packet, or null after handing its type to
    // the logger.
    template <class Other>
    static const ZWT::PKT::MeetingPacket* meetingReply(ZWT::PKT::BasePacket& reply, Other&& other)
    {
        // On null the callers just return, so a packet of another type leaves a log line and the
        // manager hears nothing from that callback.
        const ZWT::PKT::MeetingPacket* out = asMeeting(reply);
        if (!out)
            other(reply.type());
        return out;
    }
    // Builds a counted error object, because status is only a reference and the closure runs later
    // on another turn of the UI thread.
    RefObj::Ptr<Error2> errorOf(const ProgressStatus& status) { return RefObj::Ptr<Error2>(new Error2(status)); }
    void logLoadFailure(const ProgressStatus& status)
    {
        LOG(Log::PNC, "DVL::UI %s for %lu failed, code: %i, msg: %s", name(), persona().account(),
            static_cast<int>(status.code), status.text.c_str());
    }

    RefObj::Ptr<AMeeting> m_meeting;
};

// Loads the meeting list. Success and failure each have their own manager call, neither with a
// request id.
class MMLoadMeetingsRequest : public MeetingRequest
{
public:
    explicit MMLoadMeetingsRequest(BasePersona& persona)
        : MeetingRequest("MMLoadMeetingsRequest", persona, meetingPacket(LoadMeetings, 0), nullptr)
    {
    }
    void onOther(ZWT::PKT::BasePacket& reply) override
    {
        const auto* p = meetingReply(reply, SKIP_LOG("DVL::UI MMLoadMeetingsRequest packet %u not supported"));
        if (!p)
            return;
        // Decoded here and shared by pointer: ManagerCall is a std::function, and copying it then
        // copies a pointer instead of the whole list.
        auto list = std::make_shared<const std::vector<MeetingInfoFull>>(readMeetingsList(*p));
        toManager([list](AMeetingsManager& m) { m.onMeetingsLoaded(*list); });
    }
    void onError(const ProgressStatus& status) override
    {
        logLoadFailure(status);
        toManager([](AMeetingsManager& m) { m.onMeetingsLoadFailed(); });
    }
};

// Loads the full info of one meeting and hands it over together with the meeting it was asked for;
// the AMeeting itself is not changed here.
class MMLoadMeetingInfoRequest : public MeetingRequest
{
public:
    MMLoadMeetingInfoRequest(BasePersona& persona, AMeeting& meeting)
        : MeetingRequest("MMLoadMeetingInfoRequest", persona, meetingPacket(LoadInfo, meeting.id), &meeting)
    {
    }
    void onOther(ZWT::PKT::BasePacket& reply) override
    {
        const auto* p = meetingReply(reply, SKIP_LOG("DVL::UI unexpected packet %u"));
        if (!p)
            return;
        auto info = std::make_shared<MeetingInfoFull>();
        info->readPacket(*p);
        toManager([info, meeting = m_meeting](AMeetingsManager& m) { m.onMeetingInfoLoaded(meeting.get(), *info); });
    }
    void onError(const ProgressStatus& status) override
    {
        toManager([error = errorOf(status), meeting = m_meeting](AMeetingsManager& m) {
            m.onMeetingInfoFailed(meeting.get(), error.get());
        });
    }
};

// Loads the attendee list of a meeting or, with a null meeting, of the personal one. The two cases
// end in different manager calls.
class MMLoadMeetingAttendeesRequest : public MeetingRequest
{
public:
    MMLoadMeetingAttendeesRequest(BasePersona& persona, AMeeting* meeting)
        : MeetingRequest("MMLoadMeetingAttendeesRequest", persona, meetingPacket(LoadAttendees, meeting ? meeting->id : 0),
                         meeting),
          m_requested(meeting ? meeting->attendeesVersion : 0)
    {
    }
    void onOther(ZWT::PKT::BasePacket& reply) override
    {
        const auto* p = meetingReply(reply, SKIP_LOG("DVL::UI MMLoadMeetingAttendeesRequest packet %u not supported"));
        if (!p)
            return;
        auto list = std::make_shared<std::vector<AMeeting::Attendee>>();
        uint64_t version = 0;
        readAttendees(*p, *list, version);
        // The captured meeting decides the case again on the UI thread. For the personal meeting
        // the list goes to the manager as an argument; otherwise it is stored in the meeting
        // first.
        toManager([list, version, requested = m_requested, meeting = m_meeting](AMeetingsManager& m) {
            if (!meeting) {
                m.onPersonalAttendeesLoaded(*list, version);
                return;
            }
            // The list and its version are replaced together, before the manager is called, so
            // that onAttendeesLoaded finds both in place.
            meeting->attendees = *list;
            meeting->loadedAttendeesVersion = version;
            m.onAttendeesLoaded(meeting.get(), requested);
        });
    }
    void onError(const ProgressStatus& status) override
    {
        logLoadFailure(status);
        // Only the personal list has a failure call. For another meeting the log line above is the
        // whole reaction.
        if (!m_meeting)
            toManager([](AMeetingsManager& m) { m.onPersonalAttendeesLoadFailed(); });
    }

private:
    // The attendeesVersion the meeting had when the request was made. It is kept because the
    // meeting's value may have moved on by the time of the reply, and the manager gets this one to
    // compare with.
    const uint64_t m_requested;
};

// Create and update: meeting id from the fixed part, then the info.
class MeetingInfoRequest : public MeetingRequest
{
public:
    using Result = void (AMeetingsManager::*)(AMeeting*, uint32_t, const MeetingInfoFull&);
    using Failure = void (AMeetingsManager::*)(AMeeting*, uint32_t, Error2*);

    // The caller picks the pair of manager methods, which lets create and update share one class.
    // The create flag only selects the text of the log line.
    MeetingInfoRequest(const char* name, BasePersona& persona, ZWT::PKT::MeetingPacket* packet, AMeeting& meeting,
                       bool create, Result result, Failure failure)
        : MeetingRequest(name, persona, packet, &meeting), m_create(create), m_result(result),
          m_failure(failure)
    {
    }
    void onOther(ZWT::PKT::BasePacket& reply) override
    {
        // Two full calls instead of one with a chosen logger: each SKIP_LOG is a lambda of its own
        // type, so the two cannot be the branches of one conditional argument.
        const auto* p = m_create ? meetingReply(reply, SKIP_LOG("DVL::UI ignore packet %u in create meeting response"))
                                 : meetingReply(reply, SKIP_LOG("DVL::UI ignore packet %u in update meeting response"));
        if (!p)
            return;
        auto info = std::make_shared<MeetingInfoFull>();
        info->readPacket(*p);
        // Set after readPacket so that the id from the fixed part is the one that counts. For a
        // create this is where the new id comes from, as the request went out with id 0.
        info->meetingId = p->value();
        // The request id goes along so that the manager can match the result to the number of the
        // request.
        toManager([info, id = requestId(), meeting = m_meeting, result = m_result](AMeetingsManager& m) {
            (m.*result)(meeting.get(), id, *info);
        });
    }
    void onError(const ProgressStatus& status) override
    {
        toManager([error = errorOf(status), id = requestId(), meeting = m_meeting,
                   failure = m_failure](AMeetingsManager& m) { (m.*failure)(meeting.get(), id, error.get()); });
    }

private:
    // These three are fixed at construction. The method pointers are copied into the closures,
    // which therefore do not need the request to be alive.
    const bool m_create;
    const Result m_result;
    const Failure m_failure;
};

// Shared by the invite, update and remove requests, so the text says invite for all of them.
#define INVITE_OTHER "DVL::UI ignore packet %u in invite meeting response"

// Every invite and remove request: failures go to onInviteFailed.
class AttendeesRequest : public MeetingRequest
{
public:
    using MeetingRequest::MeetingRequest;
    void onError(const ProgressStatus& status) override
    {
        // The meeting can be null here, when a bulk invite or remove was for the personal meeting.
        toManager([error = errorOf(status), id = requestId(), meeting = m_meeting](AMeetingsManager& m) {
            m.onInviteFailed(id, meeting.get(), error.get());
        });
    }
};

// Invites one user. The reply brings the attendee record and the versions before and after the
// change, and the manager gets all three.
class MMInviteAttendeeRequest : public AttendeesRequest
{
public:
    MMInviteAttendeeRequest(BasePersona& persona, AMeeting& meeting, uint64_t userId)
        : AttendeesRequest("MMInviteAttendeeRequest", persona, inviteOne(meeting.id, userId), &meeting)
    {
    }
    void onOther(ZWT::PKT::BasePacket& reply) override
    {
        if (const auto* p = meetingReply(reply, SKIP_LOG(INVITE_OTHER))) {
            const InviteReply r = readInviteOne(*p);
            toManager([r, meeting = m_meeting](AMeetingsManager& m) {
                m.onInviteAttendeeResult(meeting.get(), r.prev, r.next, r.attendee);
            });
        }
    }
};

// Invites several users at once. A null meeting means the personal one.
class MMInviteAttendeesRequest : public AttendeesRequest
{
public:
    MMInviteAttendeesRequest(BasePersona& persona, AMeeting* meeting, const std::map<uint64_t, uint32_t>& states)
        : AttendeesRequest("MMInviteAttendeesRequest", persona, inviteMany(meeting ? meeting->id : 0, states),
                           meeting),
          m_count(static_cast<uint32_t>(states.size()))
    {
    }
    void onOther(ZWT::PKT::BasePacket& reply) override
    {
        if (const auto* p = meetingReply(reply, SKIP_LOG(INVITE_OTHER))) {
            auto r = std::make_shared<const InviteReply>(readInviteMany(*p));
            // Passes the meeting's id rather than the meeting, with 0 for the personal one. The
            // reply is shared by pointer because it holds a list.
            toManager([r, id = requestId(), meetingId = m_meeting ? m_meeting->id : 0](AMeetingsManager& m) {
                m.onInviteAttendeesResult(id, meetingId, r->attendees, r->next);
            });
        }
    }

private:
    const uint32_t m_count;
};

// Changes the state of one attendee. Its failures have their own manager call, which is why it
// does not derive from AttendeesRequest.
class MMUpdateAttendeeRequest : public MeetingRequest
{
public:
    MMUpdateAttendeeRequest(BasePersona& persona, AMeeting& meeting, uint64_t userId, uint32_t state)
        : MeetingRequest("MMUpdateAttendeeRequest", persona, updateAttendee(meeting.id, userId, state), &meeting),
          m_userId(userId), m_state(state)
    {
    }
    void onOther(ZWT::PKT::BasePacket& reply) override
    {
        if (const auto* p = meetingReply(reply, SKIP_LOG(INVITE_OTHER))) {
            const InviteReply r = readVersions(*p);
            // The reply is read for its versions only, so the user and the state come from what
            // was sent.
            toManager([r, meeting = m_meeting, userId = m_userId, state = m_state](AMeetingsManager& m) {
                m.onUpdateAttendeeResult(meeting.get(), r.prev, r.next, userId, state);
            });
        }
    }
    void onError(const ProgressStatus& status) override
    {
        toManager([error = errorOf(status), meeting = m_meeting](AMeetingsManager& m) {
            m.onUpdateAttendeeFailed(meeting.get(), error.get());
        });
    }

private:
    // Kept from the constructor for the result call.
    const uint64_t m_userId;
    const uint32_t m_state;
};

// Removes one user. As with the update, the reply gives the versions and the request remembers
// whom it was about.
class MMRemoveAttendeeRequest : public AttendeesRequest
{
public:
    MMRemoveAttendeeRequest(BasePersona& persona, AMeeting& meeting, uint64_t userId)
        : AttendeesRequest("MMRemoveAttendeeRequest", persona, removeOne(meeting.id, userId), &meeting),
          m_userId(userId)
    {
    }
    void onOther(ZWT::PKT::BasePacket& reply) override
    {
        if (const auto* p = meetingReply(reply, SKIP_LOG(INVITE_OTHER))) {
            const InviteReply r = readVersions(*p);
            toManager([r, meeting = m_meeting, userId = m_userId](AMeetingsManager& m) {
                m.onRemoveAttendeeResult(meeting.get(), r.prev, r.next, userId);
            });
        }
    }

private:
    const uint64_t m_userId;
};

// Removes several users, from the personal meeting if the meeting is null.
class MMRemoveAttendeesRequest : public AttendeesRequest
{
public:
    MMRemoveAttendeesRequest(BasePersona& persona, AMeeting* meeting, const std::set<uint64_t>& userIds)
        : AttendeesRequest("MMRemoveAttendeesRequest", persona, removeMany(meeting ? meeting->id : 0, userIds),
                           meeting),
          m_userIds(userIds.begin(), userIds.end())
    {
    }
    void onOther(ZWT::PKT::BasePacket& reply) override
    {
        const auto* p = meetingReply(reply, SKIP_LOG(INVITE_OTHER));
        if (!p)
            return;
        uint64_t version = 0;
        // Takes the first version entry and stops. Other entries are passed over without a log
        // line, and a reply without a version reports 0.
        for (ZWT::KVReader r = p->entries(); r.valid(); r.skip())
            if (!r.isGroupMarker() && r.key() == kVersion) {
                version = r.getU64();
                break;
            }
        // The ids are those that were asked for, in ascending order as they came from a set; the
        // reply is not searched for them.
        toManager([version, ids = m_userIds, id = requestId(),
                   meetingId = m_meeting ? m_meeting->id : 0](AMeetingsManager& m) {
            m.onRemoveAttendeesResult(id, meetingId, ids, version);
        });
    }

private:
    const std::vector<uint64_t> m_userIds;
};

// Asks for the chat of a meeting. The result arrives in an Ok packet, so it is read in onOk and
// not in onOther. The meeting is not retained: its id is already in the packet, and the manager is
// told only the request id.
class MMRequestChat : public MeetingRequest
{
public:
    MMRequestChat(BasePersona& persona, AMeeting& meeting)
        : MMRequestChat("MMRequestChat", persona, meetingPacket(RequestChat, meeting.id))
    {
    }
    void onOk(ZWT::PKT::Ok& reply) override
    {
        MeetingRequestResult result;
        // Walks to the end, so the last chat entry would win. Without one, the result keeps its
        // default chat and is still reported as a success.
        for (ZWT::KVReader r = reply.entries(); r.valid(); r.skip())
            if (!r.isGroupMarker() && r.key() == kChat)
                result.chat = r.getChatID();
        toManager([result, id = requestId()](AMeetingsManager& m) { m.onRequestResult(id, result); });
    }
    void onError(const ProgressStatus& status) override
    {
        toManager([error = errorOf(status), id = requestId()](AMeetingsManager& m) {
            m.onRequestFailed(id, error.get());
        });
    }

protected:
    // Lets a derived request bring its own name and packet while it keeps the error handling of
    // this class.
    MMRequestChat(const char* name, BasePersona& persona, ZWT::PKT::MeetingPacket* sent)
        : MeetingRequest(name, persona, sent, nullptr)
    {
    }
};

// Skips the occurrence at the meeting's current start time, which the constructor puts into the
// packet. The Ok reply brings a start time back.
class MMSkipRequest : public MMRequestChat
{
public:
    MMSkipRequest(BasePersona& persona, AMeeting& meeting)
        : MMRequestChat("MMSkipRequest", persona, skip(meeting.id, meeting.startTime))
    {
    }
    void onOk(ZWT::PKT::Ok& reply) override
    {
        // Stays 0 when the reply has no start time, and that 0 is passed on.
        uint32_t startTime = 0;
        for (ZWT::KVReader r = reply.entries(); r.valid(); r.skip())
            if (!r.isGroupMarker() && r.key() == kStartTime)
                startTime = r.getU32();
        // No meeting is held here, so the id is read back from the packet that was sent: bytes 8
        // to 15 of its fixed part.
        toManager([startTime, id = requestId(), meetingId = packet().fixedU64(8)](AMeetingsManager& m) {
            // The start time goes first, so that whoever reacts to the request's result already
            // finds it handled.
            m.onMeetingStartTime(meetingId, startTime);
            m.onRequestResult(id, MeetingRequestResult{});
        });
    }
};

// Cancels a meeting. It reports failures only; the class adds no call for success.
class MMCancelRequest : public MeetingRequest
{
public:
    MMCancelRequest(BasePersona& persona, AMeeting& meeting)
        : MeetingRequest("MMCancelRequest", persona, meetingPacket(Cancel, meeting.id), &meeting)
    {
    }
    // Reply packets are ignored on purpose, without the log line the other requests write.
    void onOther(ZWT::PKT::BasePacket&) override {}
    void onError(const ProgressStatus& status) override
    {
        toManager([error = errorOf(status), meeting = m_meeting](AMeetingsManager& m) {
            m.onCancelFailed(meeting.get(), error.get());
        });
    }
};

// Saves the flags and the config of the personal meeting. On success the manager gets the values
// back, so it need not remember them while the request is under way.
class MMSavePersonal : public MeetingRequest
{
public:
    MMSavePersonal(BasePersona& persona, uint32_t flags, const std::string& config)
        : MeetingRequest("MMSavePersonal", persona, savePersonal(flags, config), nullptr)
    {
    }
    // What was sent, whatever the Ok carries.
    void onSuccess(const ProgressStatus&) override
    {
        uint32_t flags = 0;
        // Stays null when the packet has no config entry, which is the case when an empty text was
        // saved.
        std::shared_ptr<const std::string> config;
        // Reads the request's own packet, not the reply. There is no check for group markers,
        // since savePersonal writes just these two plain entries.
        for (ZWT::KVReader r = static_cast<const ZWT::PKT::KVPacket&>(packet()).entries(); r.valid(); r.skip()) {
            if (r.key() == kFlags)
                flags = r.getU32();
            else if (r.key() == kConfig)
                config = std::make_shared<const std::string>(r.getString().view());
        }
        toManager([flags, config, id = requestId()](AMeetingsManager& m) { m.onSavePersonalResult(id, flags, config); });
    }
    void onError(const ProgressStatus& status) override
    {
        LOG(Log::FLT, "MMSavePersonal failed: %u, %08x. %s", status.status, status.code, status.text.c_str());
        toManager([error = errorOf(status), id = requestId()](AMeetingsManager& m) {
            m.onSavePersonalFailed(id, error.get());
        });
    }
};

// Creates the request on the heap and sends it. No pointer is kept here; the caller gets only the
// number that send returns.
template <class R, class... Args>
uint32_t sendNew(Args&&... args)
{
    return (new R(std::forward<Args>(args)...))->send();
}

} // namespace

uint32_t sendLoadMeetings(BasePersona& persona) { return sendNew<MMLoadMeetingsRequest>(persona); }

uint32_t sendLoadInfo(BasePersona& persona, AMeeting& meeting)
{
    return sendNew<MMLoadMeetingInfoRequest>(persona, meeting);
}

// The meeting's attendeesVersion is read during this call, so set it before calling if the result
// is to be compared with a new value.
uint32_t sendLoadAttendees(BasePersona& persona, AMeeting* meeting)
{
    return sendNew<MMLoadMeetingAttendeesRequest>(persona, meeting);
}

// Copies the meeting's fields into an info for the packet; its config goes out as it is, with no
// merge. The id is 0 because there is none yet, while the meeting object itself is held for the
// result call.
uint32_t sendCreate(BasePersona& persona, AMeeting& meeting)
{
    MeetingInfoFull info;
    info.title = meeting.title;
    info.text146 = meeting.text146;
    info.startTime = meeting.startTime;
    info.byte156High = meeting.byte156High;
    info.byte156Low = meeting.byte156Low;
    info.meetingFlags = meeting.meetingFlags;
    info.config = meeting.config;
    return sendNew<MeetingInfoRequest>("MMCreateMeetingRequest", persona, infoPacket(Create, 0, info, localTimeZone()),
                                       meeting, true,
                                       &AMeetingsManager::onCreateResult, &AMeetingsManager::onCreateFailed);
}

// Sends the new info, but takes only the greeting settings from its config; the other keys come
// from the config the meeting has now. With {"greeting":{"url":"a"},"x":1} in the meeting and
// {"greeting":{"url":"b"}} in info, the packet carries url b and still has x.
uint32_t sendUpdate(BasePersona& persona, AMeeting& meeting, const MeetingInfoFull& info)
{
    MeetingInfoFull sent = info;
    // Starts from the defaults, so a setting that info's config does not name is removed from the
    // merged text, not kept from the meeting.
    MeetingConfig config;
    (void)MeetingConfig::parse(config, info.config, true);
    MeetingConfig::merge(sent.config, config, meeting.config, true);
    return sendNew<MeetingInfoRequest>("MMUpdateMeetingRequest", persona,
                                       infoPacket(Update, meeting.id, sent, localTimeZone()), meeting, false,
                                       &AMeetingsManager::onUpdateResult, &AMeetingsManager::onUpdateFailed);
}

uint32_t sendInviteOne(BasePersona& persona, AMeeting& meeting, uint64_t userId)
{
    return sendNew<MMInviteAttendeeRequest>(persona, meeting, userId);
}

// The order of the map is also the order on the wire, see inviteMany.
uint32_t sendInviteMany(BasePersona& persona, AMeeting* meeting, const std::map<uint64_t, uint32_t>& states)
{
    return sendNew<MMInviteAttendeesRequest>(persona, meeting, states);
}

uint32_t sendUpdateAttendee(BasePersona& persona, AMeeting& meeting, uint64_t userId, uint32_t state)
{
    return sendNew<MMUpdateAttendeeRequest>(persona, meeting, userId, state);
}

uint32_t sendRemoveOne(BasePersona& persona, AMeeting& meeting, uint64_t userId)
{
    return sendNew<MMRemoveAttendeeRequest>(persona, meeting, userId);
}

uint32_t sendRemoveMany(BasePersona& persona, AMeeting* meeting, const std::set<uint64_t>& userIds)
{
    return sendNew<MMRemoveAttendeesRequest>(persona, meeting, userIds);
}

uint32_t sendRequestChat(BasePersona& persona, AMeeting& meeting) { return sendNew<MMRequestChat>(persona, meeting); }

// Reads the start time at this moment; a later change of the meeting does not alter the request.
uint32_t sendSkip(BasePersona& persona, AMeeting& meeting) { return sendNew<MMSkipRequest>(persona, meeting); }

uint32_t sendCancel(BasePersona& persona, AMeeting& meeting) { return sendNew<MMCancelRequest>(persona, meeting); }

uint32_t sendSavePersonal(BasePersona& persona, uint32_t flags, const std::string& config)
{
    return sendNew<MMSavePersonal>(persona, flags, config);
}

// Goes past the request classes and hands the packet straight to the client core, so there is no
// request id, no result and no error call from here.
void sendAskPersonalFlags(BasePersona& persona)
{
    DVL::Client* core = persona.netClient().core();
    // Checked before the packet is built, so that nothing is left to free when there is no core.
    if (!core)
        return;
    auto* out = meetingPacket(AskPersonalFlags, 0);
    // Only a positive channel is set; a negative one would turn into a huge number in the cast.
    if (persona.channel() > 0)
        out->setChannel(static_cast<uint32_t>(persona.channel()));
    core->impl().sendPacket(out, 0);
}

} // namespace MeetingRequests

} // namespace DVL::UI
