// The robot's calls through the built program against the service stand-in
// (the phone calls) and the media stand-in (the conference media): an
// incoming call is reported and answered, its VoIP leg greets the media
// server and negotiates, a file is played and the call recorded, and the
// server's stop, a target change, a moderator's drop, HANGUP and SHUTDOWN
// end or renew the leg, each step reported as an event; what runs on the
// call goes on across a restart; media commands before the leg's media is
// up (its offer answered) are answered with the error, but for
// LISTEN-DTMF, which starts with the media and outlives a restart; ANSWER
// of the robot's own call is refused; the media proxy's STOP ends only what
// is still the proxy's, and a command that takes its place is logged; a chat call
// that was hung up does not ring again while its conference lasts, across a
// reconnect too; HOST-MEETING and JOIN-MEETING place meeting calls, and CALL
// to a chat starts its conference or ends when the service refuses it.
#include "EventLine.h"
#include "EventStreamCheck.h"
#include "RobotProcess.h"
#include "WSProxyFixture.h"
#include "JSON/Object.h"
#include "support/ChildProcess.h"
#include "support/MediaPeer.h"
#include "support/ServicePeer.h"
#include "support/TestSupport.h"
#include "support/WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

using robottest::EventLine;
using robottest::kConnected;
using robottest::RobotProcess;
using support::MediaPeer;
using support::ServicePeer;
using testing::HasSubstr;

namespace {

constexpr uint64_t kServiceCall = 77;
constexpr uint32_t kAttendee = 4242;

// A G.722 file of the given seconds (a tone), made by ffmpeg.
std::string makeTone(const support::TempDir& dir, const std::string& name, double seconds)
{
    const std::string path = dir.path(name);
    std::string out;
    const int status = support::runShell("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=16000:duration=" +
                                             std::to_string(seconds) + " -ac 1 -c:a g722 -f g722 " + path,
                                         &out);
    if (status != 0)
        throw std::runtime_error("ffmpeg: " + out);
    return path;
}

// The duration ffprobe reads from an audio file, in seconds; -1 when none.
double probedSeconds(const std::string& path)
{
    std::string out;
    const bool raw = path.size() > 5 && path.compare(path.size() - 5, 5, ".g722") == 0;
    if (support::runShell("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 " +
                              std::string(raw ? "-f g722 " : "") + path,
                          &out) != 0)
        return -1;
    return std::atof(out.c_str());
}

// Reads the consumer's lines until an event of that name comes on the
// connection of that number: its line, "{}" when none comes in time.
std::string consumerEvent(support::ChildProcess& consumer, const std::string& connection, const std::string& name)
{
    const std::string prefix = connection + " J ";
    while (std::optional<std::string> line = consumer.nextLine(robottest::kWaitMs))
        if (line->rfind(prefix, 0) == 0 && EventLine(line->substr(prefix.size())).header("Event") == name)
            return line->substr(prefix.size());
    return "{}";
}

class RobotCalls : public ::testing::Test
{
protected:
    void SetUp() override
    {
        peer.command(R"({"cmd":"account","name":"alice","uid":1001,"token":"t"})");
        media.command(R"({"cmd":"set","echo":false,"connectionId":)" + std::to_string(kAttendee) + "}");
    }

    void TearDown() override
    {
        if (!robot)
            return;
        robot->write("quit\n");
        robot->closeInput();
        EXPECT_EQ(robot->wait(), 0) << robot->err();
        // However a call's leg ends, its control link is closed in order.
        EXPECT_THAT(robottest::linesWith(robot->err(), "destroy with active connection"), testing::IsEmpty());
    }

    // Starts the program and logs in; before: command lines first.
    void start(const std::string& personas = {}, bool debugLog = false, const std::string& before = {})
    {
        std::vector<std::string> args = programArgs;
        if (debugLog)
            args.insert(args.begin(), "--debug=1");
        robot = environment.empty() ? std::make_unique<RobotProcess>(args, std::string{}, output)
                                    : std::make_unique<RobotProcess>(
                                          robottest::Shell{}, environment + " exec \"$0\" \"$@\"", args, output);
        if (!before.empty())
            send(before);
        send("connect ws://127.0.0.1:" + std::to_string(peer.port()) + "/chat alice t" +
             (personas.empty() ? "" : " " + personas));
        // A held output shows nothing yet: the log shows every event.
        ASSERT_TRUE(output == robottest::Stdout::Held ? robot->waitForErr(kConnected) : robot->waitForOut(kConnected))
            << robot->err();
    }

    void send(const std::string& line) { robot->write(line + "\n"); }
    // Starts the event-channel consumer and has the program send to it.
    void startWithChannels(support::ChildProcess& consumer)
    {
        const std::string portLine = consumer.nextLine(robottest::kWaitMs).value_or("<none>");
        ASSERT_EQ(portLine.rfind("PORT ", 0), 0u) << portLine;
        start({}, true, "set-handler channel 127.0.0.1:" + portLine.substr(5));
    }

    // The whole output lines holding the text, once there are at least count.
    std::vector<std::string> waitLines(const std::string& text, size_t count = 1)
    {
        return robottest::waitLines(*robot, text, count);
    }
    EventLine waitEvent(const std::string& name, size_t count = 1)
    {
        const std::vector<std::string> lines = waitLines("\"Event\":\"" + name + "\"", count);
        return EventLine(lines.size() < count ? "{}" : lines[count - 1]);
    }
    std::vector<std::string> eventNames()
    {
        std::vector<std::string> names;
        for (const std::string& line : robottest::linesWith(robot->out(), "\"Event\":\"Call"))
            names.push_back(EventLine(line).header("Event"));
        return names;
    }

    // The service announces an incoming call from Alice (2002) to the
    // robot's number 100 with the media endpoint of the media stand-in.
    void phoneCall(const std::string& kind, const std::string& fields = {}, uint64_t serviceCall = kServiceCall)
    {
        peer.command(R"({"cmd":"phone_call","kind":")" + kind + R"(","call_id":)" + std::to_string(serviceCall) +
                     fields + "}");
    }
    void ring(const std::string& sbc, const std::string& did = "4455", const std::string& ac = "9911",
              uint64_t serviceCall = kServiceCall)
    {
        phoneCall("info",
                  R"(,"direction":1,"status":2,"local_number":"100","remote_uid":2002,)"
                  R"("remote_number":"200","remote_name":"Alice","sbc":")" +
                      sbc + R"(","did":")" + did + R"(","ac":")" + ac + R"(","key":"k3y")",
                  serviceCall);
    }
    // Rings, answers and lets the service establish the call: the leg starts.
    uint32_t answeredCall()
    {
        ring(media.url("/conf/"));
        const uint32_t id = static_cast<uint32_t>(waitEvent("CallIncoming").number("CallID"));
        send("answer " + std::to_string(id));
        peer.waitFor([](const JSON::Object& r) { return r.getString("what", "") == "accept"; });
        phoneCall("status", R"(,"status":3)");
        return id;
    }
    // answeredCall for a call whose events go to an event channel: they
    // are waited for in the log. call: its id.
    void answerCallSeenInTheLog(std::string& call)
    {
        ring(media.url("/conf/"));
        ASSERT_TRUE(support::waitUntil([&] { return !posted("CallIncoming").empty(); })) << robot->err();
        call = std::to_string(EventLine(posted("CallIncoming").front()).number("CallID"));
        send("answer " + call);
        peer.waitFor([](const JSON::Object& r) { return r.getString("what", "") == "accept"; });
        phoneCall("status", R"(,"status":3)");
        ASSERT_TRUE(support::waitUntil([&] { return !posted("CallAnswer").empty(); })) << robot->err();
    }
    // HANGUP, and the service's close of the call that follows: the leg stops.
    // hangups: the CallHangup events there are then. (Its line is not read:
    // behind a LISTEN's last block it does not begin the line.)
    void hangUp(const std::string& call, uint64_t serviceCall = kServiceCall, size_t hangups = 1)
    {
        send("hangup " + call);
        peer.waitFor([](const JSON::Object& r) { return r.getString("what", "") == "hangup"; });
        phoneCall("closed", {}, serviceCall);
        waitLines(R"("Event":"CallHangup")", hangups);
    }
    // Rings the service's call, answers it and waits for its media: its id.
    // calls: the calls rung before in the test; answers: the CallAnswer
    // events before (a restart adds one), by default one a call.
    std::string answeredAndUp(uint64_t serviceCall, size_t calls, std::optional<size_t> answers = {})
    {
        ring(media.url("/conf/"), "4455", "9911", serviceCall);
        const std::string call = std::to_string(waitEvent("CallIncoming", calls + 1).number("CallID"));
        send("answer " + call);
        peer.waitFor([](const JSON::Object& r) { return r.getString("what", "") == "accept"; });
        phoneCall("status", R"(,"status":3)", serviceCall);
        waitEvent("CallAnswer", answers.value_or(calls) + 1);
        return call;
    }
    // Every command sent before has run: an RT line sent after them reaches
    // the media server.
    void settle(const std::string& call)
    {
        const std::string text = "SETTLED-" + std::to_string(++settled);
        send("rt " + call + " " + text);
        ASSERT_NE(media.waitFor([&](const JSON::Object& r) {
            return r.getString("ev", "") == "message" && r.getString("text", "") == text;
        }),
                  nullptr)
            << robot->err();
    }
    const JSON::Object* waitMedia(const std::string& ev, size_t from = 0) { return media.waitForEvent(ev, from); }
    // The media server answers the leg's next offer only at releaseAnswer:
    // until then the leg's media is not up.
    void holdAnswer() { media.command(R"({"cmd":"answer","hold":true})"); }
    void releaseAnswer(size_t answers)
    {
        media.command(R"({"cmd":"release"})");
        waitLines(R"("Event":"CallAnswer")", answers);
    }
    // The service moves the call to another conference target; the new
    // leg's offer reaches the media server, whose answer is held.
    // restarts: the ConferenceRestart events there are then.
    void restartWithAnswerHeld(uint64_t serviceCall, size_t restarts)
    {
        holdAnswer();
        const size_t from = media.mark();
        ring(media.url("/conf/"), "5566", "1234", serviceCall);
        waitLines(R"("Event":"ConferenceRestart")", restarts);
        ASSERT_NE(waitMedia("invite", from), nullptr) << robot->err();
    }

    // The lines of the events of that name posted so far, as the log shows
    // them: those of a call may wait on a channel.
    std::vector<std::string> posted(const std::string& name)
    {
        std::vector<std::string> lines;
        for (const std::string& line : robottest::linesWith(robot->err(), "{\"headers\":{\"Event\":\"" + name + "\""))
            if (line.rfind('{', 0) == 0)
                lines.push_back(line);
        return lines;
    }

    ServicePeer peer;
    MediaPeer media;
    support::TempDir dir;
    std::vector<std::string> programArgs{"-"};
    std::string environment; // NAME=value words the program runs with
    robottest::Stdout output = robottest::Stdout::Collected;
    std::unique_ptr<RobotProcess> robot;
    size_t settled = 0;
};

TEST_F(RobotCalls, AnsweredCallPlaysRecordsAndEndsWithTheMediaServersStop)
{
    start();
    const uint32_t id = answeredCall();
    const std::string call = std::to_string(id);
    EXPECT_EQ(robottest::linesWith(robot->out(), "CallIncoming").front(),
              R"({"headers":{"Event":"CallIncoming","CallID":)" + call +
                  R"(,"LocalUID":1001,"LocalNumber":"100","LocalName":"alice","RemoteUID":2002,"RemoteNumber":"200",)"
                  R"("RemoteName":"Alice","PrivateChatID":"E903000000000000D207000000000000"}})");

    // The leg greets the media server with the target and the call's key,
    // offers G.722 and takes the answer's connection id.
    const JSON::Object* hello = waitMedia("hello");
    ASSERT_NE(hello, nullptr) << robot->err();
    EXPECT_EQ(hello->getString("to", ""), "4455_***");
    EXPECT_TRUE(hello->getBool("hasToken", false));
    const JSON::Object* invite = waitMedia("invite");
    ASSERT_NE(invite, nullptr);
    EXPECT_THAT(invite->getString("sdp", ""), HasSubstr("a=rtpmap:9 G722/8000"));
    EXPECT_THAT(invite->getString("sdp", ""), HasSubstr("i=userAgentCapabilities: 1,Private,RT,AS"));
    const EventLine answer = waitEvent("CallAnswer");
    EXPECT_EQ(answer.number("AttendieID"), kAttendee);
    EXPECT_EQ(answer.number("PersonaUID"), 1001u);
    media.command(R"({"cmd":"message","text":"NOTIFY-ENDOFJOINING"})");
    EXPECT_EQ(waitEvent("ConferenceReady").number("AttendieID"), kAttendee);
    EXPECT_EQ(waitEvent("CallRT").body(), "NOTIFY-ENDOFJOINING");
    // The robot's text message reaches the media server.
    send("rt " + call + " PING-1");
    const JSON::Object* rt = media.waitFor([](const JSON::Object& r) {
        return r.getString("ev", "") == "message" && r.getString("text", "") == "PING-1";
    });
    EXPECT_NE(rt, nullptr);

    // What the robot plays reaches the media server byte for byte.
    const std::string tone = makeTone(dir, "tone.g722", 1.0);
    media.command(R"({"cmd":"record","file":")" + dir.path("heard.g722") + "\"}");
    send("play " + call + " " + tone);
    waitLines(R"("Event":"PlaybackStatus")", 2);
    EXPECT_THAT(robottest::linesWith(robot->out(), "PlaybackStatus").back(), HasSubstr("complete"));
    support::waitUntil([&] { return mediatest::readFile(dir.path("heard.g722")).size() >= 8000; });
    media.command(R"({"cmd":"record","file":null})");
    EXPECT_EQ(mediatest::readFile(dir.path("heard.g722")), mediatest::readFile(tone));

    // One second of the server's audio into each format in turn; a new
    // recording finishes the one before, the call's end the last.
    const std::vector<std::string> files = {dir.path("call.g722"), dir.path("call.wav"), dir.path("call.mp3")};
    for (size_t i = 0; i < files.size(); ++i) {
        send("record " + call + " " + files[i]);
        waitLines(R"("Event":"RecordingStatus")", 2 * i + 1 + (i > 0 ? 1 : 0));
        if (i == 0) {
            // A LISTEN of no samples is refused and leaves the recording be.
            send("listen " + call + " 0 pcm");
            EXPECT_THAT(waitLines(R"("Event":"RecordingStatus")", 2).back(),
                        HasSubstr(R"("Status":"error","ErrMessage":"bad listen chunk of 0 samples)"));
        }
        const size_t from = media.mark();
        media.command(R"({"cmd":"stream","file":")" + tone + "\"}");
        ASSERT_NE(media.waitForEvent("stream-end", from), nullptr);
    }

    // The server stops the call: the robot hangs up, the service closes it.
    media.command(R"({"cmd":"stoped","reason":"bye"})");
    peer.waitFor([](const JSON::Object& r) { return r.getString("what", "") == "hangup"; });
    phoneCall("closed");
    waitEvent("CallHangup");
    waitLines(R"("Event":"RecordingChunk")", 3);
    // MP3 adds the encoder's delay and fills its last frame (72 ms each).
    EXPECT_NEAR(probedSeconds(files[0]), 1.0, 0.1);
    EXPECT_NEAR(probedSeconds(files[1]), 1.0, 0.1);
    EXPECT_NEAR(probedSeconds(files[2]), 1.0, 0.2);
    EXPECT_THAT(eventNames(), testing::ElementsAre("CallIncoming", "CallAnswer", "CallRT", "CallHangup"));
}

// The call commands reach the call's leg; its objects go with the call.
TEST_F(RobotCalls, MediaCommandsActOnTheCallsLegAndItsObjectsGoWithTheCall)
{
    programArgs = {"-s", "0", "-"};
    start();
    const std::string call = std::to_string(answeredCall());
    waitEvent("CallAnswer");
    const auto count = [&](const std::string& text) { return robottest::linesWith(robot->out(), text).size(); };

    // A delay of 0 ends at once; a playback whose file is missing reports
    // the error and leaves no sender for play-ctl.
    send("delay " + call + " 0");
    waitEvent("DelayComplete");
    send("play " + call + " " + dir.path("missing.g722"));
    send("play-ctl " + call + " pause");
    EXPECT_THAT(waitLines(R"("PlaybackStatus")").front(), HasSubstr("error"));

    // Only the whole word starts the media proxy, in any case; another word
    // is answered with the error and changes nothing.
    const std::vector<std::string> words = {"started", "st", "bogus"};
    for (const std::string& word : words)
        send("media-proxy " + call + " " + word);
    const std::vector<std::string> refused = waitLines(R"("MediaProxyStatus")", words.size());
    ASSERT_EQ(refused.size(), words.size()) << robot->out();
    for (size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(refused[i], R"({"headers":{"Event":"MediaProxyStatus","CallID":)" + call +
                                  R"(,"Status":"error","ErrMessage":")" + words[i] + " is neither start nor stop\"}}");
        EXPECT_THAT(robottest::waitLogLines(*robot, "Media proxy of call " + call + ": " + words[i] + " is neither"),
                    testing::SizeIs(1));
    }
    send("media-proxy " + call + " Start");
    EXPECT_EQ(waitEvent("MediaProxyStatus", words.size() + 1).header("Status"), "started");

    // One DTMF listener however often asked: each digit once.
    send("listen-dtmf " + call);
    send("listen-dtmf " + call);
    send("delay " + call + " 0");
    waitEvent("DelayComplete", 2);
    media.command(R"({"cmd":"dtmf","digits":"5#"})");
    EXPECT_EQ(waitEvent("DTMFChar", 2).header("Char"), "#");
    EXPECT_EQ(EventLine(robottest::linesWith(robot->out(), "DTMFChar").front()).header("Char"), "5");
    // The robot's digits reach the media server as telephone events.
    send("dtmf " + call + " 7");
    EXPECT_NE(media.waitFor([](const JSON::Object& r) {
        return r.getString("ev", "") == "rtp-event" && r.getUInt64("event", 0) == 7 && r.getBool("end", false);
    }),
              nullptr);
    EXPECT_EQ(count(R"("DTMFChar")"), 2u);
    // On a command line "#" starts a comment: it goes as a here-document.
    send("dtmf " + call + " <<json\n#");
    EXPECT_NE(media.waitFor([](const JSON::Object& r) {
        return r.getString("ev", "") == "rtp-event" && r.getUInt64("event", 0) == 11 && r.getBool("end", false);
    }),
              nullptr);

    send("hangup " + call);
    peer.waitFor([](const JSON::Object& r) { return r.getString("what", "") == "hangup"; });
    phoneCall("closed");
    waitEvent("CallHangup");
    const uint16_t http = robottest::boundHttpPort(*robot);
    std::string memory;
    EXPECT_TRUE(support::waitUntil([&] {
        memory = robottest::httpGet(http, "/meminfo").body;
        return memory.find("robo_calls      0\n") != std::string::npos &&
               memory.find("robo_voip_chans 0\n") != std::string::npos;
    })) << memory;
}

// Only regular files are played, and recorded into (also the files RECORD's
// options name): a FIFO, whose open would hold the call's loop until its
// other end comes, a directory or a device is refused at once with the
// command's failure event saying why, and the robot goes on answering. The
// recording under way that the first refused RECORD replaces ends whole.
TEST_F(RobotCalls, PlayAndRecordTakeOnlyRegularFilesAndNeverWait)
{
    const auto fifo = [this](const std::string& name) {
        const std::string path = dir.path(name);
        if (::mkfifo(path.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo " + path);
        return path;
    };
    const std::string folder = dir.path("folder.wav");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string played = fifo("played.g722");
    const std::string recorded = fifo("recorded.wav");
    const std::string speakers = fifo("speakers.asn");
    const std::string chunk = fifo("chunks-0.wav");
    const std::string whole = fifo("whole.mp3");
    struct Case
    {
        const char* name;
        const char* command;
        std::string args; // after the call id
        std::string path; // what the reason names
        const char* kind;
    };
    const Case cases[] = {
        {"PLAY of a FIFO", "play", played, played, "a FIFO"},
        {"PLAY of a directory", "play", dir.path(), dir.path(), "a directory"},
        {"PLAY of a device", "play", "/dev/zero", "/dev/zero", "a character device"},
        {"RECORD into a FIFO", "record", recorded, recorded, "a FIFO"},
        {"RECORD into a directory", "record", folder, folder, "a directory"},
        {"RECORD with its asn file a FIFO", "record", dir.path("speakers.wav") + " asn", speakers, "a FIFO"},
        {"RECORD split, its first chunk a FIFO", "record", dir.path("chunks.wav") + " split", chunk, "a FIFO"},
        {"RECORD sgm, its full file a FIFO", "record", whole + " sgm:300:330:30:1", whole, "a FIFO"},
    };
    start();
    const std::string call = std::to_string(answeredCall());
    waitEvent("CallAnswer");
    const std::string kept = dir.path("kept.g722");
    send("record " + call + " " + kept);
    waitEvent("RecordingStatus");
    const std::string tone = makeTone(dir, "tone.g722", 0.5);
    media.command(R"({"cmd":"stream","file":")" + tone + "\"}");
    ASSERT_NE(media.waitForEvent("stream-end"), nullptr);
    for (const Case& c : cases)
        send(std::string(c.command) + " " + call + " " + c.args);
    // The robot still answers.
    send("delay " + call + " 0");
    waitEvent("DelayComplete");
    EXPECT_EQ(waitEvent("RecordingChunk").header("AudioFile"), kept);
    EXPECT_EQ(waitEvent("RecordingStatus", 2).header("Status"), "complete");
    EXPECT_NEAR(probedSeconds(kept), 0.5, 0.1);
    size_t plays = 0;
    size_t records = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool play = std::string(c.command) == "play";
        const EventLine e = waitEvent(play ? "PlaybackStatus" : "RecordingStatus", play ? ++plays : ++records);
        EXPECT_EQ(e.header("Status"), "error") << robot->out();
        EXPECT_THAT(e.header("ErrMessage"), HasSubstr(c.path + " : not a regular file (" + c.kind + ")"));
    }
    EXPECT_EQ(robottest::linesWith(robot->out(), "PlaybackStatus").size(), plays) << robot->out();
    EXPECT_EQ(robottest::linesWith(robot->out(), "RecordingStatus").size(), records) << robot->out();
    EXPECT_EQ(robottest::linesWith(robot->out(), "RecordingChunk").size(), 1u) << robot->out();
    // Nothing was made or written in their place.
    for (const std::string& path : {played, recorded, speakers, chunk, whole}) {
        struct stat st = {};
        EXPECT_TRUE(::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << path;
    }
}

// A DTMF replaced by another sender, or whose call ends, before its last
// digit went out says "cancel"; digits that never went out never reach the
// far end, and one that sends them all says "complete".
TEST_F(RobotCalls, DtmfCutBeforeItsLastDigitIsCancelled)
{
    start();
    const std::string call = std::to_string(answeredCall());
    waitEvent("CallAnswer");
    const auto statuses = [&](size_t count) {
        waitLines(R"("Event":"DTMFStatus")", count);
        std::vector<std::string> out;
        for (const std::string& line : robottest::linesWith(robot->out(), R"("Event":"DTMFStatus")"))
            out.push_back(EventLine(line).header("Status"));
        return out;
    };

    send("dtmf " + call + " 1212\ndtmf " + call + " 34");
    EXPECT_THAT(statuses(4), testing::ElementsAre("inprogress", "cancel", "inprogress", "complete"));
    // The last end packet of 4 is there: so is every end packet before it.
    const auto ends = [&](uint64_t event) {
        return media.waitFor([&](const JSON::Object& r) {
            return r.getString("ev", "") == "rtp-event" && r.getUInt64("event", 99) == event &&
                   r.getBool("end", false) && r.getUInt64("duration", 0) == 1600;
        });
    };
    ASSERT_NE(ends(4), nullptr);
    std::vector<uint64_t> ended;
    for (const JSON::Object* r : media.records("rtp-event"))
        if (r->getBool("end", false) && (ended.empty() || ended.back() != r->getUInt64("event", 99)))
            ended.push_back(r->getUInt64("event", 99));
    EXPECT_THAT(ended, testing::ElementsAre(3u, 4u));

    send("dtmf " + call + " 5656\ndelay " + call + " 0");
    waitEvent("DelayComplete");
    // Ten digits take 6 s: the call ends long before.
    send("dtmf " + call + " 7878787878");
    hangUp(call);
    EXPECT_THAT(statuses(8), testing::ElementsAre("inprogress", "cancel", "inprogress", "complete", "inprogress",
                                                  "cancel", "inprogress", "cancel"));
}

// A split recording's RecordingChunk says how long the audio in its file
// is: a chunk holds its pre-roll and speech, and the chunk after the end of
// speech, in which nobody spoke, holds nothing.
TEST_F(RobotCalls, SplitChunksGiveTheDurationsTheirFilesHold)
{
    start();
    const std::string call = std::to_string(answeredCall());
    waitEvent("CallAnswer");
    const auto seconds = [](const EventLine& chunk) { return std::atof(chunk.header("Duration").c_str()); };

    send("record " + call + " " + dir.path("sp.wav") + " split");
    waitEvent("RecordingStatus");
    // 2 s without speaker lists, 1 s of speech, then nobody speaking.
    const size_t from = media.mark();
    media.command(R"({"cmd":"speakers","pattern":[{"csrc":[],"packets":100},{"csrc":[121],"packets":50},)"
                  R"({"csrc":[4294967280],"packets":50}]})");
    ASSERT_NE(media.waitForEvent("speakers-end", from), nullptr);
    send("record " + call + " " + dir.path("m.mp3"));
    waitEvent("RecordingStatus", 3);
    const EventLine speech = waitEvent("RecordingChunk");
    const EventLine after = waitEvent("RecordingChunk", 2);
    ASSERT_EQ(speech.header("AudioFile"), dir.path("sp-0.wav"));
    ASSERT_EQ(after.header("AudioFile"), dir.path("sp-1.wav"));
    for (const EventLine* chunk : {&speech, &after}) {
        const size_t bytes = mediatest::readFile(chunk->header("AudioFile")).size();
        ASSERT_GE(bytes, 44u);
        EXPECT_EQ(seconds(*chunk), double(bytes - 44) / 32000) << chunk->header("AudioFile");
    }
    EXPECT_GE(seconds(speech), 1.0);
    EXPECT_EQ(after.header("Duration"), "0.000");
}

// Words that PLAY-CTL and RECORD do not know are refused with the command's
// status event saying why; the playback under way plays on.
TEST_F(RobotCalls, PlayCtlAndRecordRefuseWordsTheyDoNotKnow)
{
    struct Case
    {
        std::string args; // after the command and the call id
        const char* event;
        const char* why;
    };
    const std::vector<std::pair<std::string, Case>> cases = {
        {"play-ctl", {"skip", "PlaybackStatus", "unknown command [skip]"}},
        {"play-ctl", {"forward", "PlaybackStatus", "forward needs whole seconds, not []"}},
        {"play-ctl", {"rewind 1s", "PlaybackStatus", "rewind needs whole seconds, not [1s]"}},
        {"record", {dir.path("a.wav") + " bogus", "RecordingStatus", "Unknown option bogus"}},
        {"record", {dir.path("b.wav") + " asn,fmt:ogg", "RecordingStatus", "Bad format option fmt:ogg"}},
    };
    start();
    const std::string call = std::to_string(answeredCall());
    waitEvent("CallAnswer");
    send("play " + call + " " + makeTone(dir, "tone.g722", 1.0));
    waitEvent("PlaybackStatus");
    size_t plays = 1, records = 0;
    for (const auto& [command, c] : cases) {
        SCOPED_TRACE(command + " " + c.args);
        send(command + " " + call + " " + c.args);
        const bool play = command == "play-ctl";
        const EventLine e = waitEvent(c.event, play ? ++plays : ++records);
        EXPECT_EQ(e.header("Status"), "error");
        EXPECT_THAT(e.header("ErrMessage"), HasSubstr(c.why));
    }
    EXPECT_EQ(waitEvent("PlaybackStatus", plays + 1).header("Status"), "complete");
    for (const char* name : {"a.wav", "b.wav", "b.asn"})
        EXPECT_FALSE(std::filesystem::exists(dir.path(name))) << name;
}

// A placed call: CallOutgoing, and once its leg has joined, the first
// NOTIFY-JOIN is the far end answering.
TEST_F(RobotCalls, PlacedCallReportsThePeersAnswerOnce)
{
    start();
    send("call 0 200");
    const EventLine outgoing = waitEvent("CallOutgoing");
    EXPECT_EQ(outgoing.number("LocalUID"), 1001u);
    EXPECT_EQ(outgoing.header("RemoteNumber"), "200");
    EXPECT_FALSE(outgoing.has("LocalName"));
    // A number is no user: the header names the persona after sixteen zeros.
    EXPECT_EQ(outgoing.header("PrivateChatID"), "0000000000000000E903000000000000");
    const uint64_t id = outgoing.number("CallID");
    const JSON::Object& placed = peer.waitFor([](const JSON::Object& r) { return r.getString("what", "") == "start"; });
    EXPECT_EQ(placed.getString("k134", ""), "200");
    // The service confirms the call under its own id and puts it through.
    phoneCall("start", R"(,"local_number":)" + std::to_string(id));
    phoneCall("info", R"(,"direction":2,"status":2,"remote_number":"200","sbc":")" + media.url("/conf/") +
                          R"(","did":"4455","ac":"9911","key":"k3y")");
    phoneCall("connected");
    phoneCall("status", R"(,"status":3)");
    waitEvent("CallAnswer");
    for (const char* line : {"NOTIFY-JOIN 5", "NOTIFY-ENDOFJOINING", "NOTIFY-JOIN 6", "NOTIFY-JOIN 7"})
        media.command(std::string(R"({"cmd":"message","text":")") + line + "\"}");
    waitEvent("CallRT", 4);
    const std::vector<std::string> after = robottest::linesWith(robot->out(), R"("Event":"C)");
    std::vector<std::string> names;
    for (const std::string& line : after) {
        const EventLine event(line);
        names.push_back(event.header("Event") + (event.body() == "<none>" ? "" : " " + event.body()));
    }
    EXPECT_THAT(names, testing::ElementsAre("Connected", "CallOutgoing", "CallAnswer", "CallRT NOTIFY-JOIN 5",
                                            "CallRT NOTIFY-ENDOFJOINING", "ConferenceReady", "CallRT NOTIFY-JOIN 6",
                                            "CallPeerAnswer", "CallRT NOTIFY-JOIN 7"));
}

// HOST-MEETING calls the persona's own number, JOIN-MEETING the meeting's
// number on behalf of its owner, both with the meeting intent (2).
TEST_F(RobotCalls, MeetingCommandsPlaceMeetingCalls)
{
    peer.command(R"({"cmd":"profile","uid":1001,"name":"Alice","numbers":[{"number":"15550100"}]})");
    start();
    struct Case
    {
        const char* command;
        uint64_t owner;
        const char* target;
        const char* privateChat;
    };
    const Case cases[] = {{"host-meeting 0", 0, "15550100", "0000000000000000E903000000000000"},
                          {"join-meeting 0 2002 did-77", 2002, "did-77", "E903000000000000D207000000000000"}};
    size_t count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        send(c.command);
        const JSON::Object& placed =
            peer.waitFor([](const JSON::Object& r) { return r.getString("what", "") == "start"; });
        EXPECT_EQ(placed.getUInt("k121", 0), 2u);
        EXPECT_EQ(placed.getString("k120", ""), "15550100");
        EXPECT_EQ(placed.getString("k134", ""), c.target);
        const EventLine outgoing = waitEvent("CallOutgoing", ++count);
        EXPECT_EQ(outgoing.number("LocalUID"), 1001u);
        EXPECT_EQ(outgoing.header("LocalNumber"), "15550100");
        EXPECT_EQ(outgoing.number("RemoteUID"), c.owner);
        EXPECT_EQ(outgoing.header("RemoteNumber"), c.target);
        EXPECT_EQ(outgoing.header("PrivateChatID"), c.privateChat);
    }
}

// CALL without a target, or with one that holds no digit, is refused on
// standard output (the command names no channel), and the service is asked
// for nothing.
TEST_F(RobotCalls, CallWithoutATargetIsRefused)
{
    const std::pair<const char*, const char*> cases[] = {
        {R"("")", "the call has no target"},
        {R"("   ")", "the call target has no digit"},
        {"abc", "the call target has no digit"},
        {"+", "the call target has no digit"},
        {R"("+( )-")", "the call target has no digit"},
    };
    start();
    std::vector<testing::Matcher<std::string>> expected;
    for (const auto& [target, why] : cases) {
        send(std::string("call 0 ") + target);
        expected.push_back(std::string(R"({"headers":{"Event":"CallFailed","Error":")") + why + "\"}}");
    }
    send("call 0 200");
    expected.push_back(testing::HasSubstr(R"("Event":"CallOutgoing")"));
    waitEvent("CallOutgoing");
    const auto start = [](const JSON::Object& r) { return r.getString("what", "") == "start"; };
    EXPECT_EQ(peer.waitFor(start).getString("k134", ""), "200");
    EXPECT_EQ(peer.tryWaitFor(start, 300), nullptr);
    EXPECT_THAT(robottest::linesWith(robot->out(), R"("Event":"Call)"), testing::ElementsAreArray(expected));
}

// The number is one word: the words after it are not dialled, and the log
// names them; a number written with blanks is quoted.
TEST_F(RobotCalls, CallNumberIsOneWord)
{
    start();
    const std::pair<const char*, const char*> cases[] = {
        {"call 0 +1 555-0200 x", "+1"},
        {R"(call 0 "+1 555-0200")", "+1 555-0200"},
    };
    const auto placed = [](const JSON::Object& r) { return r.getString("what", "") == "start"; };
    for (const auto& [line, dialled] : cases) {
        send(line);
        EXPECT_EQ(peer.waitFor(placed).getString("k134", ""), dialled) << line;
    }
    EXPECT_TRUE(robot->waitForErr("CALL calls '+1': the words after the number are ignored: 555-0200 x"))
        << robot->err();
    EXPECT_EQ(robottest::linesWith(robot->err(), "the words after the number are ignored").size(), 1u);
}

// ANSWER of a call answered already says so, and the service gets a single
// accept.
TEST_F(RobotCalls, SecondAnswerIsRefusedAndSendsNothing)
{
    start();
    const std::string call = std::to_string(answeredCall());
    waitEvent("CallAnswer");
    send("answer " + call);
    EXPECT_THAT(waitLines(R"("Event":"Error")"),
                testing::ElementsAre(R"({"headers":{"Event":"Error","ServerSide":false,"OpCode":0,"OpInfo":"ANSWER",)"
                                     R"("ErrCode":0,"ErrInfo":"the call is answered already"}})"));
    send("hangup " + call);
    peer.waitFor([](const JSON::Object& r) { return r.getString("what", "") == "hangup"; });
    size_t accepts = 0;
    for (const auto& record : peer.records())
        accepts += record->getString("what", "") == "accept" ? 1 : 0;
    EXPECT_EQ(accepts, 1u);
}

// ANSWER of the robot's own outgoing call is refused and says why: the
// service gets no accept for it.
TEST_F(RobotCalls, AnswerOfTheRobotsOwnCallIsRefusedAndSendsNothing)
{
    start();
    send("call 0 15550200");
    const std::string call = std::to_string(waitEvent("CallOutgoing").number("CallID"));
    peer.waitFor([](const JSON::Object& r) { return r.getString("what", "") == "start"; });
    phoneCall("start", ",\"local_number\":" + call);
    // The robot has the service's start: its HANGUP then goes to the
    // service. (Its ANSWER is refused either way, so its Error tells
    // nothing of the start.)
    robottest::waitLogLines(*robot, robottest::callStarted(static_cast<uint32_t>(std::stoul(call)), kServiceCall));
    send("answer " + call);
    EXPECT_THAT(waitLines(R"("Event":"Error")"),
                testing::ElementsAre(R"({"headers":{"Event":"Error","ServerSide":false,"OpCode":0,"OpInfo":"ANSWER",)"
                                     R"("ErrCode":0,"ErrInfo":"the call is the robot's own outgoing call"}})"));
    // What the robot sends goes in order: nothing came before the hang-up.
    send("hangup " + call);
    peer.waitFor([](const JSON::Object& r) { return r.getString("what", "") == "hangup"; });
    for (const auto& record : peer.records())
        EXPECT_NE(record->getString("what", ""), "accept");
}

// LISTEN-DTMF is the call's: given before its media is up it starts with
// the media, and it goes on across a restart of the call's leg.
TEST_F(RobotCalls, DtmfListenerStartsWithTheMediaAndOutlivesARestart)
{
    enum class When { BeforeAnswer, RightAfterAnswer, MediaUp };
    const std::pair<const char*, When> cases[] = {
        {"before ANSWER", When::BeforeAnswer},
        {"right after ANSWER", When::RightAfterAnswer},
        {"once the media is up", When::MediaUp},
    };
    start();
    size_t answers = 0;
    size_t digits = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& [name, when] = cases[i];
        SCOPED_TRACE(name);
        const uint64_t serviceCall = kServiceCall + 1 + i;
        ring(media.url("/conf/"), "4455", "9911", serviceCall);
        const std::string call = std::to_string(waitEvent("CallIncoming", i + 1).number("CallID"));
        if (when == When::BeforeAnswer)
            send("listen-dtmf " + call);
        send("answer " + call);
        if (when == When::RightAfterAnswer)
            send("listen-dtmf " + call);
        peer.waitFor([](const JSON::Object& r) { return r.getString("what", "") == "accept"; });
        phoneCall("status", R"(,"status":3)", serviceCall);
        waitEvent("CallAnswer", ++answers);
        if (when == When::MediaUp)
            send("listen-dtmf " + call);
        settle(call);
        media.command(R"({"cmd":"dtmf","digits":"4"})");
        const EventLine first = waitEvent("DTMFChar", ++digits);
        EXPECT_EQ(first.header("Char"), "4");
        EXPECT_EQ(std::to_string(first.number("CallID")), call);

        // Another conference target: a new leg, the same listening.
        ring(media.url("/conf/"), "5566", "1234", serviceCall);
        waitEvent("ConferenceRestart", i + 1);
        waitEvent("CallAnswer", ++answers);
        settle(call);
        media.command(R"({"cmd":"dtmf","digits":"9"})");
        const EventLine second = waitEvent("DTMFChar", ++digits);
        EXPECT_EQ(second.header("Char"), "9");
        EXPECT_EQ(std::to_string(second.number("CallID")), call);
        hangUp(call, serviceCall, i + 1);
    }
    EXPECT_EQ(robottest::linesWith(robot->out(), "DTMFChar").size(), 2 * std::size(cases)) << robot->out();
}

// A restart moves the call to another media target and what runs on the
// call goes on on the new leg: the far end gets the whole prompt and every
// digit over the two legs, a delay ends at its time, the recording goes on
// in the same file, LISTEN's chunks go on, and the media proxy keeps its
// client and carries audio both ways on the new leg. The new leg's answer
// is held back, so that the gap between the legs is a real one.
TEST_F(RobotCalls, WhatRunsOnTheCallGoesOnAcrossARestart)
{
    enum class Work { Play, Dtmf, Delay, Record, Listen, Proxy };
    const std::pair<const char*, Work> cases[] = {
        {"PLAY", Work::Play},     {"DTMF", Work::Dtmf},     {"DELAY", Work::Delay},
        {"RECORD", Work::Record}, {"MEDIA-PROXY", Work::Proxy},
        // Last: its raw blocks leave the event lines after them unparsed.
        {"LISTEN", Work::Listen},
    };
    const std::string played = makeTone(dir, "played.g722", 2.0);
    const std::string heard = makeTone(dir, "heard.g722", 0.6);
    // The far end speaks 0.6 s (30 packets) on the current leg.
    const auto farEndSpeaks = [&] {
        const size_t from = media.mark();
        media.command(R"({"cmd":"stream","file":")" + heard + "\"}");
        ASSERT_NE(media.waitForEvent("stream-end", from), nullptr);
    };
    const auto count = [&](const std::string& text) { return robottest::linesWith(robot->out(), text).size(); };
    start();
    size_t answers = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& [name, work] = cases[i];
        SCOPED_TRACE(name);
        const uint64_t serviceCall = kServiceCall + 1 + i;
        const std::string call = answeredAndUp(serviceCall, i, answers++);
        const size_t from = media.mark();
        switch (work) {
        case Work::Play: {
            const std::string sent = dir.path("sent.g722");
            media.command(R"({"cmd":"record","file":")" + sent + "\"}");
            send("play " + call + " " + played);
            ASSERT_NE(waitMedia("rtp", from), nullptr) << robot->err();
            restartWithAnswerHeld(serviceCall, i + 1);
            releaseAnswer(++answers);
            EXPECT_EQ(waitEvent("PlaybackStatus", 2).header("Status"), "complete");
            const std::string tone = mediatest::readFile(played);
            EXPECT_TRUE(support::waitUntil([&] { return mediatest::readFile(sent).size() >= tone.size(); }))
                << mediatest::readFile(sent).size() << " bytes of " << tone.size();
            media.command(R"({"cmd":"record","file":null})");
            EXPECT_TRUE(mediatest::readFile(sent) == tone);
            break;
        }
        case Work::Dtmf: {
            send("dtmf " + call + " 123");
            ASSERT_NE(waitMedia("rtp-event", from), nullptr) << robot->err();
            restartWithAnswerHeld(serviceCall, i + 1);
            releaseAnswer(++answers);
            EXPECT_EQ(waitEvent("DTMFStatus", 2).header("Status"), "complete");
            // The last end packet of 3 is there: so is every one before it.
            EXPECT_NE(media.waitFor([](const JSON::Object& r) {
                return r.getString("ev", "") == "rtp-event" && r.getUInt64("event", 99) == 3 &&
                       r.getBool("end", false) && r.getUInt64("duration", 0) == 1600;
            }),
                      nullptr);
            // The digit cut by the restart goes out again whole.
            std::vector<uint64_t> ended;
            for (const JSON::Object* r : media.records("rtp-event"))
                if (r->getBool("end", false) && (ended.empty() || ended.back() != r->getUInt64("event", 99)))
                    ended.push_back(r->getUInt64("event", 99));
            EXPECT_THAT(ended, testing::ElementsAre(1u, 2u, 3u));
            break;
        }
        case Work::Delay: {
            const auto began = std::chrono::steady_clock::now();
            send("delay " + call + " 1500");
            settle(call);
            restartWithAnswerHeld(serviceCall, i + 1);
            // Its time runs on in the gap.
            waitEvent("DelayComplete");
            EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1480));
            EXPECT_EQ(count(R"("Event":"CallAnswer")"), answers);
            releaseAnswer(++answers);
            break;
        }
        case Work::Record:
            send("record " + call + " " + dir.path("call.wav"));
            EXPECT_EQ(waitEvent("RecordingStatus").header("Status"), "inprogress");
            farEndSpeaks();
            restartWithAnswerHeld(serviceCall, i + 1);
            releaseAnswer(++answers);
            farEndSpeaks();
            break;
        case Work::Listen: {
            send("listen " + call + " 320 pcm");
            farEndSpeaks();
            const size_t chunks = waitLines(R"("Event":"ListenAudioChunk")", 25).size();
            restartWithAnswerHeld(serviceCall, i + 1);
            releaseAnswer(++answers);
            farEndSpeaks();
            EXPECT_GE(waitLines(R"("Event":"ListenAudioChunk")", chunks + 25).size(), chunks + 25);
            break;
        }
        case Work::Proxy: {
            send("media-proxy " + call + " start 320 g722 16000");
            wsproxytest::ProxyClient client(EventLine(waitLines(R"("Status":"started")").front()).body());
            ASSERT_TRUE(support::waitUntil([&] { return client.has("open"); }));
            waitLines(R"("Status":"connected")");
            restartWithAnswerHeld(serviceCall, i + 1);
            releaseAnswer(++answers);
            // The far end's audio reaches the client, the client's the far end.
            const size_t frames = client.all("audio").size();
            farEndSpeaks();
            EXPECT_TRUE(support::waitUntil([&] { return client.all("audio").size() >= frames + 25; }))
                << client.all("audio").size() - frames;
            const std::string sent = dir.path("from-client.g722");
            media.command(R"({"cmd":"record","file":")" + sent + "\"}");
            client.audio(mediatest::readFile(heard));
            EXPECT_TRUE(support::waitUntil([&] { return mediatest::readFile(sent).size() >= 4000; }))
                << mediatest::readFile(sent).size();
            media.command(R"({"cmd":"record","file":null})");
            std::vector<std::string> statuses;
            for (const std::string& line : robottest::linesWith(robot->out(), R"("Event":"MediaProxyStatus")"))
                statuses.push_back(EventLine(line).header("Status"));
            EXPECT_THAT(statuses, testing::ElementsAre("started", "connected"));
            hangUp(call, serviceCall, i + 1);
            continue;
        }
        }
        hangUp(call, serviceCall, i + 1);
        if (work == Work::Record) {
            // One recording of both legs' audio, ended by the call's end.
            const EventLine chunk = waitEvent("RecordingChunk");
            EXPECT_NEAR(std::atof(chunk.header("Duration").c_str()), 1.2, 0.15);
            EXPECT_EQ(waitEvent("RecordingStatus", 2).header("Status"), "complete");
            EXPECT_EQ(count(R"("Event":"RecordingChunk")"), 1u);
        }
    }
    EXPECT_EQ(count(R"("Event":"DelayComplete")"), 1u);
}

// A leg's media is up once the media server has answered its offer
// (CallAnswer): before that, on the call's first leg or on its new one after
// a restart, PLAY is answered with the error and nothing goes out.
TEST_F(RobotCalls, PlayBeforeTheLegsAnswerIsRefusedAndSendsNothing)
{
    const std::string tone = makeTone(dir, "tone.g722", 0.4);
    const std::string why = R"("Status":"error","ErrMessage":"the call has no media yet")";
    start();
    size_t answers = 0;
    const bool afterRestart[] = {false, true};
    for (size_t i = 0; i < std::size(afterRestart); ++i) {
        SCOPED_TRACE(afterRestart[i] ? "after a restart" : "first leg");
        const uint64_t serviceCall = kServiceCall + 1 + i;
        if (!afterRestart[i])
            holdAnswer();
        size_t from = media.mark();
        ring(media.url("/conf/"), "4455", "9911", serviceCall);
        const std::string call = std::to_string(waitEvent("CallIncoming", i + 1).number("CallID"));
        send("answer " + call);
        peer.waitFor([](const JSON::Object& r) { return r.getString("what", "") == "accept"; });
        phoneCall("status", R"(,"status":3)", serviceCall);
        ASSERT_NE(waitMedia("invite", from), nullptr) << robot->err();
        if (afterRestart[i]) {
            waitEvent("CallAnswer", ++answers);
            restartWithAnswerHeld(serviceCall, 1);
        }
        const size_t streams = media.records("rtp").size();
        send("play " + call + " " + tone);
        EXPECT_EQ(waitLines(why, i + 1).size(), i + 1);
        releaseAnswer(++answers);
        settle(call);
        EXPECT_EQ(media.records("rtp").size(), streams);
        for (const std::string& line : robottest::linesWith(robot->out(), R"("Event":"PlaybackStatus")"))
            EXPECT_THAT(line, HasSubstr(why));
        hangUp(call, serviceCall, i + 1);
    }
}

// A failed call stays until the service closes it.
TEST_F(RobotCalls, FailedCallIsReportedAndHangsUpOnItsClose)
{
    start();
    ring(media.url("/conf/"));
    waitEvent("CallIncoming");
    phoneCall("status", R"(,"status":4)");
    waitEvent("CallFailed");
    EXPECT_TRUE(robottest::linesWith(robot->out(), "CallHangup").empty());
    phoneCall("closed");
    waitEvent("CallHangup");
    EXPECT_TRUE(media.records("hello").empty());
}

TEST_F(RobotCalls, TargetChangeRestartsTheLegAndTheSameTargetKeepsIt)
{
    start();
    answeredCall();
    ASSERT_NE(waitMedia("invite"), nullptr) << robot->err();
    waitEvent("CallAnswer");

    // The same description again: nothing changes.
    const size_t before = media.mark();
    ring(media.url("/conf/"));
    // Another conference target: a new leg greets the server.
    ring(media.url("/conf/"), "5566", "1234");
    waitEvent("ConferenceRestart");
    const JSON::Object* hello = waitMedia("hello", before);
    ASSERT_NE(hello, nullptr);
    EXPECT_EQ(hello->getString("to", ""), "5566_***");
    EXPECT_NE(waitMedia("stoped", before), nullptr);
    waitEvent("CallAnswer", 2);
    EXPECT_EQ(robottest::linesWith(robot->out(), "ConferenceRestart").size(), 1u);
    EXPECT_EQ(media.records("hello").size(), 2u);
}

TEST_F(RobotCalls, ModeratorsDropHangsTheCallUp)
{
    start();
    answeredCall();
    waitEvent("CallAnswer");
    // Only a termination that names the moderator's drop hangs up.
    media.command(R"({"cmd":"message","text":"NOTIFY-TERMINATION 5 left"})");
    waitEvent("CallRT");
    media.command(R"({"cmd":"message","text":"NOTIFY-TERMINATION 7 Dropped by moderator"})");
    waitEvent("CallRT", 2);
    peer.waitFor([](const JSON::Object& r) { return r.getString("what", "") == "hangup"; });
    phoneCall("closed");
    waitEvent("CallHangup");
    EXPECT_NE(waitMedia("stoped"), nullptr);
}

TEST_F(RobotCalls, CallEventsGoInOrderToTheCallsEventChannel)
{
    support::ChildProcess consumer({"/usr/bin/python3", robotest::scriptPath("event_consumer.py")},
                                   {.errors = support::ChildProcess::Errors::Inherited});
    const std::string portLine = consumer.nextLine(robottest::kWaitMs).value_or("<none>");
    ASSERT_EQ(portLine.rfind("PORT ", 0), 0u) << portLine;
    // Connected still goes to standard output.
    start({}, false, "set-handler channel 127.0.0.1:" + portLine.substr(5));
    std::vector<std::string> names;
    std::string seen;
    std::string channel;
    uint32_t id = 0;
    // Reads the consumer's event lines until one names the event; each line
    // read pumps the next event out of the channel's queue.
    const auto waitChannel = [&](const std::string& name) {
        while (std::optional<std::string> line = consumer.nextLine(robottest::kWaitMs)) {
            seen += *line + "\n";
            const size_t json = line->find(" J ");
            if (json == std::string::npos)
                continue;
            const EventLine event(line->substr(json + 3));
            names.push_back(event.header("Event"));
            if (names.back() == "CallIncoming")
                id = static_cast<uint32_t>(event.number("CallID"));
            if (names.back() == "NewChannel")
                channel = std::to_string(event.number("ChanID"));
            send("pump-queue " + channel);
            if (names.back() == name)
                return true;
        }
        return false;
    };
    ring(media.url("/conf/"));
    ASSERT_TRUE(waitChannel("CallIncoming")) << seen << robot->out() << robot->err();
    send("answer " + std::to_string(id));
    peer.waitFor([](const JSON::Object& r) { return r.getString("what", "") == "accept"; });
    phoneCall("status", R"(,"status":3)");
    ASSERT_TRUE(waitChannel("CallAnswer"));
    media.command(R"({"cmd":"message","text":"NOTIFY-ENDOFJOINING"})");
    media.command(R"({"cmd":"message","text":"NOTIFY-TERMINATION 7 Dropped by moderator"})");
    peer.waitFor([](const JSON::Object& r) { return r.getString("what", "") == "hangup"; });
    phoneCall("closed");
    ASSERT_TRUE(waitChannel("CallHangup"));
    // A message line is reported before what the line sets off.
    EXPECT_THAT(names, testing::ElementsAre("NewChannel", "CallIncoming", "CallAnswer", "CallRT", "ConferenceReady",
                                            "CallRT", "CallHangup"));
    EXPECT_TRUE(robottest::linesWith(robot->out(), "\"Event\":\"Call").empty()) << robot->out();
    consumer.closeInput();
    consumer.waitExit(5000);
}

// The consumer closes a call's channel; the call's next event opens another,
// whose NewChannel names the call's persona as the first one did; so does
// the channel that a Timer of the call opens after its CallHangup.
TEST_F(RobotCalls, LaterChannelOfACallNamesTheCallsPersona)
{
    support::ChildProcess consumer({"/usr/bin/python3", robotest::scriptPath("event_consumer.py")},
                                   {.errors = support::ChildProcess::Errors::Inherited});
    startWithChannels(consumer);
    ring(media.url("/conf/"));
    const EventLine first(consumerEvent(consumer, "1", "NewChannel"));
    EXPECT_EQ(first.number("PersonaUID"), 1001u);
    const std::string channel = std::to_string(first.number("ChanID"));
    send("pump-queue " + channel);
    const uint64_t id = EventLine(consumerEvent(consumer, "1", "CallIncoming")).number("CallID");
    consumer.write("CLOSE 1\n");
    ASSERT_TRUE(robot->waitForErr("channel " + channel + " closed")) << robot->err();
    send("answer " + std::to_string(id));
    peer.waitFor([](const JSON::Object& r) { return r.getString("what", "") == "accept"; });
    phoneCall("status", R"(,"status":3)");
    const EventLine second(consumerEvent(consumer, "2", "NewChannel"));
    EXPECT_EQ(second.number("CallID"), id);
    EXPECT_EQ(second.number("PersonaUID"), 1001u);

    // The consumer reads the second channel to the call's CallHangup and
    // closes it; a timer of the call made after that opens a third.
    send("hangup " + std::to_string(id));
    peer.waitFor([](const JSON::Object& r) { return r.getString("what", "") == "hangup"; });
    phoneCall("closed");
    const std::string secondId = std::to_string(second.number("ChanID"));
    std::string read;
    while (read.find("\"Event\":\"CallHangup\"") == std::string::npos) {
        send("pump-queue " + secondId);
        const std::optional<std::string> line = consumer.nextLine(robottest::kWaitMs);
        ASSERT_TRUE(line) << read;
        read += *line + "\n";
    }
    consumer.write("CLOSE 2\n");
    ASSERT_TRUE(robot->waitForErr("channel " + secondId + " closed")) << robot->err();
    send("create-timer 9 " + std::to_string(id) + " - 0");
    const EventLine third(consumerEvent(consumer, "3", "NewChannel"));
    EXPECT_EQ(third.number("CallID"), id);
    EXPECT_EQ(third.number("PersonaUID"), 1001u);
    send("pump-queue " + std::to_string(third.number("ChanID")));
    EXPECT_EQ(EventLine(consumerEvent(consumer, "3", "Timer")).number("TimerID"), 9u);
    consumer.closeInput();
    consumer.waitExit(5000);
}

// After SHUTDOWN the call's channel still takes the call's last events: its
// CallHangup arrives, and once the consumer closes the channel, with no
// other channel left, ShutdownComplete follows.
TEST_F(RobotCalls, ShutdownLeavesTheCallsChannelToItsConsumerUntilItsHangup)
{
    support::ChildProcess consumer({"/usr/bin/python3", robotest::scriptPath("event_consumer.py")},
                                   {.errors = support::ChildProcess::Errors::Inherited});
    environment = "PELLQUIST_CHANNEL_TICK_MS=50";
    startWithChannels(consumer);
    ring(media.url("/conf/"));
    const std::string channel = std::to_string(EventLine(consumerEvent(consumer, "1", "NewChannel")).number("ChanID"));
    // The consumer pumps once more after each event it reads: the channel
    // is drained, and a pump waits for the next event.
    send("pump-queue " + channel);
    consumerEvent(consumer, "1", "CallIncoming");
    send("pump-queue " + channel);
    send("shutdown");
    peer.waitFor([](const JSON::Object& r) { return r.getString("what", "") == "hangup"; });
    phoneCall("closed");
    EXPECT_NE(consumerEvent(consumer, "1", "CallHangup"), "{}");
    consumer.write("CLOSE 1\n");
    EXPECT_THAT(waitLines(R"("Event":"ShutdownComplete")"),
                testing::ElementsAre(R"({"headers":{"Event":"ShutdownComplete"}})"));
    consumer.closeInput();
    consumer.waitExit(5000);
}

// LISTEN on a call whose event channel fails: nothing listens at its
// address, or its consumer reads but never pumps (its queue's bound is
// low). Every ListenAudioChunk reaches standard output with its audio
// block: the blocks there match the chunks in order, each of its DataLen,
// and the log counts no block dropped.
// Reads a stream's items (robotest::checkStream, each without its
// connection number) as a LISTEN reader does: the n-th raw block belongs to
// the n-th ListenAudioChunk and is its DataLen long, and comes after it
// unless blockFirst (a channel sends a block at once, its line on a pump).
// Every chunk must have its block. Returns the number of chunks.
size_t expectChunksWithTheirBlocks(const std::vector<std::string>& items, const std::string& output,
                                   bool blockFirst = false)
{
    SCOPED_TRACE(output);
    std::vector<std::string> chunkLengths; // the DataLen of each chunk
    std::vector<std::string> blockLengths;
    for (const std::string& item : items) {
        EXPECT_NE(item.rfind("FAILED", 0), 0u) << item;
        if (item.rfind("R ", 0) == 0) {
            blockLengths.push_back(item.substr(2, item.find(' ', 2) - 2));
            EXPECT_TRUE(blockFirst || blockLengths.size() <= chunkLengths.size()) << "a block before its chunk: " << item;
        } else if (item.find("\"Event\":\"ListenAudioChunk\"") != std::string::npos) {
            chunkLengths.push_back(std::to_string(EventLine(item.substr(2)).number("DataLen")));
        }
    }
    EXPECT_EQ(blockLengths, chunkLengths);
    return chunkLengths.size();
}

struct FailedChannelCase {
    const char* what;
    bool consumer; // else nothing listens at the channels' address
    const char* environment;
};

std::ostream& operator<<(std::ostream& out, const FailedChannelCase& c)
{
    return out << c.what;
}

class RobotListenOnAFailedChannel : public RobotCalls, public ::testing::WithParamInterface<FailedChannelCase>
{
};

TEST_P(RobotListenOnAFailedChannel, ChunksReachStandardOutputWithTheirBlocks)
{
    std::unique_ptr<support::ChildProcess> consumer;
    uint16_t port = support::ChildProcess::freePort();
    if (GetParam().consumer) {
        consumer = std::make_unique<support::ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3", robotest::scriptPath("event_consumer.py")},
            support::ChildProcess::Options{.errors = support::ChildProcess::Errors::Inherited});
        const std::string portLine = consumer->nextLine(robottest::kWaitMs).value_or("<none>");
        ASSERT_EQ(portLine.rfind("PORT ", 0), 0u) << portLine;
        port = static_cast<uint16_t>(std::stoi(portLine.substr(5)));
    }
    environment = GetParam().environment;
    start({}, false, "set-handler channel 127.0.0.1:" + std::to_string(port));
    std::string call;
    ASSERT_NO_FATAL_FAILURE(answerCallSeenInTheLog(call));
    send("listen " + call + " 3200 pcm");
    send("delay " + call + " 0");
    ASSERT_TRUE(support::waitUntil([&] { return !posted("DelayComplete").empty(); })) << robot->err();
    // One second of audio: five chunks of 3200 samples.
    const size_t from = media.mark();
    media.command(R"({"cmd":"stream","file":")" + makeTone(dir, "tone.g722", 1.0) + "\"}");
    ASSERT_NE(media.waitForEvent("stream-end", from), nullptr);
    ASSERT_TRUE(support::waitUntil([&] { return posted("ListenAudioChunk").size() >= 5; })) << robot->err();
    send("quit");
    robot->closeInput();
    ASSERT_EQ(robot->wait(), 0) << robot->err();

    EXPECT_EQ(expectChunksWithTheirBlocks(robotest::checkStream(robot->out()), "standard output"),
              posted("ListenAudioChunk").size());
    const std::vector<std::string> failures = robottest::linesWith(robot->err(), " raw blocks dropped");
    EXPECT_FALSE(failures.empty());
    EXPECT_THAT(failures, testing::Each(HasSubstr(", 0 raw blocks dropped"))) << robot->err();
    robot.reset();
    if (consumer) {
        consumer->closeInput();
        consumer->waitExit(5000);
    }
}

INSTANTIATE_TEST_SUITE_P(Channels, RobotListenOnAFailedChannel,
                         ::testing::Values(FailedChannelCase{"NothingListens", false, ""},
                                           FailedChannelCase{"ConsumerDoesNotPump", true,
                                                             "PELLQUIST_CHANNEL_QUEUE_LIMIT=4"}),
                         [](const auto& info) { return std::string(info.param.what); });

// LISTEN while events go to standard output, then SET-HANDLER CHANNEL while
// chunks come fast: each ListenAudioChunk has its block on the output that
// got its line, standard output before the switch and the call's channel
// after it, in the order of the chunks there; none strays to the other
// output, and none is dropped.
TEST_F(RobotCalls, ListenChunksKeepTheirBlocksAcrossSetHandler)
{
    support::ChildProcess consumer({"/usr/bin/python3", robotest::scriptPath("event_consumer.py")},
                                   {.errors = support::ChildProcess::Errors::Inherited});
    const std::string portLine = consumer.nextLine(robottest::kWaitMs).value_or("<none>");
    ASSERT_EQ(portLine.rfind("PORT ", 0), 0u) << portLine;
    start();
    const std::string call = std::to_string(answeredCall());
    waitEvent("CallAnswer");
    send("listen " + call + " 320 pcm");
    // A chunk every 2 ms, before, while and after the switch is taken.
    media.command(R"({"cmd":"stream","paceMs":2,"loop":true,"file":")" + makeTone(dir, "tone.g722", 1.0) + "\"}");
    waitLines("\"Event\":\"ListenAudioChunk\"", 10);
    send("set-handler channel 127.0.0.1:" + portLine.substr(5));
    // The switch is taken once the call's channel carries a block (a block
    // goes out as it comes, its line on a pump); the chunks go on past it.
    std::vector<std::string> onChannel;
    while (std::optional<std::string> line = consumer.nextLine(robottest::kWaitMs)) {
        ASSERT_EQ(line->rfind("1 ", 0), 0u) << *line;
        onChannel.push_back(line->substr(2));
        if (line->rfind("1 R ", 0) == 0)
            break;
    }
    ASSERT_FALSE(onChannel.empty()) << robot->err();
    ASSERT_EQ(onChannel.back().rfind("R ", 0), 0u) << onChannel.back();
    const size_t atSwitch = posted("ListenAudioChunk").size();
    ASSERT_TRUE(support::waitUntil([&] { return posted("ListenAudioChunk").size() >= atSwitch + 50; }))
        << robot->err();
    media.command(R"({"cmd":"stopStream"})");
    send("hangup " + call);
    peer.waitFor([](const JSON::Object& r) { return r.getString("what", "") == "hangup"; });
    phoneCall("closed");
    // The call's channel: each event line read pumps the next one out, up
    // to the call's end, the last of its events.
    std::string channel;
    for (const std::string& item : onChannel) {
        if (item.rfind("J ", 0) != 0)
            continue;
        const EventLine event(item.substr(2));
        if (event.header("Event") == "NewChannel")
            channel = std::to_string(event.number("ChanID"));
        send("pump-queue " + channel);
    }
    while (std::optional<std::string> line = consumer.nextLine(robottest::kWaitMs)) {
        ASSERT_EQ(line->rfind("1 ", 0), 0u) << *line;
        onChannel.push_back(line->substr(2));
        if (line->find(" J ") == std::string::npos)
            continue;
        const EventLine event(line->substr(4));
        if (event.header("Event") == "NewChannel")
            channel = std::to_string(event.number("ChanID"));
        if (event.header("Event") == "CallHangup")
            break;
        send("pump-queue " + channel);
    }
    ASSERT_FALSE(onChannel.empty());
    EXPECT_NE(onChannel.back().find("\"Event\":\"CallHangup\""), std::string::npos) << onChannel.back();
    send("quit");
    robot->closeInput();
    ASSERT_EQ(robot->wait(), 0) << robot->err();
    // A channel sends a block as soon as it comes, its line on a pump.
    const size_t onStdout = expectChunksWithTheirBlocks(robotest::checkStream(robot->out()), "standard output");
    EXPECT_GE(onStdout, 10u);
    const size_t chunks = expectChunksWithTheirBlocks(onChannel, "the channel", true);
    EXPECT_GT(chunks, 0u);
    EXPECT_EQ(onStdout + chunks, posted("ListenAudioChunk").size());
    EXPECT_THAT(robottest::linesWith(robot->err(), "Could not process raw event"), testing::IsEmpty());
    EXPECT_THAT(robottest::linesWith(robot->err(), "raw block"), testing::Each(HasSubstr(", 0 raw blocks dropped")));
    robot.reset();
    consumer.closeInput();
    consumer.waitExit(5000);
}

// Two calls LISTEN, each with a media server of its own streaming fast, in
// chunks of 320 and of 640 samples of G.722 (blocks of 160 and 320 bytes),
// their events on channels whose consumer never pumps. SET-HANDLER while
// the chunks come, and then the end of the run, end the channels of both
// calls together: every chunk line reaches standard output, in the order
// the chunks were posted (as the log shows them) across the two calls, and
// the k-th block there is the k-th chunk's, of its DataLen.
TEST_F(RobotCalls, TwoCallsChunksReachStandardOutputInPostingOrderWhenTheirChannelsEnd)
{
    support::ChildProcess consumer({"/usr/bin/python3", robotest::scriptPath("event_consumer.py")},
                                   {.errors = support::ChildProcess::Errors::Inherited});
    const std::string portLine = consumer.nextLine(robottest::kWaitMs).value_or("<none>");
    ASSERT_EQ(portLine.rfind("PORT ", 0), 0u) << portLine;
    const std::string address = "127.0.0.1:" + portLine.substr(5);
    MediaPeer otherMedia;
    otherMedia.command(R"({"cmd":"set","echo":false})");
    start({}, false, "set-handler channel " + address);
    struct Leg {
        uint64_t serviceCall;
        MediaPeer* server;
        const char* samples;
    };
    const Leg legs[] = {{kServiceCall, &media, "320"}, {kServiceCall + 1, &otherMedia, "640"}};
    std::vector<std::string> calls;
    for (const Leg& leg : legs) {
        ring(leg.server->url("/conf/"), "4455", "9911", leg.serviceCall);
        ASSERT_TRUE(support::waitUntil([&] { return posted("CallIncoming").size() == calls.size() + 1; }))
            << robot->err();
        calls.push_back(std::to_string(EventLine(posted("CallIncoming").back()).number("CallID")));
        send("answer " + calls.back());
        peer.waitFor([](const JSON::Object& r) { return r.getString("what", "") == "accept"; });
        phoneCall("status", R"(,"status":3)", leg.serviceCall);
        ASSERT_TRUE(support::waitUntil([&] { return posted("CallAnswer").size() == calls.size(); })) << robot->err();
        send("listen " + calls.back() + " " + leg.samples + " g722");
    }
    // How many chunks of each call were posted so far.
    const auto chunksOf = [&](const std::string& call) {
        const std::vector<std::string> chunks = posted("ListenAudioChunk");
        return static_cast<size_t>(std::count_if(chunks.begin(), chunks.end(), [&](const std::string& line) {
            return std::to_string(EventLine(line).number("CallID")) == call;
        }));
    };
    const std::string tone = makeTone(dir, "tone.g722", 1.0);
    for (const Leg& leg : legs)
        leg.server->command(R"({"cmd":"stream","paceMs":2,"loop":true,"file":")" + tone + "\"}");
    ASSERT_TRUE(support::waitUntil([&] { return chunksOf(calls[0]) >= 20 && chunksOf(calls[1]) >= 20; }))
        << robot->err();
    send("set-handler channel " + address);
    const auto ended = [&] { return robottest::linesWith(robot->err(), "ended with its event handler"); };
    ASSERT_TRUE(support::waitUntil([&] { return ended().size() >= 2; })) << robot->err();
    const size_t atSwitch = posted("ListenAudioChunk").size();
    ASSERT_TRUE(support::waitUntil([&] { return posted("ListenAudioChunk").size() >= atSwitch + 40; }))
        << robot->err();
    // The calls end before the program does: no chunk comes after its end.
    for (size_t i = 0; i < calls.size(); ++i) {
        legs[i].server->command(R"({"cmd":"stopStream"})");
        send("hangup " + calls[i]);
        peer.waitFor([](const JSON::Object& r) { return r.getString("what", "") == "hangup"; });
        phoneCall("closed", {}, legs[i].serviceCall);
    }
    ASSERT_TRUE(support::waitUntil([&] { return posted("CallHangup").size() == calls.size(); })) << robot->err();
    send("quit");
    robot->closeInput();
    ASSERT_EQ(robot->wait(), 0) << robot->err();

    // The calls of the chunk lines, in order: "1 2 2 1 ...".
    const auto callsOf = [&](const std::vector<std::string>& lines) {
        std::string out;
        for (const std::string& line : lines) {
            const EventLine chunk(line);
            const std::string call = std::to_string(chunk.number("CallID"));
            out += (out.empty() ? "" : " ") + call;
            EXPECT_EQ(chunk.number("DataLen"), call == calls[0] ? 160u : 320u) << line;
        }
        return out;
    };
    const std::vector<std::string> items = robotest::checkStream(robot->out());
    std::vector<std::string> onStdout;
    for (const std::string& item : items)
        if (item.find("\"Event\":\"ListenAudioChunk\"") != std::string::npos)
            onStdout.push_back(item.substr(2));
    EXPECT_EQ(callsOf(onStdout), callsOf(posted("ListenAudioChunk")));
    expectChunksWithTheirBlocks(items, "standard output");
    // Both calls' channels ended with each handler, each with its FLT line.
    EXPECT_EQ(ended().size(), 4u) << robot->err();
    EXPECT_THAT(ended(), testing::Each(testing::AllOf(HasSubstr("[FLT]"), HasSubstr(", 0 raw blocks dropped"))));
    EXPECT_THAT(robottest::linesWith(robot->err(), "Could not process raw event"), testing::IsEmpty());
    robot.reset();
    consumer.closeInput();
    consumer.waitExit(5000);
}

// A stop signal whose deadline passes with the UI loop still at work (a
// command holds it, then its closing work), while the event channel of a
// call that has ended holds thousands of audio chunks (its consumer never
// pumps) and standard output's reader takes nothing: the run ends with 2,
// and the log counts every item standard output lacks, the chunk lines
// and blocks the channel held included.
TEST_F(RobotCalls, StopDeadlineShorterThanTheClosingWorkCountsWhatTheChannelHeld)
{
    support::ChildProcess consumer({"/usr/bin/python3", robotest::scriptPath("event_consumer.py")},
                                   {.errors = support::ChildProcess::Errors::Inherited});
    const std::string portLine = consumer.nextLine(robottest::kWaitMs).value_or("<none>");
    ASSERT_EQ(portLine.rfind("PORT ", 0), 0u) << portLine;
    environment = "PELLQUIST_STOP_MS=100";
    output = robottest::Stdout::Held;
    programArgs = {"-e", "-"};
    start({}, false, "set-handler channel 127.0.0.1:" + portLine.substr(5));
    std::string call;
    ASSERT_NO_FATAL_FAILURE(answerCallSeenInTheLog(call));
    send("listen " + call + " 320 g722");
    media.command(R"({"cmd":"stream","paceMs":1,"loop":true,"file":")" + makeTone(dir, "tone.g722", 1.0) + "\"}");
    ASSERT_TRUE(support::waitUntil([&] { return posted("ListenAudioChunk").size() >= 3000; })) << robot->err();
    media.command(R"({"cmd":"stopStream"})");
    send("hangup " + call);
    peer.waitFor([](const JSON::Object& r) { return r.getString("what", "") == "hangup"; });
    phoneCall("closed");
    ASSERT_TRUE(support::waitUntil([&] { return !posted("CallHangup").empty(); })) << robot->err();
    // A message whose Markdown takes the UI loop a while to convert holds
    // the loop's closing work back past the deadline (reading it takes the
    // main thread a while too, so the deadline may pass before the stop
    // even begins).
    std::string text;
    for (int i = 0; i < 200000; ++i)
        text += "**b** _i_ x ";
    send("send-message 0 E903000000000000D207000000000000 5 <<json\n{\"text\":\"" + text + "\",\"format\":3}");
    ASSERT_TRUE(robot->waitForErr("-> send-message 0 E9")) << robot->err();
    robot->signal(SIGTERM);
    const int code = robot->wait();
    const std::string err = robot->err();
    const std::string out = robot->out();
    robot.reset();
    ASSERT_EQ(code, 2) << err;
    EXPECT_THAT(err, testing::Not(HasSubstr("Sanitizer")));

    // What standard output was to get: every event posted (the log shows
    // each), but the answers dropped for want of a channel, and the block
    // of each chunk.
    size_t expected = 0;
    for (const std::string& line : robottest::linesWith(err, "{\"headers\":{\"Event\":\""))
        if (line.rfind('{', 0) == 0)
            expected += EventLine(line).header("Event") == "ListenAudioChunk" ? 2 : 1;
    expected -= robottest::linesWith(err, "doesn't exists for event").size();
    const std::vector<std::string> counts = robottest::linesWith(err, " events were not written");
    ASSERT_EQ(counts.size(), 1u) << err;
    const std::string& count = counts[0];
    const size_t from = count.rfind(": ") + 2;
    const size_t written = robotest::checkStream(out).size();
    const size_t counted = std::stoul(count.substr(from, count.find(' ', from) - from));
    // A loop still at work after the grace the stop gives it (a slow
    // machine) may hold events yet; the count cannot know those.
    if (err.find("The program ends with the UI loop still at work") == std::string::npos)
        EXPECT_EQ(counted, expected - written) << count;
    else
        EXPECT_LE(counted, expected - written) << count;
    consumer.closeInput();
    consumer.waitExit(5000);
}

// A stop signal while a LISTEN streams large audio blocks and standard
// output's reader takes nothing: the run ends with 2, and the output is
// what the documents say a consumer finds then: whole items, then at most
// one item cut short at the very end (a block with fewer bytes than its
// RAWDATA line says, or a line without its line feed), and
// ListenAudioChunk lines whose blocks never came. The log's count is
// every item not written whole: the one cut and each missing block
// among them; a block cut short counts with its chunk line, which a reader
// drops with it. What the documents tell a consumer to count (the chunk
// lines without a whole block, and the item cut) is among what the log
// counts.
TEST_F(RobotCalls, StopWithAStalledReaderLeavesOneItemAtMostCutAndCountsIt)
{
    environment = "PELLQUIST_STOP_MS=300";
    output = robottest::Stdout::Held;
    start();
    std::string call;
    ASSERT_NO_FATAL_FAILURE(answerCallSeenInTheLog(call));
    // Blocks of 32,000 bytes: the pipe takes two, and writes one in pieces.
    send("listen " + call + " 16000 pcm");
    media.command(R"({"cmd":"stream","paceMs":1,"loop":true,"file":")" + makeTone(dir, "tone.g722", 1.0) + "\"}");
    ASSERT_TRUE(support::waitUntil([&] { return posted("ListenAudioChunk").size() >= 10; })) << robot->err();
    robot->signal(SIGTERM);
    // It ends without the reader; what the pipe holds is read afterwards.
    ASSERT_TRUE(robot->endsWithin(robottest::kWaitLimit)) << robot->err();
    robot->releaseOutput();
    const int code = robot->wait();
    const std::string err = robot->err();
    const std::string out = robot->out();
    robot.reset();
    ASSERT_EQ(code, 2) << err;

    const std::vector<std::string> items = robotest::checkStream(out, true);
    ASSERT_FALSE(items.empty());
    ASSERT_EQ(items.front().rfind("FAILED", 0), std::string::npos) << items.front();
    size_t whole = 0, chunkLines = 0, blocks = 0;
    bool cut = false, blockCut = false;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].rfind("C ", 0) == 0) {
            EXPECT_EQ(i + 1, items.size()) << "only the last item may be cut: " << items[i];
            cut = true;
            // A block, or its RAWDATA line, cut short.
            blockCut = items[i].rfind("C block ", 0) == 0 ||
                       out.compare(out.rfind('\n') + 1, std::string::npos, "RAWDATA: ", 0, 9) == 0;
            continue;
        }
        ++whole;
        if (items[i].rfind("R ", 0) == 0)
            ++blocks;
        else if (EventLine(items[i].substr(2)).header("Event") == "ListenAudioChunk")
            ++chunkLines;
    }
    EXPECT_GE(chunkLines, blocks) << "each block comes after its line";

    // Every event posted goes to standard output, each chunk with its block.
    size_t expected = 0;
    for (const std::string& line : robottest::linesWith(err, "{\"headers\":{\"Event\":\""))
        if (line.rfind('{', 0) == 0)
            expected += EventLine(line).header("Event") == "ListenAudioChunk" ? 2 : 1;
    const std::vector<std::string> counts = robottest::linesWith(err, " events were not written");
    ASSERT_EQ(counts.size(), 1u) << err;
    const size_t from = counts[0].rfind(": ") + 2;
    const size_t counted = std::stoul(counts[0].substr(from, counts[0].find(' ', from) - from));
    // A loop still at work after the grace the stop gives it (a slow
    // machine) may hold events yet; the count cannot know those.
    const size_t lost = expected - whole + (blockCut ? 1 : 0);
    if (err.find("The program ends with the UI loop still at work") == std::string::npos)
        EXPECT_EQ(counted, lost) << counts[0] << "; the output ends with " << items.back();
    else
        EXPECT_LE(counted, lost) << counts[0] << "; the output ends with " << items.back();
    EXPECT_GE(counted, chunkLines - blocks + (cut ? 1 : 0)) << counts[0] << "; the output ends with " << items.back();
    EXPECT_THAT(err, testing::Not(HasSubstr("Sanitizer")));
}

TEST_F(RobotCalls, ShutdownHangsUpAndEndsOnItsFirstPoll)
{
    start();
    answeredCall();
    waitEvent("CallAnswer");
    send("shutdown");
    peer.waitFor([](const JSON::Object& r) { return r.getString("what", "") == "hangup"; });
    robot->closeInput();
    EXPECT_EQ(robot->wait(), 0) << robot->err();
    // The calls had given up their model calls: the first poll ends the wait.
    EXPECT_EQ(robottest::linesWith(robot->err(), "RoboClient : hasActiveCalls").size(), 1u) << robot->err();
    robot.reset();
}

TEST_F(RobotCalls, EndpointThatIsNotAWebSocketFailsTheCallAndLeavesNoLeg)
{
    start();
    ring("http://127.0.0.1:1/conf/");
    const uint32_t id = static_cast<uint32_t>(waitEvent("CallIncoming").number("CallID"));
    send("answer " + std::to_string(id));
    peer.waitFor([](const JSON::Object& r) { return r.getString("what", "") == "accept"; });
    phoneCall("status", R"(,"status":3)");
    waitEvent("CallFailed");
    EXPECT_TRUE(robot->waitForErr("Unsuported CALL URL [http://127.0.0.1:1/conf/]"));
    // No leg: a media command is not run (its file is not even looked for)
    // and says why; the call still hangs up.
    send("play " + std::to_string(id) + " /nonexistent.g722");
    send("hangup " + std::to_string(id));
    peer.waitFor([](const JSON::Object& r) { return r.getString("what", "") == "hangup"; });
    phoneCall("closed");
    waitEvent("CallHangup");
    EXPECT_THAT(robottest::linesWith(robot->out(), "PlaybackStatus"),
                testing::ElementsAre(R"({"headers":{"Event":"PlaybackStatus","CallID":)" + std::to_string(id) +
                                     R"(,"Status":"error","ErrMessage":"the call has no media yet"}})"));
    EXPECT_TRUE(media.records("hello").empty());
}

TEST_F(RobotCalls, CallOfAPersonaNotServedIsIgnored)
{
    start("1005", true);
    ring(media.url("/conf/"));
    EXPECT_TRUE(robot->waitForErr(">>>>> RoboPCM::onNewcall"));
    send("answer 1");
    EXPECT_TRUE(robot->waitForErr("Couldn't find call ID 1"));
    EXPECT_TRUE(robottest::linesWith(robot->out(), "CallIncoming").empty());
}

// A group chat of the robot (Alice, 1001), Bob (1002) and Cy (1003) whose
// members hold conferences.
class RobotChatCalls : public RobotCalls
{
protected:
    static constexpr const char* kChat = "0A000000000000104300000000000000";
    static constexpr uint64_t kConference = 20481;

    void startInTheChat()
    {
        peer.command(R"({"cmd":"directory_chat","chat":")" + std::string(kChat) +
                     R"(","title":"Team","members":[1001,1002,1003]})");
        start();
        // The room as the service announces it, before its first conference.
        peer.command(R"({"cmd":"room","kind":"launch","chat":")" + std::string(kChat) +
                     R"(","version":1,"subject":"Team","members":[1001,1002,1003]})");
    }

    // A member's conference in the chat, named by its UUID (default:
    // "call-" and its id); its end is the stop flag without entries.
    void conference(uint64_t callId, uint64_t inviter, bool end = false, const std::string& uuid = {})
    {
        std::string entries;
        if (!end)
            entries = R"({"k":3,"t":"str","v":")" + (uuid.empty() ? "call-" + std::to_string(callId) : uuid) +
                      R"("},{"k":2,"t":"str","v":"{\"conf_sbc\":\")" + media.url("/conf/") +
                      R"(\",\"conf_did\":\"4455\",\"access_code\":\"9911\"}"},{"k":44,"t":"u64","v":1},)"
                      R"({"k":106,"t":"str","v":"k3y"})";
        peer.command(R"({"cmd":"send","type":"CnfInvite","flags":)" + std::string(end ? "4" : "0") +
                     R"(,"fixed":{"chat":")" + kChat + R"(","first_uid":)" + std::to_string(inviter) +
                     R"(,"value_a":)" + std::to_string(callId) + R"(,"value_b":0},"entries":[)" + entries + "]}");
    }
    // Whether the robot's next conference subscription joins (1) or leaves (0).
    uint64_t subscription() { return ServicePeer::fixed(peer.waitFor(ServicePeer::packet(21)), "subscribe"); }

    // Bob's conference rings; the robot answers it and hangs up.
    void answerAndHangUpBobsConference()
    {
        conference(kConference, 1002);
        const EventLine incoming = waitEvent("CallIncoming");
        EXPECT_EQ(incoming.header("ChatCall"), "true");
        EXPECT_EQ(incoming.number("RemoteUID"), 1002u);
        const std::string call = std::to_string(incoming.number("CallID"));
        send("answer " + call);
        EXPECT_EQ(subscription(), 1u);
        send("hangup " + call);
        EXPECT_EQ(subscription(), 0u);
        waitEvent("CallHangup");
    }

    // Cy's new conference rings; before it, only Bob's first one did.
    void onlyCysConferenceRingsAgain()
    {
        conference(kConference + 1, 1003);
        ASSERT_TRUE(robot->waitForOut(R"("RemoteUID":1003,)")) << robot->out();
        const std::vector<std::string> rung = robottest::linesWith(robot->out(), R"("Event":"CallIncoming")");
        ASSERT_EQ(rung.size(), 2u) << robot->out();
        EXPECT_EQ(EventLine(rung[1]).number("RemoteUID"), 1003u);
        EXPECT_EQ(robottest::linesWith(robot->out(), R"("Event":"CallHangup")").size(), 1u);
    }
};

// A chat call the robot answered and hung up does not ring again while its
// conference goes on; the chat's next conference does.
TEST_F(RobotChatCalls, HungUpChatCallDoesNotRingAgainWhileItsConferenceLasts)
{
    startInTheChat();
    answerAndHangUpBobsConference();
    // Bob's conference again, then its end and Cy's new one: only Cy's rings.
    conference(kConference, 1002);
    conference(kConference, 1002, true);
    onlyCysConferenceRingsAgain();
}

// The connection drops after the hang-up: once logged in again, the robot
// hears Bob's conference again and does not ring for it.
TEST_F(RobotChatCalls, HungUpChatCallDoesNotRingAgainAfterAReconnect)
{
    environment = "PELLQUIST_RECONNECT_SCALE=0.01";
    startInTheChat();
    answerAndHangUpBobsConference();
    peer.command(R"({"cmd":"drop"})");
    peer.waitFor([](const JSON::Object& r) { return r.getString("ev", "") == "login" && r.getUInt("conn", 0) == 2; });
    waitLines(kConnected, 2);
    conference(kConference, 1002);
    onlyCysConferenceRingsAgain();
}

// CALL to the chat starts a conference in it: the service's answer and its
// conference then put the call through, the leg joining the media server.
TEST_F(RobotChatCalls, ChatCallStartedHereJoinsItsConference)
{
    startInTheChat();
    send("call 0 chat:" + std::string(kChat) + "E903000000000000");
    const uint64_t id = waitEvent("CallOutgoing").number("CallID");
    const JSON::Object& asked = peer.waitFor(ServicePeer::packet(20));
    EXPECT_EQ(asked.safeObject("fixed").getString("chat", ""), kChat);
    const std::string uuid = ServicePeer::text(asked, 3);
    ASSERT_FALSE(uuid.empty());
    // The service's conference for the call names its UUID.
    conference(kConference, 1001, false, uuid);
    EXPECT_EQ(waitEvent("CallAnswer").number("CallID"), id);
    const JSON::Object* hello = waitMedia("hello");
    ASSERT_NE(hello, nullptr) << robot->err();
    EXPECT_EQ(hello->getString("to", ""), "4455_***");
    EXPECT_THAT(eventNames(), testing::ElementsAre("CallOutgoing", "CallAnswer"));
}

// A start the service refuses ends the call; the chat is free for the next.
TEST_F(RobotChatCalls, ChatCallTheServiceRefusesHangsUp)
{
    peer.command(R"({"cmd":"rule","match":{"type":"CnfInvite"},"error":{"code":403,"text":"no calls here"}})");
    startInTheChat();
    const std::string call = "call 0 chat:" + std::string(kChat) + "E903000000000000";
    send(call);
    const uint64_t id = waitEvent("CallOutgoing").number("CallID");
    EXPECT_EQ(waitEvent("CallHangup").number("CallID"), id);
    EXPECT_TRUE(robot->waitForErr("start call failed, error")) << robot->err();
    send(call);
    waitEvent("CallOutgoing", 2);
    // The second start goes to the service too.
    peer.waitFor(ServicePeer::packet(20));
    EXPECT_NE(ServicePeer::text(peer.waitFor(ServicePeer::packet(20)), 3), "");
    EXPECT_THAT(eventNames(), testing::ElementsAre("CallOutgoing", "CallHangup", "CallOutgoing"));
}

TEST_F(RobotCalls, MediaProxyClientHearsTheCall)
{
    start();
    const std::string call = std::to_string(answeredCall());
    waitEvent("CallAnswer");
    send("media-proxy " + call + " START 320 g722 16000");
    const std::string started = waitLines(R"("MediaProxyStatus")").front();
    ASSERT_THAT(started, HasSubstr("started"));
    const size_t at = started.find("ws://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << started;
    wsproxytest::ProxyClient client(started.substr(at, started.find('"', at) - at));
    ASSERT_TRUE(support::waitUntil([&] { return client.has("open"); }));
    media.command(R"({"cmd":"stream","file":")" + makeTone(dir, "tone.g722", 0.5) + "\"}");
    EXPECT_TRUE(support::waitUntil([&] { return client.has("audio"); }));
}

// The media commands act on the call's media, which is up once the service
// has put the call through. Right after ANSWER it is not: each command does
// nothing and says so, with its status event carrying the error (LISTEN,
// which has none, with RecordingStatus) and a FLT line; once the media is up
// the same call takes them as any other.
TEST_F(RobotCalls, MediaCommandsBeforeTheCallsMediaIsUpAreAnsweredWithTheError)
{
    struct Case
    {
        const char* command;
        std::string args; // after the call id
        const char* event;
    };
    const std::string early = dir.path("early.wav");
    const Case cases[] = {
        {"PLAY", makeTone(dir, "tone.g722", 0.2), "PlaybackStatus"},
        {"RECORD", early, "RecordingStatus"},
        {"LISTEN", "320 pcm", "RecordingStatus"},
        {"DTMF", "1", "DTMFStatus"},
        {"DELAY", "100", "DelayComplete"},
        {"RT", "PING-EARLY", "CallRT"},
        {"MEDIA-PROXY", "start", "MediaProxyStatus"},
    };
    start();
    ring(media.url("/conf/"));
    const std::string call = std::to_string(waitEvent("CallIncoming").number("CallID"));
    send("answer " + call);
    peer.waitFor([](const JSON::Object& r) { return r.getString("what", "") == "accept"; });
    const std::string why = "the call has no media yet";
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        send(std::string(c.command) + " " + call + " " + c.args);
        expected.push_back(R"({"headers":{"Event":")" + std::string(c.event) + R"(","CallID":)" + call +
                           R"(,"Status":"error","ErrMessage":")" + why + "\"}}");
    }
    EXPECT_EQ(waitLines(R"("ErrMessage":")" + why + "\"", expected.size()), expected);
    const std::vector<std::string> logged = robottest::waitLogLines(*robot, " not run: " + why, std::size(cases));
    ASSERT_EQ(logged.size(), std::size(cases)) << robottest::failureLog(robot->err());
    for (size_t i = 0; i < logged.size(); ++i) {
        EXPECT_THAT(logged[i], HasSubstr("[FLT]"));
        EXPECT_THAT(logged[i], HasSubstr(std::string("] ") + cases[i].command + " of call " + call + " not run"));
    }

    // The media comes up: the call takes the commands, and nothing of the
    // refused ones was done.
    phoneCall("status", R"(,"status":3)");
    waitEvent("CallAnswer");
    send("record " + call + " " + dir.path("late.wav"));
    send("delay " + call + " 0");
    send("rt " + call + " PING-LATE");
    EXPECT_EQ(waitEvent("RecordingStatus", 3).header("Status"), "inprogress");
    EXPECT_FALSE(waitEvent("DelayComplete", 2).has("Status"));
    ASSERT_NE(media.waitFor([](const JSON::Object& r) {
        return r.getString("ev", "") == "message" && r.getString("text", "") == "PING-LATE";
    }),
              nullptr);
    for (const JSON::Object* r : media.records("message"))
        EXPECT_NE(r->getString("text", ""), "PING-EARLY");
    EXPECT_TRUE(media.records("rtp-event").empty());
    struct stat st = {};
    EXPECT_NE(::stat(early.c_str(), &st), 0) << early;
}

// A media-proxy start the proxy cannot serve is answered with the reason,
// and the proxy stays as it was.
TEST_F(RobotCalls, MediaProxyStartThatCannotBeServedSaysWhy)
{
    start();
    const std::string call = std::to_string(answeredCall());
    waitEvent("CallAnswer");
    const std::pair<const char*, const char*> cases[] = {
        {"start 320 mp3", "mp3 is an output format only"},
        {"start 320 pcm 500", "bad rate (1000 to 192000)"},
        {"start 0", "bad number of samples"},
    };
    std::vector<std::string> expected;
    for (const auto& [arguments, why] : cases) {
        send("media-proxy " + call + " " + arguments);
        expected.push_back(R"({"headers":{"Event":"MediaProxyStatus","CallID":)" + call +
                           R"(,"Status":"error","ErrMessage":")" + why + "\"}}");
    }
    EXPECT_EQ(waitLines(R"("Event":"MediaProxyStatus")", expected.size()), expected);
    send("media-proxy " + call + " start");
    EXPECT_EQ(waitEvent("MediaProxyStatus", expected.size() + 1).header("Status"), "started");
}

// A proxy without a client ends without a word: STOP, a second START (a new
// address) and the end of the call post no "stopped".
TEST_F(RobotCalls, MediaProxyWithoutAClientEndsWithoutAWord)
{
    start();
    const std::string call = std::to_string(answeredCall());
    waitEvent("CallAnswer");
    send("media-proxy " + call + " start");
    send("media-proxy " + call + " start");
    send("media-proxy " + call + " stop");
    send("delay " + call + " 0");
    waitEvent("DelayComplete");
    send("media-proxy " + call + " start");
    const std::vector<std::string> started = waitLines(R"("Status":"started")", 3);
    ASSERT_EQ(started.size(), 3u);
    EXPECT_NE(EventLine(started[0]).body(), EventLine(started[1]).body());
    send("hangup " + call);
    peer.waitFor([](const JSON::Object& r) { return r.getString("what", "") == "hangup"; });
    phoneCall("closed");
    waitEvent("CallHangup");
    EXPECT_EQ(robottest::linesWith(robot->out(), "MediaProxyStatus"), started);
}

// MEDIA-PROXY STOP ends only what is still the proxy's. A PLAY, DTMF, RECORD
// or LISTEN running on a call without a proxy, or one that took the proxy's
// place since its start, goes on and ends as it would have. A STOP without
// a proxy is refused and says why; one of a proxy without a client ends
// without a word.
TEST_F(RobotCalls, MediaProxyStopLeavesWhatIsNotTheProxysRunning)
{
    enum class Work { Play, Dtmf, Record, Listen };
    struct Case
    {
        const char* name;
        Work work;
        bool proxy; // started before the work
    };
    const Case cases[] = {
        {"PLAY, no proxy", Work::Play, false},     {"PLAY after START", Work::Play, true},
        {"DTMF, no proxy", Work::Dtmf, false},     {"DTMF after START", Work::Dtmf, true},
        {"RECORD, no proxy", Work::Record, false}, {"RECORD after START", Work::Record, true},
        {"LISTEN, no proxy", Work::Listen, false}, {"LISTEN after START", Work::Listen, true},
    };
    const std::string played = makeTone(dir, "played.g722", 1.0);
    const std::string heard = makeTone(dir, "heard.g722", 0.6);
    start();
    size_t started = 0;
    size_t refused = 0;
    size_t plays = 0;
    size_t dtmfs = 0;
    size_t chunks = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const uint64_t serviceCall = kServiceCall + 1 + i;
        const std::string call = answeredAndUp(serviceCall, i);
        if (c.proxy) {
            send("media-proxy " + call + " start");
            waitLines(R"("Status":"started")", ++started);
        }
        const std::string sent = dir.path("sent-" + std::to_string(i) + ".g722");
        const std::string recorded = dir.path("recorded-" + std::to_string(i) + ".wav");
        const size_t from = media.mark();
        switch (c.work) {
        case Work::Play:
            media.command(R"({"cmd":"record","file":")" + sent + "\"}");
            send("play " + call + " " + played);
            break;
        case Work::Dtmf: send("dtmf " + call + " 123"); break;
        case Work::Record: send("record " + call + " " + recorded); break;
        case Work::Listen: send("listen " + call + " 320 pcm"); break;
        }
        send("media-proxy " + call + " stop");
        settle(call);
        if (c.proxy) {
            const bool sender = c.work == Work::Play || c.work == Work::Dtmf;
            const char* command = c.work == Work::Play     ? "PLAY"
                                  : c.work == Work::Dtmf   ? "DTMF"
                                  : c.work == Work::Record ? "RECORD"
                                                           : "LISTEN";
            const std::vector<std::string> logged = robottest::waitLogLines(
                *robot, "Media proxy of call " + call + ": " + command + " takes its " +
                            (sender ? "sender: the client's audio goes nowhere until the next start"
                                    : "receiver: the client gets no call audio until the next start"));
            ASSERT_EQ(logged.size(), 1u) << robottest::failureLog(robot->err());
            EXPECT_THAT(logged.front(), HasSubstr("[WRN]"));
        } else {
            const std::vector<std::string> statuses = waitLines(R"("Event":"MediaProxyStatus")", started + ++refused);
            EXPECT_EQ(statuses.size() < started + refused ? "<none>" : statuses.back(),
                      R"({"headers":{"Event":"MediaProxyStatus","CallID":)" + call +
                          R"(,"Status":"error","ErrMessage":"the call has no media proxy"}})");
        }

        switch (c.work) {
        case Work::Play: {
            // The whole file reaches the far end, then "complete".
            EXPECT_EQ(waitEvent("PlaybackStatus", 2 * ++plays).header("Status"), "complete");
            const std::string tone = mediatest::readFile(played);
            EXPECT_TRUE(support::waitUntil([&] { return mediatest::readFile(sent).size() >= tone.size(); }))
                << mediatest::readFile(sent).size() << " bytes of " << tone.size();
            media.command(R"({"cmd":"record","file":null})");
            const std::string got = mediatest::readFile(sent);
            EXPECT_TRUE(got.size() >= tone.size() && got.compare(got.size() - tone.size(), tone.size(), tone) == 0);
            break;
        }
        case Work::Dtmf: {
            EXPECT_EQ(waitEvent("DTMFStatus", 2 * ++dtmfs).header("Status"), "complete");
            std::vector<uint64_t> ended;
            for (uint64_t digit : {1u, 2u, 3u})
                if (media.waitFor(
                        [&](const JSON::Object& r) {
                            return r.getString("ev", "") == "rtp-event" && r.getUInt64("event", 99) == digit &&
                                   r.getBool("end", false);
                        },
                        from) != nullptr)
                    ended.push_back(digit);
            EXPECT_THAT(ended, testing::ElementsAre(1u, 2u, 3u));
            break;
        }
        case Work::Record:
        case Work::Listen: {
            // The far end speaks after the STOP: the recording or LISTEN
            // still takes it.
            const size_t before = media.mark();
            media.command(R"({"cmd":"stream","file":")" + heard + "\"}");
            ASSERT_NE(media.waitForEvent("stream-end", before), nullptr);
            if (c.work == Work::Listen) {
                // 0.6 s are 30 packets, a chunk each.
                chunks += 30;
                EXPECT_EQ(waitLines(R"("Event":"ListenAudioChunk")", chunks).size(), chunks);
                chunks = robottest::linesWith(robot->out(), R"("Event":"ListenAudioChunk")").size();
            }
            break;
        }
        }
        hangUp(call, serviceCall, i + 1);
        if (c.work == Work::Record) {
            const EventLine chunk = waitEvent("RecordingChunk", c.proxy ? 2 : 1);
            EXPECT_EQ(chunk.header("AudioFile"), recorded);
            EXPECT_NEAR(std::atof(chunk.header("Duration").c_str()), 0.6, 0.15);
        }
    }
}

// The proxy shares the call's one sender and one receiver with the other
// media commands: a RECORD after START takes the call's audio from the
// proxy, whose client stays connected and hears no more of the call, and a
// PLAY takes its sender; the log says each.
TEST_F(RobotCalls, MediaCommandTakingThePlaceOfTheProxyIsLogged)
{
    start();
    const std::string call = std::to_string(answeredCall());
    waitEvent("CallAnswer");
    send("media-proxy " + call + " start 320 g722 16000");
    const std::string address = EventLine(waitLines(R"("Status":"started")").front()).body();
    wsproxytest::ProxyClient client(address);
    ASSERT_TRUE(support::waitUntil([&] { return client.has("open"); }));
    const std::string tone = makeTone(dir, "tone.g722", 0.6);
    size_t from = media.mark();
    media.command(R"({"cmd":"stream","file":")" + tone + "\"}");
    ASSERT_NE(media.waitForEvent("stream-end", from), nullptr);
    // 30 packets, a frame each to the client.
    ASSERT_TRUE(support::waitUntil([&] { return client.all("audio").size() >= 25; })) << client.all("audio").size();

    send("record " + call + " " + dir.path("taken.wav"));
    const std::vector<std::string> took =
        robottest::waitLogLines(*robot, "Media proxy of call " + call + ": RECORD takes its receiver");
    ASSERT_EQ(took.size(), 1u) << robottest::failureLog(robot->err());
    EXPECT_THAT(took.front(), HasSubstr("[WRN]"));
    const size_t heard = client.all("audio").size();
    from = media.mark();
    media.command(R"({"cmd":"stream","file":")" + tone + "\"}");
    ASSERT_NE(media.waitForEvent("stream-end", from), nullptr);
    send("play " + call + " " + tone);
    EXPECT_EQ(robottest::waitLogLines(*robot, "Media proxy of call " + call + ": PLAY takes its sender").size(), 1u);
    waitLines(R"("Event":"PlaybackStatus")", 2);
    hangUp(call);
    // The recording had the far end's audio; the client at most frames that
    // were on their way.
    EXPECT_NEAR(std::atof(waitEvent("RecordingChunk").header("Duration").c_str()), 0.6, 0.15);
    EXPECT_LE(client.all("audio").size(), heard + 5);
    std::vector<std::string> statuses;
    for (const std::string& line : robottest::linesWith(robot->out(), R"("Event":"MediaProxyStatus")"))
        statuses.push_back(EventLine(line).header("Status"));
    EXPECT_THAT(statuses, testing::ElementsAre("started", "connected", "stopped", "disconnected"));
}

// A client frame the proxy cannot take ends that client's connection with a
// CLOSE that says why: over the bound of 32768 bytes (3 s of 16 kHz PCM in
// one frame) 1009, no JSON, no base64 or no audio at all (an empty payload,
// line breaks alone) 1007. Each such client is reported
// disconnected and the next one attaches; a frame just under the bound
// (0.75 s) is taken and the client goes on.
TEST_F(RobotCalls, MediaProxyClosesAClientWithTheReasonForAFrameItCannotTake)
{
    start();
    const std::string call = std::to_string(answeredCall());
    waitEvent("CallAnswer");
    send("media-proxy " + call + " start 320 pcm 16000");
    const std::string address = EventLine(waitLines(R"("Status":"started")").front()).body();
    const auto audioFrame = [](double seconds) {
        return R"({"type":"audio","payload":")" + wsproxytest::base64(std::string(size_t(seconds * 32000), '\0')) +
               "\"}";
    };
    const std::string notTaken = "frame is no JSON text with a base64 audio payload";
    const std::tuple<const char*, std::string, std::string> cases[] = {
        {"3 s in one frame", audioFrame(3), R"({"ev":"close","code":1009,"reason":"frame over 32768 bytes"})"},
        {"no JSON", "not json", R"({"ev":"close","code":1007,"reason":")" + notTaken + "\"}"},
        {"no base64", R"({"type":"audio","payload":"QUJDR"})", R"({"ev":"close","code":1007,"reason":")" + notTaken + "\"}"},
        {"empty", R"({"type":"audio","payload":""})", R"({"ev":"close","code":1007,"reason":")" + notTaken + "\"}"},
        {"LF alone", R"({"type":"audio","payload":"\n"})", R"({"ev":"close","code":1007,"reason":")" + notTaken + "\"}"},
        {"CR LF alone", R"({"type":"audio","payload":"\r\n"})", R"({"ev":"close","code":1007,"reason":")" + notTaken + "\"}"},
    };
    size_t disconnected = 0;
    for (const auto& [name, frame, close] : cases) {
        SCOPED_TRACE(name);
        wsproxytest::ProxyClient client(address);
        ASSERT_TRUE(support::waitUntil([&] { return client.has("open"); }));
        client.text(frame);
        ASSERT_TRUE(support::waitUntil([&] { return client.has("close"); }));
        EXPECT_EQ(client.last(), close);
        EXPECT_EQ(waitEvent("MediaProxyStatus", 2 * ++disconnected + 1).header("Status"), "disconnected");
    }

    wsproxytest::ProxyClient client(address);
    ASSERT_TRUE(support::waitUntil([&] { return client.has("open"); }));
    client.text(audioFrame(0.75));
    client.text(R"({"type":"message","payload":"still here"})");
    EXPECT_EQ(EventLine(waitLines(R"("Status":"message")").front()).body(), "still here");
    EXPECT_FALSE(client.has("close"));
}

// Each START puts 60 ms of silence into the call before the client's audio,
// and 16-bit PCM in frames of an odd byte count reaches the call whole: the
// byte of a sample split between two frames waits for the next one. The
// media server hears the start as silence, then the client's tone at the
// tone's own level and no louder anywhere.
TEST_F(RobotCalls, MediaProxyStartsWithSilenceAndTakesSamplesSplitBetweenFrames)
{
    start();
    const std::string call = std::to_string(answeredCall());
    waitEvent("CallAnswer");
    const std::string heard = dir.path("heard.g722");
    media.command(R"({"cmd":"record","file":")" + heard + "\"}");
    send("media-proxy " + call + " start 320 pcm 16000");
    const std::string address = EventLine(waitLines(R"("Status":"started")").front()).body();
    ASSERT_TRUE(support::waitUntil([&] { return mediatest::readFile(heard).size() >= 3 * 160; }));
    const std::string filler = mediatest::readFile(heard);

    wsproxytest::ProxyClient client(address);
    ASSERT_TRUE(support::waitUntil([&] { return client.has("open"); }));
    const std::string tone = mediatest::soxTone(16000, 1.5); // 48000 bytes, half of full scale
    ASSERT_EQ(tone.size(), 48000u);
    for (size_t at = 0; at < tone.size(); at += 8001)
        client.audio(tone.substr(at, 8001));
    // The message behind the frames: the proxy has taken them all; they go
    // out in 1.5 s.
    client.text(R"({"type":"message","payload":"sent"})");
    waitLines(R"("Status":"message")");
    support::waitUntil([&] { return mediatest::readFile(heard).size() >= filler.size() + 12000; },
                       std::chrono::seconds(15));
    media.command(R"({"cmd":"record","file":null})");
    EXPECT_EQ(mediatest::readFile(heard).size() - filler.size(), 12000u) << "the whole tone in G.722";

    // The media server's G.722 as ffmpeg decodes it, measured by sox.
    const auto decoded = [&](const std::string& name, const std::string& g722) {
        const std::string raw = dir.path(name + ".raw");
        std::string out;
        EXPECT_EQ(support::runShell("ffmpeg -v error -y -f g722 -i " + dir.write(name + ".g722", g722) +
                                        " -f s16le -ac 1 -ar 16000 " + raw,
                                    &out),
                  0)
            << out;
        return mediatest::readFile(raw);
    };
    const auto db = [](double amplitude) { return 20 * std::log10(amplitude); };
    const auto peak = [](const std::string& raw) {
        return std::max(mediatest::soxStat(raw, 16000, "Maximum amplitude"),
                        -mediatest::soxStat(raw, 16000, "Minimum amplitude"));
    };
    EXPECT_LT(db(peak(dir.write("start.raw", decoded("start", filler)))), -30) << "the start's 60 ms";

    // The tone without the decoders' first and last 50 ms.
    const std::string pcm = decoded("tone", mediatest::readFile(heard).substr(filler.size()));
    ASSERT_GE(pcm.size(), 47000u);
    const std::string middle = dir.write("middle.raw", pcm.substr(1600, pcm.size() - 3200));
    const std::string control = dir.write("control.raw", tone);
    const double rms = mediatest::soxStat(middle, 16000, "RMS     amplitude");
    const double controlRms = mediatest::soxStat(control, 16000, "RMS     amplitude");
    EXPECT_NEAR(db(rms), db(controlRms), 1.0) << "RMS " << rms << ", the tone's " << controlRms;
    EXPECT_LT(db(peak(middle)), db(peak(control)) + 2.0) << "no noise louder than the tone";
}

} // namespace

namespace {

// Replaces every ${name} in text.
std::string substituted(std::string text, const std::vector<std::pair<std::string, std::string>>& values)
{
    for (const auto& [name, value] : values) {
        const std::string key = "${" + name + "}";
        for (size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), value);
    }
    return text;
}

// The call demo that scripts/run.sh --call shows: the service rings, the
// robot answers, plays and records, the media server stops the call.
TEST(RobotExample, CallIsAnsweredPlayedAndRecorded)
{
    const std::string examples = std::string(PELLQUIST_SOURCE_DIR) + "/examples/";
    support::TempDir work;
    const std::string tone = makeTone(work, "tone.g722", 1.0);
    const std::string mediaScenario =
        work.write("media.jsonl", substituted(mediatest::readFile(examples + "call-media.jsonl"), {{"TONE", tone}}));
    MediaPeer media({.scenarioFile = mediaScenario});
    const std::string serviceScenario = work.write(
        "standin.jsonl", substituted(mediatest::readFile(examples + "call-standin.jsonl"), {{"MEDIA", media.url("/conf/")}}));
    ServicePeer peer({.scenarioFile = serviceScenario});
    support::TempFile session(substituted(mediatest::readFile(examples + "call.cmd"),
                                          {{"SERVICE", "ws://127.0.0.1:" + std::to_string(peer.port()) + "/chat"},
                                           {"TONE", tone},
                                           {"RECORDING", work.path("call.wav")}}));
    RobotProcess robot({"-e", session.path()});
    robot.closeInput();
    // The session waits 19 s in all.
    ASSERT_EQ(robot.wait(std::chrono::milliseconds(60000)), 0) << robot.err();
    std::vector<std::string> calls;
    for (const std::string& line : robottest::linesWith(robot.out(), "\"Event\":\"C"))
        calls.push_back(EventLine(line).header("Event"));
    EXPECT_THAT(calls, testing::ElementsAre("Connected", "CallIncoming", "CallAnswer", "CallRT", "ConferenceReady",
                                            "CallHangup"))
        << robot.out();
    EXPECT_EQ(robottest::linesWith(robot.out(), R"("PlaybackStatus")").size(), 2u) << robot.out();
    const std::vector<std::string> chunks = robottest::linesWith(robot.out(), R"("RecordingChunk")");
    ASSERT_EQ(chunks.size(), 1u) << robot.out();
    // The event names the file the demo keeps.
    EXPECT_EQ(EventLine(chunks[0]).header("AudioFile"), work.path("call.wav"));
    // The media server ended the call, not SHUTDOWN: its stoped went out on
    // the open link (the step fails on a link the robot has closed), and the
    // robot, whose leg the server ended, said no stoped of its own (it says
    // one when it hangs up first).
    const JSON::Object* stop = media.waitFor(
        [](const JSON::Object& r) { return r.getString("ev", "") == "reply" && r.getString("cmd", "") == "stoped"; });
    EXPECT_TRUE(stop && stop->getBool("ok", false)) << (stop ? stop->getString("error", "") : "no stoped step ran");
    ASSERT_NE(media.waitForEvent("closed"), nullptr);
    EXPECT_THAT(media.records("stoped"), testing::IsEmpty());
    // The media server's tone runs from the joining on until 3 s after the
    // robot's playback began, and PLAY follows RECORD at once: the recording
    // holds about those 3 s (2.98 to 3.04 s with eight runs at once on two
    // cores). Less: packets a stalled stand-in skips; more: the start of the
    // playback after RECORD, a late timer. Had the call run on to SHUTDOWN,
    // 5 s after PLAY, it would hold 5 s.
    const double seconds = probedSeconds(work.path("call.wav"));
    EXPECT_GE(seconds, 2.7) << robot.out();
    EXPECT_LE(seconds, 3.5) << robot.out();
    EXPECT_NE(peer.tryWaitFor([](const JSON::Object& r) { return r.getString("what", "") == "accept"; }, 1000),
              nullptr);
    // A clean run gives the operator nothing to look at: the call's control
    // link is closed in order before it goes.
    EXPECT_THAT(robottest::linesWith(robot.err(), "[PNC]"), testing::IsEmpty());
    EXPECT_THAT(robottest::linesWith(robot.err(), "destroy with active connection"), testing::IsEmpty());
}

} // namespace
