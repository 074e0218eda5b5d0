// Meetings against the service stand-in: the persona's manager loads the
// list and each meeting's attendees once the account is in step, merges a
// reloaded list (updated, removed, a dynamic meeting kept), follows
// activations (dynamic meetings, notifications by status and owner, an
// activation that waits for its meeting to be listed), loads again after a
// failed list request, creates a meeting, invites to it and saves the
// personal settings; and an invitation is accepted and rejected end to end.

#include "UIHarness.h"

#include "DVL/UI/Client/APIRequest.h"
#include "DVL/UI/Meetings/AMeetingsManager.h"
#include "DVL/UI/Meetings/MeetingInviteTraits.h"
#include "JSON/Object.h"
#include "support/ServicePeer.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace DVL::UI;
using support::ServicePeer;
using uitest::Harness;
using uitest::TestClient;

// The same user id as the account registered in the fixture's constructor, and the owner of
// meetings that are entered without an owner.
constexpr uint64_t kAlice = 1001;

// Lower-case hex without a prefix, the form in which the notes and the expected lines name
// meetings: 161 becomes "a1".
std::string hex(uint64_t value)
{
    char text[20];
    std::snprintf(text, sizeof text, "%lx", value);
    return text;
}

// What the manager reported, in order (any thread).
struct Notes
{
    // Guards lines, since the manager and the delegate add notes on other threads while the test
    // thread reads them.
    std::mutex mutex;
    std::vector<std::string> lines;

    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    std::vector<std::string> now()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The copy is made while the lock is still held, so the caller can walk it while further
        // notes arrive.
        return lines;
    }
    // Counts whole lines that are equal, not parts of them, and only those added since the last
    // clear.
    size_t count(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.clear();
    }
};

// Turns each of the manager's callbacks into one line of text, so that a test can compare both
// what was reported and in which order.
class RecordingMeetings : public AMeetingsManager
{
public:
    RecordingMeetings(BasePersona* persona, Notes& notes) : AMeetingsManager(persona), m_notes(notes) {}

    void onMeetingAdded(AMeeting* m) override { m_notes.add("added " + hex(m->id)); }
    void onMeetingUpdated(AMeeting* m) override { m_notes.add("updated " + hex(m->id)); }
    void onMeetingRemoved(AMeeting* m) override { m_notes.add("removed " + hex(m->id)); }
    void onMeetingNotification(AMeeting* m, uint64_t id) override { m_notes.add("notify " + hex(m->id) + " " + hex(id)); }
    void onRequestResult(uint32_t, const MeetingRequestResult& r) override
    {
        // The request id is left out because it is not fixed in advance; a result without a
        // meeting is written as a dash.
        m_notes.add("result " + (r.meeting ? hex(r.meeting->id) : std::string("-")));
    }
    // The code is written in hex, so an error 500 would read "failed 1f4"; no error object gives
    // 0.
    void onRequestFailed(uint32_t, const DVL::Error2* e) override { m_notes.add("failed " + hex(e ? e->code : 0)); }
    void onPersonalChanged() override { m_notes.add("personal"); }

private:
    // Held by reference: the notes have to outlive the manager, which the order of the fixture's
    // members provides.
    Notes& m_notes;
};

class MeetingsPersona : public uitest::TestPersona
{
public:
    MeetingsPersona(NetClient& nc, uint64_t account, Notes& notes) : TestPersona(nc, account), m_notes(notes) {}

protected:
    // The hook through which the persona gets its manager. onManager relies on the type made here
    // when it casts.
    AMeetingsManager* createMeetingsManager() override { return new RecordingMeetings(this, m_notes); }

private:
    Notes& m_notes;
};

// Writes the outcome of an invitation request into the same notes as the manager's reports, so saw
// can wait for either.
class InviteDelegate : public APIRequest::UIDelegate
{
public:
    InviteDelegate(Notes& notes, support::LoopThread& ui) : m_notes(notes), m_ui(ui) {}
    void onCompleted(APIRequest* r) override { m_notes.add(std::string("completed ") + r->name()); }
    void onFailed(APIRequest* r, const DVL::ErrorInfo&) override { m_notes.add(std::string("refused ") + r->name()); }
    // Hands the function to the harness's UI loop instead of running it on the calling thread.
    void post(const std::function<void()>& fn) override { m_ui.post(fn); }

private:
    Notes& m_notes;
    support::LoopThread& m_ui;
};

// Picks a meeting request out of the peer's record by its command number, such as 3 for the list,
// 5 for an invite or 14 for the personal settings. A record without these fields falls back to ""
// and 0 and does not match.
ServicePeer::Match meetingRequest(uint32_t command)
{
    return [command](const JSON::Object& r) {
        return r.getString("ev", "") == "meeting" && r.getUInt64("command", 0) == command;
    };
}

class MeetingsLive : public ::testing::Test
{
protected:
    // h is the last member, so notes and peer already exist when it is built.
    MeetingsLive() : h(nullptr, models())
    {
        uitest::fillPacketTables();
        // The account must be known to the peer before connect logs in with it.
        peer.command(R"({"cmd":"account","name":"alice","uid":1001,"token":"t1"})");
    }
    // Closes the client while the notes and the peer are still alive, since closing can still
    // reach callbacks that use them.
    ~MeetingsLive() override { h.close(); }

    TestClient::ModelFactories models()
    {
        TestClient::ModelFactories out;
        // Captures the fixture, whose notes the persona then passes on to its manager.
        out.persona = [this](NetClient& nc, uint64_t account) { return new MeetingsPersona(nc, account, notes); };
        return out;
    }

    void connect()
    {
        h.onUI([&](TestClient& c) {
            ClientTimings timings;
            // Short retry delays, 20 ms growing to at most 40 ms, keep the failed list test quick.
            // They are set before connect because the list is loaded as part of coming up.
            timings.meetingsRetryFirstMs = 20;
            timings.meetingsRetryMaxMs = 40;
            c.setTimings(timings);
            c.connect(Harness::settings(peer.port()), true);
        });
        // Ready means that the client has come up, not that the meeting list has arrived; tests
        // wait for that separately.
        ASSERT_TRUE(support::waitUntil([&] { return h.client().readyCount.load() == 1; }));
    }

    // Waits for at least this many equal lines. A test that needs the exact number has to check
    // count or now afterwards.
    bool saw(const std::string& line, size_t times = 1)
    {
        return support::waitUntil([&] { return notes.count(line) >= times; });
    }

    // Runs fn with the main persona's manager on the UI thread.
    template <class Fn>
    auto onManager(Fn fn)
    {
        // The meeting records belong to the UI thread, so the test thread reads them only through
        // here and waits for the result. The cast holds because MeetingsPersona creates this type.
        return h.ui().run([&] { return fn(static_cast<RecordingMeetings&>(*h.client().mainPersona()->meetings())); });
    }

    // Ids in the manager's own order, taken in one go on the UI thread.
    std::vector<std::string> listedIds()
    {
        return onManager([](AMeetingsManager& m) {
            std::vector<std::string> out;
            for (const auto& meeting : m.meetings())
                out.push_back(hex(meeting->id));
            return out;
        });
    }

    void activate(uint64_t id, uint64_t bridge, uint64_t owner, uint32_t status, const char* kind = "activate")
    {
        // The second bridge is fixed at 229, which is the E5 at the end of the expected call
        // target. The JSON carries decimal numbers, while the tests write the ids in hex.
        peer.command(std::string(R"({"cmd":"meeting_event","kind":")") + kind + R"(","meeting":)" + std::to_string(id) +
                     R"(,"bridge":)" + std::to_string(bridge) + R"(,"bridge2":229,"owner":)" +
                     std::to_string(owner) + R"(,"status":)" + std::to_string(status) + "}");
    }

    void meetingChangedEvent(uint64_t id, uint64_t version)
    {
        // Key 145 names the meeting and key 13 its new version. The manager answers this event by
        // loading its list again, which is how the tests make it see changes entered at the peer.
        peer.command(R"({"cmd":"send","type":"EventPacket","fixed":{"event":100},"entries":[{"k":145,"t":"u64","v":)" +
                     std::to_string(id) + R"(},{"k":13,"t":"u64","v":)" + std::to_string(version) + "}]}");
    }

    Notes notes;
    ServicePeer peer;
    Harness h;
};

TEST_F(MeetingsLive, ListIsLoadedMergedAndDynamicMeetingsComeAndGo)
{
    // An attendee is given as user, state, kind: [1002,0,2] arrives as Attendee{1002, 2, 0}. 161
    // is 0xA1 and 178 below is 0xB2.
    peer.command(R"({"cmd":"meeting","uid":1001,"meeting":161,"title":"A","attendees_version":3,)"
                 R"("attendees":[[1001,1,0],[1002,0,2]]})");
    peer.command(R"({"cmd":"meeting","uid":1001,"meeting":178,"title":"B"})");
    connect();
    ASSERT_TRUE(saw("updated a1")) << "the attendees of a listed meeting are loaded";
    ASSERT_TRUE(saw("updated b2"));
    // Both meetings are added before the attendees of either are reported, so these two lines have
    // fixed places.
    EXPECT_EQ(notes.now()[0], "added a1");
    EXPECT_EQ(notes.now()[1], "added b2");
    onManager([](AMeetingsManager& m) {
        AMeeting* a = m.findMeeting(0xA1, false);
        EXPECT_EQ(a->title, "A");
        EXPECT_EQ(a->attendees.size(), 2u);
        // EXPECT_EQ does not stop the test, so the size is checked again before the second element
        // is used.
        if (a->attendees.size() == 2) {
            EXPECT_EQ(a->attendees[1], (AMeeting::Attendee{1002, 2, 0}));
        }
        EXPECT_EQ(a->loadedAttendeesVersion, 3u);
        // The peer was given no owner, which makes the account the owner. The state flag comes
        // from the 1 in its own attendee entry [1001,1,0].
        EXPECT_TRUE(a->isOwner());
        EXPECT_TRUE(a->selfStateFlag());
        return 0;
    });

    // Owned by the persona, the meeting id being its call bridge: dynamic.
    activate(0xD4, 0xD4, kAlice, 4);
    ASSERT_TRUE(saw("added d4"));
    // The notification id has the status in its upper 32 bits and the start time in the lower
    // ones: status 4 and start 0 give 400000000.
    ASSERT_TRUE(saw("notify d4 400000000")) << "status 4 of the owner's own meeting";
    EXPECT_EQ(onManager([](AMeetingsManager& m) {
                  std::string target;
                  m.findMeeting(0xD4, false)->getCallTarget(target);
                  return target;
              }),
              "meeting:00000000000000D4:00000000000000E5");

    // A changed, B gone: a reload updates A, removes B and keeps D4.
    peer.command(R"({"cmd":"meeting","uid":1001,"meeting":161,"title":"A2","version":2,"attendees_version":3,)"
                 R"("attendees":[[1001,1,0],[1002,0,2]]})");
    peer.command(R"({"cmd":"meeting","uid":1001,"meeting":178,"remove":true})");
    // Both changes are already at the peer when the event goes out, so a single reload sees them
    // together.
    meetingChangedEvent(0xA1, 2);
    ASSERT_TRUE(saw("removed b2"));
    // One report came from the first attendee load and one from the reload. The attendee version
    // is still 3, so the attendees are not fetched a second time.
    EXPECT_EQ(notes.count("updated a1"), 2u);
    EXPECT_EQ(listedIds(), (std::vector<std::string>{"a1", "d4"}));

    // A listed meeting would stay after a deactivation; a dynamic one exists only through its
    // activation and is removed with it.
    activate(0xD4, 0, kAlice, 0, "deactivate");
    ASSERT_TRUE(saw("removed d4"));
    EXPECT_EQ(listedIds(), (std::vector<std::string>{"a1"}));
}

TEST_F(MeetingsLive, ActivationsNotifyByStatusAndOwner)
{
    // The start times are distinct so that they can be recognised in the notification ids: 1000 is
    // 3e8 and 500 is 1f4.
    peer.command(R"({"cmd":"meeting","uid":1001,"meeting":193,"title":"own","start":1000})");
    peer.command(R"({"cmd":"meeting","uid":1001,"meeting":194,"owner":2002,"title":"invited","start":500})");
    connect();
    ASSERT_TRUE(saw("updated c1"));
    ASSERT_TRUE(saw("updated c2"));
    // Drops the reports from loading, so that the counts below begin with the activations.
    notes.clear();

    activate(0xC2, 0x72, 2002, 4); // status 4 of another owner's meeting: no notice
    activate(0xC2, 0x72, 2002, 2);
    activate(0xC2, 0x72, 2002, 2); // nothing changed
    activate(0xC1, 0x71, kAlice, 4);
    activate(0xC1, 0x71, kAlice, 0x13); // muted
    activate(0xC1, 0x71, kAlice, 0x13); // nothing changed
    activate(0xC3, 0x73, 2002, 3);      // not listed yet: kept for later
    ASSERT_TRUE(saw("updated c1", 2));
    // Lets the work already queued on the UI thread finish before the notes are compared.
    h.drainUI();
    // A meeting's attendees may be asked for twice while the first list
    // loads, so only the notices and the activations of c1 are counted.
    std::vector<std::string> seen;
    // Keeps lines that begin with "notify" and the updates of c1. For c2 that is one notice,
    // status 2 with start 500, or 2000001f4; the repeated activation adds nothing.
    for (const std::string& line : notes.now())
        if (line.rfind("notify", 0) == 0 || line == "updated c1")
            seen.push_back(line);
    EXPECT_EQ(seen, (std::vector<std::string>{"notify c2 2000001f4", "updated c1", "notify c1 4000003e8", "updated c1"}));

    notes.clear();
    // The start 7 appears in the late notice: status 3 from the activation that was kept and 7
    // from the list give 300000007.
    peer.command(R"({"cmd":"meeting","uid":1001,"meeting":195,"owner":2002,"start":7})");
    meetingChangedEvent(0xC3, 1);
    ASSERT_TRUE(saw("notify c3 300000007")) << "the kept activation once the meeting and its attendees are known";
    ASSERT_TRUE(saw("updated c3", 2));
    // The whole list is compared, so the activation is applied once and its notice comes only
    // after the update that follows the attendees.
    EXPECT_EQ(notes.now(), (std::vector<std::string>{"added c3", "updated c3", "notify c3 300000007", "updated c3"}));
}

TEST_F(MeetingsLive, FailedListLoadIsTriedAgain)
{
    // Subtype 3 is the list request. The rule is entered before connect because the first list
    // request goes out without further action by the test.
    peer.command(R"({"cmd":"rule","match":{"type":"MeetingPacket","subtype":3},"error":{"code":500,"text":"busy"}})");
    peer.command(R"({"cmd":"meeting","uid":1001,"meeting":161,"title":"A"})");
    connect();
    peer.waitFor(meetingRequest(3));
    ASSERT_TRUE(saw("added a1")) << "a second list request after the failed one";
    peer.waitFor(meetingRequest(3));
    // The flag has to be clear again after the retry succeeded; left set, it would make the list
    // look as if it were still loading.
    EXPECT_EQ(onManager([](AMeetingsManager& m) { return m.loadFlags() & AMeetingsManager::MeetingsLoading; }), 0u);
}

TEST_F(MeetingsLive, InvitationIsAcceptedAndRejected)
{
    connect();
    // Creates and starts the request on the UI thread, as the application would, and returns
    // without waiting for the reply.
    const auto answer = [&](bool accept, uint64_t meetingId) {
        h.ui().run([&] {
            NetClient& nc = *h.client().netClient();
            auto* delegate = new InviteDelegate(notes, h.ui());
            // The two branches have different pointer types, and the cast to the common base gives
            // the conditional expression one type.
            APIRequest* r = accept ? static_cast<APIRequest*>(
                                         new GenericAPIRequest<MMAcceptInvite>("MMAcceptInvite", nc, delegate))
                                   : new GenericAPIRequest<MMRejectInvite>("MMRejectInvite", nc, delegate);
            if (accept)
                MMAcceptInvite::setMeetingId(*r, meetingId);
            else
                MMRejectInvite::setMeetingId(*r, meetingId);
            // The id is set before start, which sends the request. The reference from new is given
            // up right afterwards, and the outcome arrives later through the delegate.
            r->start(kAlice);
            r->release();
        });
    };
    answer(true, 0x5151);
    const JSON::Object& accepted = peer.waitFor(meetingRequest(8));
    EXPECT_EQ(accepted.getUInt64("meeting_id", 0), 0x5151u);
    ASSERT_TRUE(saw("completed MMAcceptInvite"));

    // The refusal must be in place before the request is sent. Subtype 9 is the reject command, so
    // the accept command 8 is not affected.
    peer.command(R"({"cmd":"rule","match":{"type":"MeetingPacket","subtype":9},"error":{"code":404,"text":"gone"}})");
    answer(false, 0x5252);
    EXPECT_EQ(peer.waitFor(meetingRequest(9)).getUInt64("meeting_id", 0), 0x5252u);
    ASSERT_TRUE(saw("refused MMRejectInvite")) << "the service's refusal reaches the requester";
}

TEST_F(MeetingsLive, CreateInviteAndSavePersonalSettings)
{
    connect();
    peer.waitFor(meetingRequest(3));
    // Waits until the first list has been dealt with, so that the new meeting is not created in
    // the middle of that load.
    ASSERT_TRUE(support::waitUntil([&] {
        return onManager([](AMeetingsManager& m) { return m.loadFlags() & AMeetingsManager::MeetingsLoading; }) == 0;
    }));

    const uint64_t created = onManager([](AMeetingsManager& m) {
        MeetingInfoFull info;
        info.title = "New";
        info.startTime = 2000;
        // Contains a setting equal to its default and a key outside the greeting; neither should
        // reach the service.
        info.config = R"({"greeting":{"url":"g","useDefault":true},"x":1})";
        uint32_t requestId = 0;
        AMeeting* meeting = m.submitMeeting(info, &requestId);
        EXPECT_NE(requestId, 0u);
        EXPECT_EQ(meeting->stateFlags, AMeeting::Creating);
        // The pointer travels as a number because the meeting has no id yet by which it could be
        // found. It is turned back only on the UI thread.
        return reinterpret_cast<uintptr_t>(meeting);
    });
    const JSON::Object& create = peer.waitFor(meetingRequest(1));
    EXPECT_EQ(create.getString("k190", ""), R"({"greeting":{"url":"g"}})") << "only the greeting settings, normalised";
    EXPECT_EQ(create.getUInt64("k147", 0), 2000u);
    // The id stays 0 until the reply to the create request brings the real one.
    ASSERT_TRUE(support::waitUntil([&] {
        return onManager([&](AMeetingsManager&) { return reinterpret_cast<AMeeting*>(created)->id; }) != 0;
    }));
    const uint64_t id = onManager([&](AMeetingsManager&) { return reinterpret_cast<AMeeting*>(created)->id; });
    ASSERT_TRUE(saw("result " + hex(id)));

    onManager([&](AMeetingsManager& m) {
        m.inviteAttendee(m.findMeeting(id, false), 1002);
        return 0;
    });
    // A single invite sends the user under key 65 and not as a list.
    EXPECT_EQ(peer.waitFor(meetingRequest(5)).getUInt64("k65", 0), 1002u);
    // Waits until the invite has settled: the attendee is in the list, the list is current, and no
    // flag but ActivationChecked remains. findAttendee gives a negative number when the user is
    // not found.
    ASSERT_TRUE(support::waitUntil([&] {
        return onManager([&](AMeetingsManager& m) {
            AMeeting* meeting = m.findMeeting(id, false);
            return meeting->findAttendee(1002) >= 0 && !meeting->needsAttendees() &&
                   (meeting->stateFlags & ~AMeeting::ActivationChecked) == 0;
        });
    }));

    onManager([](AMeetingsManager& m) { return m.savePersonalSettings(0x81, R"({"greeting":{"ttsText":"hi"}})"); });
    const JSON::Object& save = peer.waitFor(meetingRequest(14));
    EXPECT_EQ(save.getUInt64("k111", 0), 0x81u);
    EXPECT_EQ(save.getString("k190", ""), R"({"greeting":{"ttsText":"hi"}})");
    // The report follows the service's reply, so the flags are read only after it: 0x81, or 129,
    // as sent under key 111.
    ASSERT_TRUE(saw("personal"));
    EXPECT_EQ(onManager([](AMeetingsManager& m) { return m.personalFlags(); }), 0x81u);
    // Each of the requests made here must have been taken off the list once it was answered.
    EXPECT_TRUE(onManager([](AMeetingsManager& m) { return m.pendingRequests().empty(); }));
}

} // namespace
