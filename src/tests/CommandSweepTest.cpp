// Every command of the command language in each state a user meets that
// applies to it, through the built program against the service stand-in and
// the media stand-in: no connection, before the first login, a chat not yet
// described, a chat the persona may not use, a persona the account does not
// have, a call id that names no call, an incoming call still ringing, a call
// whose media is not up, the robot's own outgoing call, a call that has
// ended, a call with no media proxy, a call with nothing playing. One table,
// grouped by command; each cell says the events that answer the command in
// that state (on its context, its call, or naming it), the log line it
// leaves, whether anything of it may reach the service and what must, and
// the DTMF digits it reports once the call's media is up. Every event the
// commands of a state bring is some cell's: nothing comes that no cell
// expects. One program run serves every cell of a state, each cell on its
// own context id, chat and call.
#include "EventLine.h"
#include "RobotProcess.h"
#include "support/MediaPeer.h"
#include "support/ServicePeer.h"
#include "support/TestSupport.h"
#include "support/WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using robottest::EventLine;
using robottest::kConnected;
using robottest::RobotProcess;
using robottest::replaced;
using support::MediaPeer;
using support::ServicePeer;
using testing::HasSubstr;

namespace {

constexpr const char* kNotConnected = "the robot is not connected";
constexpr const char* kNoLogin = "the robot did not log in within 1500 ms";
constexpr const char* kNoMedia = "the call has no media yet";
// Alice's (the robot's, 1001) private chat with Bob (1002): messages that
// show what went before them went out.
constexpr const char* kBobs = "E903000000000000EA03000000000000";
// The context of the look-up that closes a state's commands: once it is
// answered, every command before it has run.
constexpr uint32_t kFence = 999;

enum class State
{
    NoConnection,    // no CONNECT given
    BeforeLogin,     // in CONNECT's write, the service not reachable in time
    UndescribedChat, // logged in; a group chat of the robot's, not seen before
    UndescribedForbiddenChat, // logged in; a group chat without the robot, not seen before
    ForbiddenChat,   // logged in; a group chat without the robot, described so
    UnknownPersona,  // logged in; a persona the account does not have
    UnknownCall,     // a call id that names no call
    Ringing,         // an incoming call, not answered yet
    MediaNotUp,      // an incoming call answered, not yet put through
    OwnOutgoingCall, // the robot's own call, confirmed by the service, not put through
    EndedCall,       // a call the far end ended
    NoProxy,         // a call with its media up and no media proxy
    NothingPlaying,  // a call with its media up and no playback
};

const char* stateName(State state)
{
    switch (state) {
    case State::NoConnection: return "NoConnection";
    case State::BeforeLogin: return "BeforeLogin";
    case State::UndescribedChat: return "UndescribedChat";
    case State::UndescribedForbiddenChat: return "UndescribedForbiddenChat";
    case State::ForbiddenChat: return "ForbiddenChat";
    case State::UnknownPersona: return "UnknownPersona";
    case State::UnknownCall: return "UnknownCall";
    case State::Ringing: return "Ringing";
    case State::MediaNotUp: return "MediaNotUp";
    case State::OwnOutgoingCall: return "OwnOutgoingCall";
    case State::EndedCall: return "EndedCall";
    case State::NoProxy: return "NoProxy";
    case State::NothingPlaying: return "NothingPlaying";
    }
    return "?";
}

bool callState(State state)
{
    return state >= State::UnknownCall;
}

// One event a cell expects: its name and texts its line holds. A pooled
// event carries neither a context nor a call id: it is told from the
// state's other such events only by its contents.
struct Want
{
    std::string event;
    std::vector<std::string> holds = {};
    bool pooled = false;
};

std::string text(const char* name, const std::string& value)
{
    return "\"" + std::string(name) + "\":\"" + value + "\"";
}

Want error(const char* command, const std::string& why)
{
    return {"Error", {text("OpInfo", command), text("ErrInfo", why)}};
}

// MEDIA-PROXY STOP on a call without a proxy.
const Want noProxy = {"MediaProxyStatus", {text("Status", "error"), text("ErrMessage", "the call has no media proxy")}};

// The status event of a media command on a call without media.
Want noMedia(const char* event)
{
    return {event, {text("Status", "error"), text("ErrMessage", kNoMedia)}};
}

// What must reach the service of a command that is not refused: a record
// of the service stand-in that this tells, given the cell's chat and its
// call's id with the service.
using Reaches = bool (*)(const JSON::Object& record, const std::string& chat, uint64_t serviceCall);

// A packet from the robot of that name naming the chat.
bool packetIn(const JSON::Object& r, const char* name, const std::string& chat)
{
    return r.getString("ev", "") == "packet" && r.getString("dir", "") == "in" && r.getString("name", "") == name &&
           r.safeObject("fixed").getString("chat", "") == chat;
}

// WIPE-MESSAGE of message 1: the chat message that wipes it.
bool wipesMessage1(const JSON::Object& r, const std::string& chat, uint64_t)
{
    return packetIn(r, "ChatMessage", chat) && ServicePeer::fixed(r, "value_a") == 1;
}

// TYPING-INDICATOR for 5 s: the notification the others see.
bool typing5s(const JSON::Object& r, const std::string& chat, uint64_t)
{
    return packetIn(r, "NotifyMessage", chat) && ServicePeer::text(r, 15) == R"({"type":"typing", "timeout":5})";
}

// OPEN-CHAT of a group chat: its load request.
bool launchesRoom(const JSON::Object& r, const std::string& chat, uint64_t)
{
    return packetIn(r, "RoomLaunch", chat);
}

// ANSWER: the call's accept.
bool accepts(const JSON::Object& r, const std::string&, uint64_t serviceCall)
{
    return r.getString("ev", "") == "phone_call" && r.getString("what", "") == "accept" &&
           r.getUInt64("call_id", 0) == serviceCall;
}

struct Cell
{
    State state;
    std::vector<Want> answer;   // in order; a pooled one before a keyed one comes before it
    std::string log = {};       // a log line the command leaves
    bool refused = true;        // nothing of it reaches the service
    std::string line = {};      // the command lines, when not the row's
    bool opens = false;            // refused, yet the chat taken on trust is opened with the service
    Reaches reaches = nullptr;  // what reaches the service (see above)
    std::string digits = {};    // sent by the far end once the call's media is up: a DTMFChar each
};

struct Row
{
    // "{CTX}" stands for the cell's context id, "{CHAT}" for its chat,
    // "{CALL}" for its call id, "{DIR}/" for a folder of its own, "{TONE}"
    // for a 4 s G.722 file, "{SERVICE}" for the service's address.
    std::string line;
    std::vector<Cell> cells;
};

// A command answered with a pooled event, and a command behind it whose
// answer, on the cell's context, comes after that event: the pooled event
// is told to be the first command's by where it comes.
std::string fenced(const std::string& command)
{
    return command + "\nget-chat-title 0 {CHAT} {CTX}";
}

// CALL, HOST-MEETING and JOIN-MEETING refused before anything is placed,
// fenced.
std::vector<Want> callRefused(const std::string& why)
{
    return {{"CallFailed", {text("Error", why)}, true}, {"ChatTitle", {text("Error", why), R"("body":"")"}}};
}

// A persona the account does not have, named by a command without a context.
Want noPersona(const std::string& persona)
{
    return {"InvalidPersona", {"\"PersonaUID\":" + persona}, true};
}

const std::string kMessage = "send-message 0 {CHAT} {CTX} <<json\n{\"text\":\"sweep\",\"wait\":true}";

const std::vector<Row>& table()
{
    static const std::vector<Row> rows = {
        // ---- chats
        {kMessage,
         {
             {State::NoConnection, {{"ChatMessageFailed", {text("ChatID", "{CHAT}"), text("Error", kNotConnected)}}}},
             {State::BeforeLogin, {{"ChatMessageFailed", {text("ChatID", "{CHAT}"), text("Error", kNoLogin)}}}},
             {State::UndescribedChat, {{"ChatMessageObjectId"}, {"ChatMessageSent", {R"("body":"sweep")"}}}, {}, false},
             // Taken on trust, its chat is opened with the service; the
             // message itself is withdrawn, never sent.
             {State::UndescribedForbiddenChat, {{"ChatMessageObjectId"}, {"InvalidChat", {text("ChatID", "{CHAT}")}}},
              {}, true, {}, true},
             {State::ForbiddenChat, {{"InvalidChat", {text("ChatID", "{CHAT}")}}}},
         }},
        {"forward-message 0 1 {CHAT} {CHAT} {CTX}",
         {
             {State::NoConnection, {{"ChatMessageFailed", {text("Error", kNotConnected)}}}},
             {State::BeforeLogin, {{"ChatMessageFailed", {text("Error", kNoLogin)}}}},
             {State::UndescribedChat,
              {{"ChatMessageFailed", {"\"Error\":\"message 1 is not among the loaded messages of chat {CHAT}"}}}},
             // It waits for the description of the chat it forwards from.
             {State::UndescribedForbiddenChat, {{"InvalidChat", {text("ChatID", "{CHAT}")}}}},
             {State::ForbiddenChat, {{"InvalidChat", {text("ChatID", "{CHAT}")}}, {"InvalidChat", {text("ChatID", "{CHAT}")}}}},
         }},
        {"get-message-status 0 1 {CHAT} {CTX}",
         {
             {State::NoConnection, {{"ChatMessageStatus", {"\"Found\":false", text("Error", kNotConnected)}}}},
             {State::BeforeLogin, {{"ChatMessageStatus", {"\"Found\":false", text("Error", kNoLogin)}}}},
             {State::UndescribedChat, {{"ChatMessageStatus", {"\"Found\":false}"}}}},
             {State::UndescribedForbiddenChat, {{"InvalidChat", {text("ChatID", "{CHAT}")}}}},
             {State::ForbiddenChat, {{"InvalidChat", {text("ChatID", "{CHAT}")}}}},
         }},
        {"delete-message 0 {CHAT} 1 {CTX}",
         {
             {State::NoConnection, {error("DELETE-MESSAGE", kNotConnected)}},
             {State::BeforeLogin, {error("DELETE-MESSAGE", kNoLogin)}},
             {State::UndescribedChat, {}, "message 1 is not among the loaded messages of chat {CHAT}"},
             {State::UndescribedForbiddenChat, {{"InvalidChat", {text("ChatID", "{CHAT}")}}}},
             {State::ForbiddenChat, {{"InvalidChat", {text("ChatID", "{CHAT}")}}}},
         }},
        {"wipe-message 0 {CHAT} 1 {CTX}",
         {
             {State::NoConnection, {error("WIPE-MESSAGE", kNotConnected)}},
             {State::BeforeLogin, {error("WIPE-MESSAGE", kNoLogin)}},
             {State::UndescribedChat, {}, {}, false, {}, false, wipesMessage1},
             {State::UndescribedForbiddenChat, {{"InvalidChat", {text("ChatID", "{CHAT}")}}}},
             {State::ForbiddenChat, {{"InvalidChat", {text("ChatID", "{CHAT}")}}}},
         }},
        {"typing-indicator 0 {CHAT} 5 {CTX}",
         {
             {State::NoConnection, {error("TYPING-INDICATOR", kNotConnected)}},
             {State::BeforeLogin, {error("TYPING-INDICATOR", kNoLogin)}},
             {State::UndescribedChat, {}, {}, false, {}, false, typing5s},
             {State::UndescribedForbiddenChat, {{"InvalidChat", {text("ChatID", "{CHAT}")}}}},
             {State::ForbiddenChat, {{"InvalidChat", {text("ChatID", "{CHAT}")}}}},
         }},
        {"open-chat 0 {CHAT} {CTX}",
         {
             {State::NoConnection, {error("OPEN-CHAT", kNotConnected)}},
             {State::BeforeLogin, {error("OPEN-CHAT", kNoLogin)}},
             {State::UndescribedChat, {}, {}, false, {}, false, launchesRoom},
             {State::UndescribedForbiddenChat, {{"InvalidChat", {text("ChatID", "{CHAT}")}}}},
             {State::ForbiddenChat, {{"InvalidChat", {text("ChatID", "{CHAT}")}}}},
         }},
        {"get-chat-title 0 {CHAT} {CTX}",
         {
             {State::NoConnection, {{"ChatTitle", {text("Error", kNotConnected), R"("body":"")"}}}},
             {State::BeforeLogin, {{"ChatTitle", {text("Error", kNoLogin), R"("body":"")"}}}},
             {State::UndescribedChat, {{"ChatTitle", {text("ChatID", "{CHAT}"), R"("body":"Team {CHAT}")"}}}},
             {State::UndescribedForbiddenChat, {{"InvalidChat", {text("ChatID", "{CHAT}")}}}},
             {State::ForbiddenChat, {{"InvalidChat", {text("ChatID", "{CHAT}")}}}},
         }},
        {"get-history-item 0 {CHAT} 0 {CTX}",
         {
             {State::NoConnection, {{"ChatHistoryItem", {text("Status", "not-found"), text("Error", kNotConnected)}}}},
             {State::BeforeLogin, {{"ChatHistoryItem", {text("Status", "not-found"), text("Error", kNoLogin)}}}},
             {State::UndescribedChat, {{"ChatHistoryItem", {text("Status", "not-found")}}}},
             {State::UndescribedForbiddenChat, {{"InvalidChat", {text("ChatID", "{CHAT}")}}}},
             {State::ForbiddenChat, {{"InvalidChat", {text("ChatID", "{CHAT}")}}}},
         }},
        {"get-history-bulk 0 {CHAT} 0 {CTX} 3",
         {
             {State::NoConnection, {{"ChatHistoryBulk", {text("Error", kNotConnected), R"("body":"[]")"}}}},
             {State::BeforeLogin, {{"ChatHistoryBulk", {text("Error", kNoLogin), R"("body":"[]")"}}}},
             {State::UndescribedChat, {{"ChatHistoryBulk", {R"("body":"[]")"}}}},
             {State::UndescribedForbiddenChat, {{"InvalidChat", {text("ChatID", "{CHAT}")}}}},
             {State::ForbiddenChat, {{"InvalidChat", {text("ChatID", "{CHAT}")}}}},
         }},
        // ---- contacts, numbers, meetings
        {"get-contact 0 1002 {CTX}",
         {
             {State::NoConnection, {{"ContactItem", {text("Status", "not-found"), text("Error", kNotConnected)}}}},
             {State::BeforeLogin, {{"ContactItem", {text("Status", "not-found"), text("Error", kNoLogin)}}}},
         }},
        {"lookup-phone-number +15550100 {CTX}",
         {
             {State::NoConnection, {{"PhoneNumberInfo", {"\"UserID\":0", text("Error", kNotConnected)}}}},
             {State::BeforeLogin,
              {{"PhoneNumberInfo", {"\"UserID\":0", text("Error", "the service did not answer within 1500 ms")}}}},
         }},
        {"meeting-invite 0 accept 777",
         {
             {State::NoConnection, {error("MEETING-INVITE", kNotConnected)}},
             {State::BeforeLogin, {error("MEETING-INVITE", kNoLogin)}},
             {State::UnknownPersona, {noPersona("10")}, {}, true, "meeting-invite 10 accept 777"},
         }},
        {"host-meeting 0",
         {
             {State::NoConnection, callRefused(kNotConnected), {}, true, fenced("host-meeting 0")},
             {State::BeforeLogin, callRefused(kNoLogin), {}, true, fenced("host-meeting 0")},
             {State::UnknownPersona, {noPersona("8")}, {}, true, "host-meeting 8"},
         }},
        {"join-meeting 0 1002 did-x",
         {
             {State::NoConnection, callRefused(kNotConnected), {}, true, fenced("join-meeting 0 1002 did-x")},
             {State::BeforeLogin, callRefused(kNoLogin), {}, true, fenced("join-meeting 0 1002 did-x")},
             {State::UnknownPersona, {noPersona("9")}, {}, true, "join-meeting 9 1002 did-x"},
         }},
        // ---- calls
        {"call 0 200",
         {
             {State::NoConnection, callRefused(kNotConnected), {}, true, fenced("call 0 200")},
             {State::BeforeLogin, callRefused(kNoLogin), {}, true, fenced("call 0 200")},
             {State::UnknownPersona, {noPersona("7")}, {}, true, "call 7 200"},
         }},
        {"answer {CALL}",
         {
             {State::NoConnection, {error("ANSWER", kNotConnected)}},
             {State::UnknownCall, {}, "Couldn't find call ID {CALL}"},
             {State::Ringing, {}, {}, false, {}, false, accepts},
             {State::MediaNotUp, {error("ANSWER", "the call is answered already")}},
             {State::OwnOutgoingCall, {error("ANSWER", "the call is the robot's own outgoing call")}},
             {State::EndedCall, {}, "Couldn't find call ID {CALL}"},
         }},
        {"hangup {CALL}",
         {
             {State::NoConnection, {error("HANGUP", kNotConnected)}},
             {State::UnknownCall, {}, "Couldn't find call ID {CALL}"},
             {State::Ringing, {{"CallHangup"}}, {}, false},
             {State::MediaNotUp, {{"CallHangup"}}, {}, false},
             {State::OwnOutgoingCall, {{"CallHangup"}}, {}, false},
             {State::EndedCall, {}, "Couldn't find call ID {CALL}"},
         }},
        {"play {CALL} {TONE}",
         {
             {State::NoConnection, {error("PLAY", kNotConnected)}},
             {State::UnknownCall, {}, "Couldn't find call ID {CALL}"},
             {State::Ringing, {noMedia("PlaybackStatus")}, "PLAY of call {CALL} not run: the call has no media yet"},
             {State::MediaNotUp, {noMedia("PlaybackStatus")}, "PLAY of call {CALL} not run: the call has no media yet"},
             {State::OwnOutgoingCall, {noMedia("PlaybackStatus")}, "PLAY of call {CALL} not run: the call has no media yet"},
             {State::EndedCall, {}, "Couldn't find call ID {CALL}"},
         }},
        {"play-ctl {CALL} pause",
         {
             {State::NoConnection, {error("PLAY-CTL", kNotConnected)}},
             {State::UnknownCall, {}, "Couldn't find call ID {CALL}"},
             {State::Ringing, {}},
             {State::MediaNotUp, {}},
             {State::OwnOutgoingCall, {}},
             {State::EndedCall, {}, "Couldn't find call ID {CALL}"},
             {State::NothingPlaying, {}, {}, true,
              "play-ctl {CALL} stop\nplay-ctl {CALL} pause\nplay-ctl {CALL} resume\nplay-ctl {CALL} forward 2\n"
              "play-ctl {CALL} rewind 2"},
         }},
        {"record {CALL} {DIR}/r.wav",
         {
             {State::NoConnection, {error("RECORD", kNotConnected)}},
             {State::UnknownCall, {}, "Couldn't find call ID {CALL}"},
             {State::Ringing, {noMedia("RecordingStatus")}, "RECORD of call {CALL} not run: the call has no media yet"},
             {State::MediaNotUp, {noMedia("RecordingStatus")}, "RECORD of call {CALL} not run: the call has no media yet"},
             {State::OwnOutgoingCall, {noMedia("RecordingStatus")},
              "RECORD of call {CALL} not run: the call has no media yet"},
             {State::EndedCall, {}, "Couldn't find call ID {CALL}"},
         }},
        {"listen {CALL} 320 pcm",
         {
             {State::NoConnection, {error("LISTEN", kNotConnected)}},
             {State::UnknownCall, {}, "Couldn't find call ID {CALL}"},
             {State::Ringing, {noMedia("RecordingStatus")}, "LISTEN of call {CALL} not run: the call has no media yet"},
             {State::MediaNotUp, {noMedia("RecordingStatus")}, "LISTEN of call {CALL} not run: the call has no media yet"},
             {State::OwnOutgoingCall, {noMedia("RecordingStatus")},
              "LISTEN of call {CALL} not run: the call has no media yet"},
             {State::EndedCall, {}, "Couldn't find call ID {CALL}"},
         }},
        {"listen-dtmf {CALL}",
         {
             {State::NoConnection, {error("LISTEN-DTMF", kNotConnected)}},
             {State::UnknownCall, {}, "Couldn't find call ID {CALL}"},
             // Kept: it starts with the media, and the digits come.
             {State::Ringing, {}, "DTMF of call {CALL} reported once its media is up", true, {}, false, {}, "4#"},
             {State::MediaNotUp, {}, "DTMF of call {CALL} reported once its media is up", true, {}, false, {}, "4#"},
             {State::OwnOutgoingCall, {}, "DTMF of call {CALL} reported once its media is up", true, {}, false, {},
              "4#"},
             {State::EndedCall, {}, "Couldn't find call ID {CALL}"},
         }},
        {"dtmf {CALL} 12",
         {
             {State::NoConnection, {error("DTMF", kNotConnected)}},
             {State::UnknownCall, {}, "Couldn't find call ID {CALL}"},
             {State::Ringing, {noMedia("DTMFStatus")}, "DTMF of call {CALL} not run: the call has no media yet"},
             {State::MediaNotUp, {noMedia("DTMFStatus")}, "DTMF of call {CALL} not run: the call has no media yet"},
             {State::OwnOutgoingCall, {noMedia("DTMFStatus")}, "DTMF of call {CALL} not run: the call has no media yet"},
             {State::EndedCall, {}, "Couldn't find call ID {CALL}"},
         }},
        {"delay {CALL} 100",
         {
             {State::NoConnection, {error("DELAY", kNotConnected)}},
             {State::UnknownCall, {}, "Couldn't find call ID {CALL}"},
             {State::Ringing, {noMedia("DelayComplete")}, "DELAY of call {CALL} not run: the call has no media yet"},
             {State::MediaNotUp, {noMedia("DelayComplete")}, "DELAY of call {CALL} not run: the call has no media yet"},
             {State::OwnOutgoingCall, {noMedia("DelayComplete")},
              "DELAY of call {CALL} not run: the call has no media yet"},
             {State::EndedCall, {}, "Couldn't find call ID {CALL}"},
         }},
        {"rt {CALL} SWEEP",
         {
             {State::NoConnection, {error("RT", kNotConnected)}},
             {State::UnknownCall, {}, "Couldn't find call ID {CALL}"},
             {State::Ringing, {noMedia("CallRT")}, "RT of call {CALL} not run: the call has no media yet"},
             {State::MediaNotUp, {noMedia("CallRT")}, "RT of call {CALL} not run: the call has no media yet"},
             {State::OwnOutgoingCall, {noMedia("CallRT")}, "RT of call {CALL} not run: the call has no media yet"},
             {State::EndedCall, {}, "Couldn't find call ID {CALL}"},
         }},
        {"media-proxy {CALL} stop",
         {
             {State::NoConnection, {error("MEDIA-PROXY", kNotConnected)}},
             {State::UnknownCall, {}, "Couldn't find call ID {CALL}"},
             {State::Ringing, {noMedia("MediaProxyStatus")},
              "MEDIA-PROXY of call {CALL} not run: the call has no media yet"},
             {State::MediaNotUp, {noMedia("MediaProxyStatus")},
              "MEDIA-PROXY of call {CALL} not run: the call has no media yet"},
             {State::OwnOutgoingCall, {noMedia("MediaProxyStatus")},
              "MEDIA-PROXY of call {CALL} not run: the call has no media yet"},
             {State::EndedCall, {}, "Couldn't find call ID {CALL}"},
             {State::NoProxy, {noProxy}},
             // What plays goes on: the stop of no proxy does not end it,
             // and PLAY-CTL then stops it.
             {State::NoProxy,
              {{"PlaybackStatus", {text("Status", "inprogress")}}, noProxy,
               {"PlaybackStatus", {text("Status", "cancel")}}},
              {}, true, "play {CALL} {TONE}\nmedia-proxy {CALL} stop\nplay-ctl {CALL} stop"},
         }},
        // ---- timers
        {"create-timer 5 {CALL} - 1",
         {
             {State::NoConnection, {error("CREATE-TIMER", kNotConnected)}},
             {State::UnknownCall, {{"Timer", {"\"TimerID\":5"}}}},
             {State::EndedCall, {{"Timer", {"\"TimerID\":5"}}}},
         }},
        {"delete-timer 6",
         {
             {State::NoConnection, {error("DELETE-TIMER", kNotConnected)}},
             {State::BeforeLogin, {}},
         }},
        // ---- event channels and the session; the last ones of a state
        // may change it.
        {"send-alarm {CTX}",
         {
             {State::NoConnection, {{"Alarm"}}},
             {State::NoConnection, {{"Alarm", {}, true}}, {}, true, "send-alarm 0"},
         }},
        {"pump-queue {CTX}",
         {
             {State::NoConnection, {}},
         }},
        {"set-handler sweep {CTX}",
         {
             {State::NoConnection, {}},
         }},
        {"echo sweep {CTX}",
         {
             {State::NoConnection, {}, "--- ECHO : sweep {CTX}"},
         }},
        {"wait 0.01",
         {
             {State::NoConnection, {}, "Waiting for 10000 USec"},
         }},
        {"help",
         {
             {State::NoConnection, {}, "media-proxy <callId> {start [<samples> [<frame> [<rate>]]]|stop}"},
         }},
        {"shutdown",
         {
             {State::NoConnection, {}},
         }},
        {"connect {SERVICE} alice t",
         {
             {State::UndescribedChat, {error("CONNECT", "Connection already exists")}},
             // The first is refused for good and leaves nothing: the next connects.
             {State::NoConnection,
              {error("CONNECT", "refused unencrypted connection to '192.0.2.10': the login and the token would "
                                "travel in clear (use a wss or https URL)"),
               {"Connected", {}, true}},
              {}, false, "connect ws://192.0.2.10:9/chat alice t\nconnect {SERVICE} alice t"},
         }},
    };
    return rows;
}

// A cell of the table with what its run gave it.
struct Placed
{
    const Row* row;
    const Cell* cell;
    uint32_t context;
    std::string chat;       // empty: none of its own
    uint32_t call = 0;      // the robot's call id; 0: none
    uint64_t serviceCall = 0;
    std::string lines;      // as written
    std::string command;    // the command word, upper case

    std::string fill(const std::string& text) const
    {
        std::string out = replaced(text, "{CTX}", std::to_string(context));
        out = replaced(out, "{CALL}", std::to_string(call));
        return chat.empty() ? out : replaced(out, "{CHAT}", chat);
    }
};

std::string upper(std::string word)
{
    for (char& c : word)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return word;
}

class CommandSweep : public ::testing::TestWithParam<State>
{
protected:
    void SetUp() override
    {
        peer.command(R"({"cmd":"account","name":"alice","uid":1001,"token":"t"})");
        peer.command(R"({"cmd":"directory_user","uid":1002,"name":"Bob"})");
        dir.write("tone4s.g722", std::string(32000, '\x55')); // 4 s of G.722
    }

    std::string tone() const { return dir.path("tone4s.g722"); }
    std::string service() const { return "ws://127.0.0.1:" + std::to_string(peer.port()) + "/chat"; }

    void start(const std::string& environment = {})
    {
        robot = std::make_unique<RobotProcess>(robottest::Shell{}, environment + " exec \"$0\" -");
    }
    void login()
    {
        robot->write(robottest::connectLine(peer.port()));
        ASSERT_TRUE(robot->waitForOut(kConnected)) << robot->err();
    }
    void phoneCall(const std::string& kind, uint64_t serviceCall, const std::string& fields = {})
    {
        peer.command(R"({"cmd":"phone_call","kind":")" + kind + R"(","call_id":)" + std::to_string(serviceCall) +
                     fields + "}");
    }
    // The n-th (from 1) line of the event, once it has come.
    EventLine nthEvent(const std::string& name, size_t n)
    {
        const std::vector<std::string> lines = robottest::waitLines(*robot, "{\"headers\":{\"Event\":\"" + name + "\"", n);
        return EventLine(lines.size() < n ? "{}" : lines[n - 1]);
    }
    // An incoming call from Carol (2002): rung, and its robot call id.
    uint32_t ring(uint64_t serviceCall, size_t nth)
    {
        const std::string sbc = media ? media->url("/conf/") : "ws://127.0.0.1:1/conf/";
        phoneCall("info", serviceCall,
                  R"(,"direction":1,"status":2,"local_number":"100","remote_uid":2002,"remote_number":"200",)"
                  R"("remote_name":"Carol","sbc":")" + sbc + R"(","did":"4455","ac":"9911","key":"k3y")");
        return static_cast<uint32_t>(nthEvent("CallIncoming", nth).number("CallID"));
    }
    void waitAccept(uint64_t serviceCall)
    {
        const JSON::Object& accept =
            peer.waitFor([](const JSON::Object& r) { return r.getString("what", "") == "accept"; });
        EXPECT_EQ(accept.getUInt64("call_id", 0), serviceCall);
    }

    // Gives each cell of the state its context, chat and call.
    void place(State state);
    void setUpCalls(State state);

    ServicePeer peer;
    std::unique_ptr<MediaPeer> media;
    support::TempDir dir;
    std::unique_ptr<RobotProcess> robot;
    std::vector<Placed> cells;
};

void CommandSweep::place(State state)
{
    uint32_t index = 0;
    for (const Row& row : table())
        for (const Cell& cell : row.cells) {
            if (cell.state != state)
                continue;
            ++index;
            Placed p{&row, &cell, 1000u * (static_cast<uint32_t>(state) + 1) + index, {}, 0, 0, {}, {}};
            const std::string& line = cell.line.empty() ? row.line : cell.line;
            p.command = upper(row.line.substr(0, row.line.find(' ')));
            if (line.find("{CHAT}") != std::string::npos) {
                // A group chat of its own: 32 hex digits.
                char id[33];
                std::snprintf(id, sizeof id, "%02X%02X0000000000104300000000000000", static_cast<unsigned>(state),
                              index);
                p.chat = id;
            }
            if (state == State::UnknownCall)
                p.call = 900 + index;
            p.lines = line;
            cells.push_back(std::move(p));
        }
}

// The calls of a call state's cells, one each.
void CommandSweep::setUpCalls(State state)
{
    size_t incoming = 0;
    size_t outgoing = 0;
    size_t answered = 0;
    size_t hungUp = 0;
    for (Placed& p : cells) {
        p.serviceCall = 100 + p.context;
        switch (state) {
        case State::Ringing:
            p.call = ring(p.serviceCall, ++incoming);
            break;
        case State::MediaNotUp:
            p.call = ring(p.serviceCall, ++incoming);
            robot->write("answer " + std::to_string(p.call) + "\n");
            waitAccept(p.serviceCall);
            break;
        case State::OwnOutgoingCall: {
            robot->write("call 0 20" + std::to_string(outgoing) + "\n");
            p.call = static_cast<uint32_t>(nthEvent("CallOutgoing", ++outgoing).number("CallID"));
            peer.waitFor([](const JSON::Object& r) { return r.getString("what", "") == "start"; });
            phoneCall("start", p.serviceCall, R"(,"local_number":)" + std::to_string(p.call));
            // The robot has taken the start: before it, HANGUP would close
            // the call on the robot's side alone.
            robottest::waitLogLines(*robot, robottest::callStarted(p.call, p.serviceCall));
            break;
        }
        case State::EndedCall:
            p.call = ring(p.serviceCall, ++incoming);
            phoneCall("closed", p.serviceCall);
            nthEvent("CallHangup", ++hungUp);
            break;
        case State::NoProxy:
        case State::NothingPlaying:
            p.call = ring(p.serviceCall, ++incoming);
            robot->write("answer " + std::to_string(p.call) + "\n");
            waitAccept(p.serviceCall);
            phoneCall("status", p.serviceCall, R"(,"status":3)");
            nthEvent("CallAnswer", ++answered);
            break;
        default:
            break;
        }
    }
}

TEST_P(CommandSweep, EachCommandGetsTheAnswerTheDocumentsGiveForTheState)
{
    const State state = GetParam();
    place(state);
    ASSERT_FALSE(cells.empty());
    const bool withMedia = state == State::NoProxy || state == State::NothingPlaying ||
                           std::any_of(cells.begin(), cells.end(), [](const Placed& p) { return !p.cell->digits.empty(); });
    if (withMedia) {
        media = std::make_unique<MediaPeer>();
        media->command(R"({"cmd":"set","echo":false,"connectionId":4242})");
    }
    for (const Placed& p : cells)
        if (!p.chat.empty())
            peer.command(std::string(state == State::UndescribedChat ? R"({"cmd":"shared_chat","chat":")"
                                                                     : R"({"cmd":"directory_chat","chat":")") +
                         p.chat + R"(","title":"Team )" +
                         p.chat + R"(","members":)" + (state == State::UndescribedChat ? "[1001,1002]" : "[1002]") +
                         "}");

    switch (state) {
    case State::NoConnection:
        start();
        break;
    case State::BeforeLogin:
        peer.command(R"({"cmd":"upgrade","close":true})");
        start("PELLQUIST_HISTORY_TIMEOUT_MS=1500 PELLQUIST_LOOKUP_TIMEOUT_MS=1500 PELLQUIST_RECONNECT_SCALE=0.05");
        break;
    default:
        start();
        login();
        setUpCalls(state);
        if (state == State::ForbiddenChat)
            for (const Placed& p : cells) {
                // The service's description of the chat has come.
                const std::string context = std::to_string(p.context + 500);
                robot->write("get-chat-title 0 " + p.chat + " " + context + "\n");
                robottest::waitLines(*robot, R"({"headers":{"Event":"InvalidChat","ChanID":)" + context + ",");
            }
        break;
    }
    // Every cell's lines in one write.
    std::string lines;
    for (const Placed& p : cells)
        lines += replaced(replaced(replaced(p.fill(p.lines), "{DIR}/", dir.path("") + std::to_string(p.context) + "-"),
                                   "{TONE}", tone()),
                          "{SERVICE}", service()) +
                 "\n";
    if (state == State::BeforeLogin)
        lines = robottest::connectLine(peer.port()) + lines;
    // What came before the commands is not theirs.
    const size_t outBefore = robot->out().size();
    peer.skipAll();
    const size_t recordsBefore = peer.records().size();
    robot->write(lines);

    const auto selects = [&](const Placed& p, const std::string& line) {
        const EventLine e(line);
        if (e.has("ChanID"))
            return e.number("ChanID") == p.context;
        if (e.has("CallID"))
            return p.call != 0 && e.number("CallID") == p.call;
        if (e.header("Event") == "Error")
            return e.header("OpInfo") == p.command;
        return false;
    };
    const auto events = [&](const std::string& out) {
        // Whole lines only: the last may still be on its way.
        std::vector<std::string> found;
        const size_t end = out.rfind('\n') + 1; // 0 when there is none
        if (end <= outBefore)
            return found;
        std::istringstream in(out.substr(outBefore, end - outBefore));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("{\"headers\":", 0) == 0)
                found.push_back(line);
        return found;
    };

    // The calls hung up: the service closes them.
    if (callState(state))
        for (const Placed& p : cells)
            if (p.command == "HANGUP" && !p.cell->refused) {
                const uint64_t id = p.serviceCall;
                const JSON::Object& hangup =
                    peer.waitFor([](const JSON::Object& r) { return r.getString("what", "") == "hangup"; });
                EXPECT_EQ(hangup.getUInt64("call_id", 0), id);
                phoneCall("closed", id);
            }
    // Every answer due has come (one deadline for them all)...
    support::waitUntil([&] {
        // Reading every line for every cell is not cheap: a look now and then.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::vector<std::string> now = events(robot->out());
        for (const Placed& p : cells) {
            size_t keyed = 0;
            for (const Want& w : p.cell->answer)
                keyed += w.pooled ? 0 : 1;
            size_t n = 0;
            for (const std::string& line : now)
                n += selects(p, line) ? 1 : 0;
            if (n < keyed && !robot->outputEnded())
                return false;
        }
        return true;
    });
    if (state == State::BeforeLogin) {
        // ... then the service comes: nothing refused goes to it.
        peer.command(R"({"cmd":"upgrade"})");
        ASSERT_TRUE(robot->waitForOut(kConnected)) << robot->err();
        robot->write(std::string("send-message 0 ") + kBobs + " 998 <<json\n{\"text\":\"after\",\"wait\":true}\n");
        robottest::waitLines(*robot, R"("Event":"ChatMessageSent","ChanID":998,)");
    }
    if (state == State::NoConnection) {
        // The last CONNECT logs in.
        ASSERT_TRUE(robot->waitForOut(kConnected)) << robot->err();
    }
    // ... and every command has run.
    robot->write("lookup-phone-number no-digits " + std::to_string(kFence) + "\n");
    robottest::waitLines(*robot, "\"ChanID\":" + std::to_string(kFence) + ",");
    const std::string out = robot->out();
    const auto all = events(out.substr(0, out.rfind('\n', out.find("\"ChanID\":" + std::to_string(kFence) + ",")) + 1));
    peer.skipAll();
    const auto& records = peer.records();

    std::map<std::string, size_t> logCounts;
    for (const Placed& p : cells)
        if (!p.cell->log.empty())
            ++logCounts[p.fill(p.cell->log)];
    for (const Placed& p : cells) {
        SCOPED_TRACE(stateName(state) + std::string(": ") + p.fill(p.lines));
        // The events that are this command's, in order.
        std::vector<std::string> mine;
        for (const std::string& line : all)
            if (selects(p, line))
                mine.push_back(line);
        std::vector<const Want*> keyed;
        for (const Want& w : p.cell->answer)
            if (!w.pooled)
                keyed.push_back(&w);
        EXPECT_EQ(mine.size(), keyed.size()) << testing::PrintToString(mine);
        for (size_t i = 0; i < mine.size() && i < keyed.size(); ++i) {
            EXPECT_EQ(EventLine(mine[i]).header("Event"), keyed[i]->event) << mine[i];
            for (const std::string& holds : keyed[i]->holds)
                EXPECT_THAT(mine[i], HasSubstr(p.fill(holds)));
        }
        if (!p.cell->log.empty()) {
            const std::string log = p.fill(p.cell->log);
            EXPECT_GE(robottest::waitLogLines(*robot, log, logCounts[log]).size(), logCounts[log]);
        }
        // What a command that is not refused sends reaches the service.
        // (A command that waits for its chat's description may send it
        // after the state's last answer.)
        if (p.cell->reaches) {
            EXPECT_TRUE(support::waitUntil([&] {
                for (size_t i = recordsBefore; i < records.size(); ++i)
                    if (p.cell->reaches(*records[i], p.chat, p.serviceCall))
                        return true;
                peer.skipAll();
                return false;
            })) << "what the command sends did not reach the service";
        }
        // Nothing of a refused command reaches the service: no packet
        // naming its chat but the requests for its description, no call
        // command for its call, no message to the media server.
        if (!p.cell->refused)
            continue;
        for (size_t i = recordsBefore; i < records.size(); ++i) {
            const JSON::Object& r = *records[i];
            const std::string ev = r.getString("ev", "");
            if (!p.chat.empty()) {
                const std::string name = r.getString("name", "");
                EXPECT_FALSE(ev == "packet" && r.getString("dir", "") == "in" &&
                             r.safeObject("fixed").getString("chat", "") == p.chat && name != "ResolveRequest" &&
                             !(p.cell->opens && (name == "RoomLaunch" || name == "PChatLaunch")))
                    << name;
                EXPECT_FALSE(ev == "message" && r.getString("chat", "") == p.chat);
            }
            if (p.call != 0 && ev == "phone_call") {
                EXPECT_NE(r.getUInt64("call_id", 0), p.serviceCall) << r.getString("what", "");
            }
        }
        if (media) {
            for (const JSON::Object* r : media->records("message"))
                EXPECT_NE(r->getString("text", ""), "SWEEP");
        }
    }
    // Every other event is a pooled answer of a cell: the first cell, in
    // the order written, that still waits for such an event where it came.
    // A cell whose pooled answer is listed before a keyed one takes it only
    // between the fence of the fenced cell written before it and its own
    // fence (its keyed answer): so each command is paid by its own answer.
    struct Pending
    {
        const Placed* placed;
        std::vector<const Want*> wants;
        size_t from = 0;                         // the window: events after the previous fence...
        size_t to = std::string::npos;           // ... up to its own fence
    };
    std::vector<Pending> pending;
    size_t lastFence = 0;
    for (const Placed& p : cells) {
        Pending entry{&p, {}, lastFence};
        bool fenced = false;
        for (const Want& w : p.cell->answer) {
            if (w.pooled)
                entry.wants.push_back(&w);
            else if (!entry.wants.empty() && !fenced) {
                fenced = true;
                for (size_t i = 0; i < all.size(); ++i)
                    if (selects(p, all[i]) && EventLine(all[i]).header("Event") == w.event) {
                        entry.to = i;
                        lastFence = i + 1;
                        break;
                    }
            }
        }
        if (!entry.wants.empty())
            pending.push_back(std::move(entry));
    }
    std::vector<std::string> unexpected;
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string& line = all[i];
        if (std::any_of(cells.begin(), cells.end(), [&](const Placed& p) { return selects(p, line); }))
            continue;
        const EventLine e(line);
        // CONNECT's own answers: an Error for each attempt the service
        // closed, the login once it came; and the message that shows it.
        if (state == State::BeforeLogin &&
            ((e.header("Event") == "Error" && e.header("ErrInfo") == "Can't connect to chat server.") ||
             e.header("Event") == "Connected" || (e.has("ChanID") && e.number("ChanID") == 998)))
            continue;
        bool taken = false;
        for (Pending& entry : pending) {
            if (i < entry.from || i > entry.to)
                continue;
            const auto match = std::find_if(entry.wants.begin(), entry.wants.end(), [&](const Want* w) {
                if (w->event != e.header("Event") || e.has("ChanID") || e.has("CallID"))
                    return false;
                for (const std::string& holds : w->holds)
                    if (line.find(entry.placed->fill(holds)) == std::string::npos)
                        return false;
                return true;
            });
            if (match != entry.wants.end()) {
                entry.wants.erase(match);
                taken = true;
                break;
            }
        }
        if (!taken)
            unexpected.push_back(line);
    }
    EXPECT_THAT(unexpected, testing::IsEmpty()) << "events no cell expects";
    for (const Pending& entry : pending) {
        SCOPED_TRACE(stateName(state) + std::string(": ") + entry.placed->fill(entry.placed->lines));
        for (const Want* w : entry.wants)
            ADD_FAILURE() << "no " << w->event << " of its own came" << testing::PrintToString(all);
    }
    if (state == State::BeforeLogin || state == State::UnknownPersona) {
        // Nothing the refused call and meeting commands would have sent.
        // (They name no chat or call of their own.)
        for (size_t i = recordsBefore; i < records.size(); ++i) {
            EXPECT_NE(records[i]->getString("ev", ""), "phone_call");
            EXPECT_FALSE(records[i]->getString("ev", "") == "meeting" && records[i]->getUInt64("meeting_id", 0) == 777)
                << records[i]->getString("what", "");
        }
    }

    // The digits the far end sends once a call's media is up come, each
    // once, on the call.
    size_t answers = robottest::linesWith(robot->out(), R"("Event":"CallAnswer")").size();
    for (const Placed& p : cells) {
        if (p.cell->digits.empty())
            continue;
        SCOPED_TRACE(stateName(state) + std::string(": ") + p.fill(p.lines));
        const std::string call = std::to_string(p.call);
        if (state == State::Ringing) {
            robot->write("answer " + call + "\n");
            waitAccept(p.serviceCall);
        }
        if (state == State::OwnOutgoingCall) {
            phoneCall("info", p.serviceCall,
                      R"(,"direction":2,"status":2,"remote_number":"200","sbc":")" + media->url("/conf/") +
                          R"(","did":"4455","ac":"9911","key":"k3y")");
            phoneCall("connected", p.serviceCall);
        }
        phoneCall("status", p.serviceCall, R"(,"status":3)");
        ASSERT_EQ(nthEvent("CallAnswer", ++answers).number("CallID"), p.call);
        // The listener runs: an RT line after it reaches the media server.
        robot->write("rt " + call + " DIGITS-" + call + "\n");
        ASSERT_NE(media->waitFor([&](const JSON::Object& r) {
            return r.getString("ev", "") == "message" && r.getString("text", "") == "DIGITS-" + call;
        }),
                  nullptr);
        media->command(R"({"cmd":"dtmf","digits":")" + p.cell->digits + "\"}");
        const std::vector<std::string> chars =
            robottest::waitLines(*robot, R"({"headers":{"Event":"DTMFChar","CallID":)" + call + ",", p.cell->digits.size());
        std::string heard;
        for (const std::string& line : chars)
            heard += EventLine(line).header("Char");
        EXPECT_EQ(heard, p.cell->digits);
    }

    if (const char* dump = std::getenv("SWEEP_DUMP"))
        std::ofstream(dump) << robot->err() << peer.output();
    robot->write("quit\n");
    robot->closeInput();
    EXPECT_EQ(robot->wait(), 0) << robottest::failureLog(robot->err());
}

INSTANTIATE_TEST_SUITE_P(States, CommandSweep,
                         testing::Values(State::NoConnection, State::BeforeLogin, State::UndescribedChat,
                                         State::UndescribedForbiddenChat, State::ForbiddenChat, State::UnknownPersona,
                                         State::UnknownCall, State::Ringing, State::MediaNotUp,
                                         State::OwnOutgoingCall, State::EndedCall, State::NoProxy,
                                         State::NothingPlaying),
                         [](const testing::TestParamInfo<State>& info) { return std::string(stateName(info.param)); });

} // namespace
