// The command table and the handlers of the commands that act on the robot
// client, the client holder or the event handler. Each converts its
// arguments on the main thread and posts one call to the UI loop with copies
// of the values; the calls run there in the order of the command lines, and
// a robot command's call takes the client the holder has then.
#include "Commands/FlowProcessor.h"

#include "DVL/Transport.h"
#include "Log/Log.h"
#include "Media/FMT/AudioFormat.h"
#include "Robot/RoboClient.h"
#include "Robot/RoboNLCache.h"
#include "App/UIThread.h"
#include "Events/Event.h"
#include "Utils/functions.h"

#include <algorithm>

#include <cctype>

namespace {

using Args = FlowProcessor::Args;
using Needs = ClientsManager::Needs;
using Refusal = RoboClient::Refusal;
using Owed = AnswerLedger::Owed;

std::string textAt(const Args& args, size_t index)
{
    return index < args.size() ? args[index].toString() : std::string();
}

std::vector<std::string> textsFrom(const Args& args, size_t first)
{
    std::vector<std::string> out;
    for (size_t i = first; i < args.size(); ++i)
        out.push_back(args[i].toString());
    return out;
}

// The most of the ignored words of a line that its warning shows.
constexpr size_t kIgnoredShown = 200;

std::vector<uint32_t> numbersFrom(const Args& args, size_t first)
{
    std::vector<uint32_t> out;
    for (size_t i = first; i < args.size(); ++i)
        out.push_back(args[i].toUInt());
    return out;
}

void postToUI(std::function<void()> step)
{
    if (UIThread* ui = UIThread::instance())
        ui->post(std::move(step));
    else
        LOG(Log::PNC, "No UI loop: command dropped");
}

// Why CONNECT or RECONNECT (command) is to make no client at sbc: an
// address refused for good, which no attempt would change. Decided here,
// on the command's own thread and before any client exists, so that the
// command behind it finds the holder as the commands before it left it.
// Logged; empty when the address may be tried.
std::string refusedAddress(const char* command, const std::string& sbc)
{
    std::string why = DVL::refusedServiceUrl(sbc);
    if (!why.empty())
        LOG(Log::FLT, "%s makes no connection: %s", command, why.c_str());
    return why;
}

// The command's name as the user knows it: the first word of its usage, in
// upper case.
std::string commandName(const char* usage)
{
    std::string name;
    for (const char* c = usage; *c != '\0' && *c != ' '; ++c)
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    return name;
}

// The refusals of the commands that have an answer event of their own
// (FlowProcessor::RefusalOf): the event on the command's context, with
// nothing found and the reason.
Refusal refuseCall(const Args&)
{
    return [](const std::string& why) { RoboClient::postCallRefused(why); };
}

Refusal refuseMessage(const std::string& chat, uint32_t context)
{
    return [chat, context](const std::string& why) { RoboClient::postMessageRefused(context, chat, why); };
}

Refusal refuseSend(const Args& args) { return refuseMessage(textAt(args, 1), args[2].toUInt()); }

// A forwarded message fails in the chat it was to reach.
Refusal refuseForward(const Args& args) { return refuseMessage(textAt(args, 3), args[4].toUInt()); }

Refusal refuseLookup(const Args& args)
{
    return [context = args[1].toUInt()](const std::string& why) { RoboNLCache::postFailed(context, why.c_str()); };
}

// Where a command whose answer is an event on its context keeps, among its
// arguments, what that answer names: the context id and the chat (SIZE_MAX:
// none); and whether the answer carries the chat.
struct AnswerPlaces
{
    uint32_t type;
    size_t context;
    size_t chat;
    bool chatShown;
};
constexpr AnswerPlaces kStatus{EventType::ChatMessageStatus, 3, 2, false};
constexpr AnswerPlaces kTitle{EventType::ChatTitle, 2, 1, true};
constexpr AnswerPlaces kItem{EventType::ChatHistoryItem, 3, 1, false};
constexpr AnswerPlaces kBulk{EventType::ChatHistoryBulk, 3, 1, false};
constexpr AnswerPlaces kContact{EventType::ContactItem, 2, SIZE_MAX, false};

// The answer event that finds nothing, with the reason.
Refusal refuseAnswer(const AnswerPlaces& at, const Args& args)
{
    return [type = at.type, chat = at.chatShown ? textAt(args, at.chat) : std::string(),
            context = args[at.context].toUInt()](const std::string& why) {
        RoboClient::postAnswerRefused(type, context, chat, why);
    };
}

Refusal refuseStatus(const Args& args) { return refuseAnswer(kStatus, args); }
Refusal refuseTitle(const Args& args) { return refuseAnswer(kTitle, args); }
Refusal refuseItem(const Args& args) { return refuseAnswer(kItem, args); }
Refusal refuseBulk(const Args& args) { return refuseAnswer(kBulk, args); }
Refusal refuseContact(const Args& args) { return refuseAnswer(kContact, args); }

// The wait of a command that reads or acts on the chat's description: the
// persona is its first argument; the chat and the context id at the places
// given.
RoboClient::Wait chatWait(const Args& args, size_t chat, size_t context)
{
    return {RoboClient::Wait::Data::Chat, args[0].toUInt64(), textAt(args, chat), args[context].toUInt()};
}

// What such a command is owed in the answer ledger.
Owed owedAnswer(const AnswerPlaces& at, const Args& args) { return {at.type, args[at.context].toUInt()}; }

Owed owedStatus(const Args& args) { return owedAnswer(kStatus, args); }
Owed owedTitle(const Args& args) { return owedAnswer(kTitle, args); }
Owed owedItem(const Args& args) { return owedAnswer(kItem, args); }
Owed owedBulk(const Args& args) { return owedAnswer(kBulk, args); }
Owed owedContact(const Args& args) { return owedAnswer(kContact, args); }
Owed owedLookup(const Args& args) { return {EventType::PhoneNumberInfo, args[1].toUInt()}; }

} // namespace

void FlowProcessor::postToClient(const char* usage, ClientStep step, Needs needs, Refusal refuse, Owed owed,
                                 RoboClient::Wait wait)
{
    if (!refuse)
        refuse = [command = commandName(usage)](const std::string& why) {
            RoboClient::postError(false, 0, command, 0, why);
        };
    postCommand([clients = &m_clients, answers = &m_answers, step = std::move(step), refuse = std::move(refuse),
                 needs, owed = std::move(owed), wait = std::move(wait)]() mutable {
        // The command runs as its entry's: its step, now or once it has
        // waited (RoboClient::whenLoggedIn keeps the entry).
        const uint64_t id = owed.type != 0 ? answers->open(std::move(owed), refuse) : 0;
        const AnswerLedger::Running running(id);
        clients->run(std::move(step), std::move(refuse), needs, std::move(wait));
    });
}

void FlowProcessor::postCommand(std::function<void()> step, Counted counted)
{
    if (counted == Counted::Now)
        m_commandsNotRun.fetch_add(1);
    postToUI([notRun = &m_commandsNotRun, step = std::move(step)] {
        // Run once its step has returned (or handed itself to a wait, or
        // been refused), whatever it raised.
        struct Ran
        {
            std::atomic<size_t>* count;
            ~Ran() { count->fetch_sub(1); }
        } ran{notRun};
        step();
    });
}

// ---- Holder and event handler ------------------------------------------------

void FlowProcessor::cmdConnect(const Args& args, const char* usage)
{
    if (!hasArgs(args, 3, usage))
        return;
    // An address refused for good is answered in the line's order: an Error
    // that names the command and the reason.
    if (std::string why = refusedAddress("CONNECT", textAt(args, 0)); !why.empty()) {
        postCommand([why = std::move(why)] { RoboClient::postError(false, 0, "CONNECT", 0, why); });
        return;
    }
    postCommand([clients = &m_clients, sbc = textAt(args, 0), login = textAt(args, 1), token = textAt(args, 2),
                 personas = numbersFrom(args, 3)] { clients->connect("CONNECT", sbc, login, token, personas); });
}

void FlowProcessor::cmdShutdown(const Args&, const char*)
{
    postCommand([events = &m_events, clients = &m_clients] {
        events->noNewChannels();
        clients->shutdown();
    });
}

void FlowProcessor::cmdReconnect(const Args& args, const char* usage)
{
    if (!hasArgs(args, 3, usage))
        return;
    // RECONNECT takes effect in its line's order: first the commands given
    // before it run (a message's send goes out then). The messages whose
    // send is then out on the live connection may have reached the service:
    // their confirmations come first, within the message wait, counted from
    // there. A stop signal ends either wait, and the reconnection is not made
    // then: the end of the run closes the session. An address refused for
    // good closes the session all the same, and makes no client.
    std::string refused = refusedAddress("RECONNECT", textAt(args, 0));
    // Counted among the commands not run from here on: its waits may hold
    // it until the end, and its step runs on the UI loop.
    m_commandsNotRun.fetch_add(1);
    const auto notMade = [] {
        LOG(Log::INF, "RECONNECT is not made: the program stops");
        RoboClient::postError(false, 0, "RECONNECT", 0, ClientsManager::kStopped);
    };
    const auto stopped = [this] { return signalledAt().has_value(); };
    if (UIThread* ui = UIThread::instance())
        waitFor(*ui->postWatched([] {}), [&] { return stopped() ? TimePoint::min() : TimePoint::max(); });
    const TimePoint until = std::chrono::steady_clock::now() + m_messageWait;
    waitForMessages(
        ClientsManager::Messages::Sent, [&] { return stopped() ? TimePoint::min() : until; },
        "sent before RECONNECT");
    if (stopped()) {
        // Answered on the UI loop, behind what it still runs.
        postToUI(notMade);
        return;
    }
    // A stop signal that comes while this waits on the UI loop ends the run
    // all the same: no connection is made after it. An address refused for
    // good closes the session all the same, and makes no client.
    postCommand(
        [this, notMade, refused = std::move(refused), sbc = textAt(args, 0), login = textAt(args, 1),
         token = textAt(args, 2), personas = numbersFrom(args, 3)] {
            m_clients.drop();
            m_events.allowNewChannels();
            if (!refused.empty())
                RoboClient::postError(false, 0, "RECONNECT", 0, refused);
            else if (signalledAt())
                notMade();
            else
                m_clients.connect("RECONNECT", sbc, login, token, personas);
        },
        Counted::Already);
}

void FlowProcessor::cmdSetHandler(const Args& args, const char* usage)
{
    if (!hasArgs(args, 2, usage))
        return;
    postCommand(
        [events = &m_events, name = textAt(args, 0), data = textAt(args, 1)] { events->setHandler(name, data); });
}

void FlowProcessor::cmdPumpQueue(const Args& args, const char* usage)
{
    if (!hasArgs(args, 1, usage))
        return;
    postCommand([events = &m_events, channel = args[0].toUInt()] { events->pumpQueue(channel); });
}

// ---- Calls and meetings ------------------------------------------------------

void FlowProcessor::cmdCall(const Args& args, const char* usage)
{
    if (!hasArgs(args, 2, usage))
        return;
    // The number is one word: what follows it is not dialled, which a
    // number written with blanks would not expect.
    if (args.size() > 2) {
        std::string ignored;
        for (size_t i = 2; i < args.size() && ignored.size() <= kIgnoredShown; ++i)
            ignored += (i > 2 ? " " : "") + args[i].toString();
        if (ignored.size() > kIgnoredShown)
            ignored.replace(kIgnoredShown, std::string::npos, "...");
        LOG(Log::WRN, "CALL calls '%s': the words after the number are ignored: %s", textAt(args, 1).c_str(),
            ignored.c_str());
    }
    postToClient(
        usage,
        [persona = args[0].toUInt64(), number = textAt(args, 1)](RoboClient& c) { c.startCall(persona, number); },
        Needs::Login, refuseCall(args));
}

void FlowProcessor::cmdHostMeeting(const Args& args, const char* usage)
{
    if (hasArgs(args, 1, usage))
        postToClient(
            usage, [persona = args[0].toUInt64()](RoboClient& c) { c.startMeeting(persona); }, Needs::Login,
            refuseCall(args));
}

void FlowProcessor::cmdJoinMeeting(const Args& args, const char* usage)
{
    if (hasArgs(args, 3, usage))
        postToClient(
            usage,
            [persona = args[0].toUInt64(), owner = args[1].toUInt64(), did = textAt(args, 2)](RoboClient& c) {
                c.joinMeeting(persona, owner, did);
            },
            Needs::Login, refuseCall(args));
}

void FlowProcessor::cmdAnswer(const Args& args, const char* usage)
{
    if (hasArgs(args, 1, usage))
        postToClient(
            usage, [callId = args[0].toUInt()](RoboClient& c) { c.answerCall(callId); }, Needs::Client);
}

void FlowProcessor::cmdHangup(const Args& args, const char* usage)
{
    if (hasArgs(args, 1, usage))
        postToClient(
            usage, [callId = args[0].toUInt()](RoboClient& c) { c.hangupCall(callId); }, Needs::Client);
}

void FlowProcessor::cmdPlay(const Args& args, const char* usage)
{
    if (hasArgs(args, 2, usage))
        postToClient(
            usage,
            [callId = args[0].toUInt(), files = textsFrom(args, 1)](RoboClient& c) { c.playFile(callId, files); },
            Needs::Client);
}

void FlowProcessor::cmdPlayCtl(const Args& args, const char* usage)
{
    if (hasArgs(args, 2, usage))
        postToClient(
            usage,
            [callId = args[0].toUInt(), command = textAt(args, 1), param = textAt(args, 2)](RoboClient& c) {
                c.playCtl(callId, command, param);
            },
            Needs::Client);
}

void FlowProcessor::cmdRecord(const Args& args, const char* usage)
{
    if (hasArgs(args, 2, usage))
        postToClient(
            usage,
            [callId = args[0].toUInt(), file = textAt(args, 1), options = textAt(args, 2)](RoboClient& c) {
                c.recordFile(callId, file, options);
            },
            Needs::Client);
}

void FlowProcessor::cmdListen(const Args& args, const char* usage)
{
    if (hasArgs(args, 3, usage))
        postToClient(
            usage,
            [callId = args[0].toUInt(), samples = args[1].toUInt(), format = textAt(args, 2)](RoboClient& c) {
                c.listenAudio(callId, samples, format);
            },
            Needs::Client);
}

void FlowProcessor::cmdListenDTMF(const Args& args, const char* usage)
{
    if (hasArgs(args, 1, usage))
        postToClient(
            usage, [callId = args[0].toUInt()](RoboClient& c) { c.listenDTMF(callId); }, Needs::Client);
}

void FlowProcessor::cmdMediaProxy(const Args& args, const char* usage)
{
    if (!hasArgs(args, 2, usage))
        return;
    const uint32_t samples = args.size() > 2 ? args[2].toUInt() : 8000;
    const uint32_t format = args.size() > 3 ? parseAudioFormat(args[3]) : 0;
    const uint32_t rate = args.size() > 4 ? args[4].toUInt() : 16000;
    postToClient(
        usage,
        [callId = args[0].toUInt(), command = textAt(args, 1), samples, format, rate](RoboClient& c) {
            c.mediaProxy(callId, command, samples, format, rate);
        },
        Needs::Client);
}

void FlowProcessor::cmdDTMF(const Args& args, const char* usage)
{
    if (hasArgs(args, 2, usage))
        postToClient(
            usage,
            [callId = args[0].toUInt(), digits = textAt(args, 1)](RoboClient& c) { c.sendDTMF(callId, digits); },
            Needs::Client);
}

void FlowProcessor::cmdRT(const Args& args, const char* usage)
{
    if (hasArgs(args, 2, usage))
        postToClient(
            usage,
            [callId = args[0].toUInt(), command = textAt(args, 1)](RoboClient& c) { c.sendRT(callId, command); },
            Needs::Client);
}

void FlowProcessor::cmdDelay(const Args& args, const char* usage)
{
    if (hasArgs(args, 2, usage))
        postToClient(
            usage,
            [callId = args[0].toUInt(), millis = args[1].toUInt()](RoboClient& c) { c.delay(callId, millis); },
            Needs::Client);
}

// ---- Messages and chats ------------------------------------------------------

void FlowProcessor::cmdSendMessage(const Args& args, const char* usage)
{
    if (hasArgs(args, 4, usage))
        postToClient(
            usage,
            [persona = args[0].toUInt64(), chat = textAt(args, 1), context = args[2].toUInt(),
             json = textAt(args, 3)](RoboClient& c) { c.sendMessage(persona, chat, context, json); },
            Needs::Message, refuseSend(args));
}

void FlowProcessor::refuseOversized(const Args& tokens, const char* what)
{
    std::string why;
    Utils::appendFormat(why, "the %s is longer than %zu bytes", what, kMaxCommandBytes);
    // The word may be the whole line's first bytes.
    const int shown = std::min<int>(tokens[0].length(), 64);
    LOG(Log::FLT, "%.*s not run: %s", shown, tokens[0].data(), why.c_str());
    // The commands that have a failure or answer event of their own: how
    // many arguments the event needs, and for a message where its chat is
    // (its context id follows).
    struct FailureEvent
    {
        Handler handler;
        RefusalOf refuse;
        size_t needs;
        size_t chat;
        Owed (*owed)(const Args& args); // null: no answer on the context
    };
    constexpr size_t kNoChat = 0;
    static const FailureEvent failureEvents[] = {
        {&FlowProcessor::cmdCall, refuseCall, 0, kNoChat, nullptr},
        {&FlowProcessor::cmdHostMeeting, refuseCall, 0, kNoChat, nullptr},
        {&FlowProcessor::cmdJoinMeeting, refuseCall, 0, kNoChat, nullptr},
        {&FlowProcessor::cmdSendMessage, refuseSend, 3, 1, nullptr},
        {&FlowProcessor::cmdForwardMessage, refuseForward, 5, 3, nullptr},
        {&FlowProcessor::cmdLookupPhoneNumber, refuseLookup, 2, kNoChat, owedLookup},
        {&FlowProcessor::cmdGetMessageStatus, refuseStatus, 4, kNoChat, owedStatus},
        {&FlowProcessor::cmdGetChatTitle, refuseTitle, 3, kNoChat, owedTitle},
        {&FlowProcessor::cmdGetHistoryItem, refuseItem, 4, kNoChat, owedItem},
        {&FlowProcessor::cmdGetHistoryBulk, refuseBulk, 4, kNoChat, owedBulk},
        {&FlowProcessor::cmdGetContact, refuseContact, 3, kNoChat, owedContact},
    };
    const CommandEntry* entry = findCommand(tokens[0]);
    const Args args(tokens.begin() + 1, tokens.end());
    const auto event = std::find_if(std::begin(failureEvents), std::end(failureEvents),
                                    [entry](const FailureEvent& e) { return entry && e.handler == entry->handler; });
    if (event == std::end(failureEvents) || args.size() < event->needs || !argumentsFit(entry->argKinds, args))
        return;
    Refusal refuse = event->refuse(args);
    if (event->chat == kNoChat) {
        postToUI([answers = &m_answers, owed = event->owed ? event->owed(args) : Owed{}, refuse = std::move(refuse),
                  why]() mutable {
            const AnswerLedger::Running running(owed.type != 0 ? answers->open(owed, refuse) : 0);
            refuse(why);
        });
        return;
    }
    // A message is refused after the look-ups of its persona and chat, as
    // sending it would be; one that is not run gives the same reason.
    postToClient(
        entry->usage,
        [persona = args[0].toUInt64(), chat = textAt(args, event->chat), context = args[event->chat + 1].toUInt(),
         why](RoboClient& c) { c.refuseMessage(persona, chat, context, why); },
        Needs::Login, [refuse = std::move(refuse), why](const std::string&) { refuse(why); });
}

void FlowProcessor::cmdForwardMessage(const Args& args, const char* usage)
{
    if (hasArgs(args, 5, usage))
        postToClient(
            usage,
            [persona = args[0].toUInt64(), msgId = args[1].toUInt64(), from = textAt(args, 2), to = textAt(args, 3),
             context = args[4].toUInt()](RoboClient& c) { c.forwardMessage(persona, msgId, from, to, context); },
            Needs::Message, refuseForward(args), {}, chatWait(args, 2, 4));
}

void FlowProcessor::cmdGetMessageStatus(const Args& args, const char* usage)
{
    if (hasArgs(args, 4, usage))
        postToClient(
            usage,
            [persona = args[0].toUInt64(), msgOID = args[1].toUInt64(), chat = textAt(args, 2),
             context = args[3].toUInt()](RoboClient& c) { c.getMessageStatus(persona, msgOID, chat, context); },
            Needs::Login, refuseStatus(args), owedStatus(args), chatWait(args, 2, 3));
}

void FlowProcessor::cmdDeleteMessage(const Args& args, const char* usage)
{
    if (hasArgs(args, 4, usage))
        postToClient(
            usage,
            [persona = args[0].toUInt64(), chat = textAt(args, 1), msgId = args[2].toUInt64(),
             context = args[3].toUInt()](RoboClient& c) { c.deleteMessage(persona, chat, msgId, context); },
            Needs::Login, {}, {}, chatWait(args, 1, 3));
}

void FlowProcessor::cmdWipeMessage(const Args& args, const char* usage)
{
    if (hasArgs(args, 4, usage))
        postToClient(
            usage,
            [persona = args[0].toUInt64(), chat = textAt(args, 1), msgId = args[2].toUInt64(),
             context = args[3].toUInt()](RoboClient& c) { c.wipeMessage(persona, chat, msgId, context); },
            Needs::Login, {}, {}, chatWait(args, 1, 3));
}

void FlowProcessor::cmdTypingIndicator(const Args& args, const char* usage)
{
    if (hasArgs(args, 4, usage))
        postToClient(
            usage,
            [persona = args[0].toUInt64(), chat = textAt(args, 1), timeout = args[2].toUInt(),
             context = args[3].toUInt()](RoboClient& c) { c.typingIndicator(persona, chat, timeout, context); },
            Needs::Login, {}, {}, chatWait(args, 1, 3));
}

void FlowProcessor::cmdOpenChat(const Args& args, const char* usage)
{
    if (hasArgs(args, 3, usage))
        postToClient(
            usage,
            [persona = args[0].toUInt64(), chat = textAt(args, 1), context = args[2].toUInt()](RoboClient& c) {
                c.openChat(persona, chat, context);
            },
            Needs::Login, {}, {}, chatWait(args, 1, 2));
}

// The title is the chat's description's: it waits for that, as the chat
// commands that act on the chat at the service do (DELETE-MESSAGE,
// WIPE-MESSAGE, TYPING-INDICATOR, OPEN-CHAT, and FORWARD-MESSAGE for the
// chat it forwards from), and GET-MESSAGE-STATUS, which answers from the
// chat's messages: nothing goes to the service for a chat the persona may
// not use, and no answer comes from a chat's loaded messages before the
// chat is known usable.
void FlowProcessor::cmdGetChatTitle(const Args& args, const char* usage)
{
    if (hasArgs(args, 3, usage))
        postToClient(
            usage,
            [persona = args[0].toUInt64(), chat = textAt(args, 1), context = args[2].toUInt()](RoboClient& c) {
                c.getChatTitle(persona, chat, context);
            },
            Needs::Login, refuseTitle(args), owedTitle(args), chatWait(args, 1, 2));
}

void FlowProcessor::cmdGetHistoryItem(const Args& args, const char* usage)
{
    if (hasArgs(args, 4, usage))
        postToClient(
            usage,
            [persona = args[0].toUInt64(), chat = textAt(args, 1), origMsg = args[2].toUInt64(),
             context = args[3].toUInt()](RoboClient& c) { c.getHistoryItem(persona, chat, origMsg, context); },
            Needs::Login, refuseItem(args), owedItem(args));
}

void FlowProcessor::cmdGetHistoryBulk(const Args& args, const char* usage)
{
    if (hasArgs(args, 5, usage))
        postToClient(
            usage,
            [persona = args[0].toUInt64(), chat = textAt(args, 1), origMsg = args[2].toUInt64(),
             context = args[3].toUInt(), limit = args[4].toUInt()](RoboClient& c) {
                c.getHistoryBulk(persona, chat, origMsg, context, limit);
            },
            Needs::Login, refuseBulk(args), owedBulk(args));
}

// ---- Contacts, meetings, numbers and timers ----------------------------------

// The answer comes from the persona's contacts: it waits for them.
void FlowProcessor::cmdGetContact(const Args& args, const char* usage)
{
    if (hasArgs(args, 3, usage))
        postToClient(
            usage,
            [persona = args[0].toUInt64(), uid = args[1].toUInt64(), context = args[2].toUInt()](RoboClient& c) {
                c.getContact(persona, uid, context);
            },
            Needs::Login, refuseContact(args), owedContact(args),
            {RoboClient::Wait::Data::Contacts, args[0].toUInt64(), {}, 0});
}

void FlowProcessor::cmdMeetingInvite(const Args& args, const char* usage)
{
    if (hasArgs(args, 3, usage))
        postToClient(
            usage,
            [persona = args[0].toUInt64(), action = textAt(args, 1), meetingId = args[2].toUInt64()](RoboClient& c) {
                c.meetingInvite(persona, action, meetingId);
            },
            Needs::Login);
}

// A look-up needs no persona: it waits for the service on its own time-out.
void FlowProcessor::cmdLookupPhoneNumber(const Args& args, const char* usage)
{
    if (hasArgs(args, 2, usage))
        postToClient(
            usage,
            [number = textAt(args, 0), context = args[1].toUInt()](RoboClient& c) {
                c.lookupPhoneNumber(number, context);
            },
            Needs::Client, refuseLookup(args), owedLookup(args));
}

void FlowProcessor::cmdCreateTimer(const Args& args, const char* usage)
{
    if (!hasArgs(args, 4, usage))
        return;
    // "-" alone stands for no chat.
    std::string chatId = args[2] == "-" ? std::string() : args[2].toString();
    postToClient(
        usage,
        [id = args[0].toUInt(), callId = args[1].toUInt(), chatId = std::move(chatId),
         interval = args[3].toUInt()](RoboClient& c) { c.createTimer(id, callId, chatId, interval); },
        Needs::Client);
}

void FlowProcessor::cmdDeleteTimer(const Args& args, const char* usage)
{
    if (hasArgs(args, 1, usage))
        postToClient(
            usage, [id = args[0].toUInt()](RoboClient& c) { c.deleteTimer(id); }, Needs::Client);
}

// ---- The table ---------------------------------------------------------------
// The last field gives the kinds of the arguments (FlowProcessor::CommandEntry).

const FlowProcessor::CommandEntry FlowProcessor::s_commands[] = {
    {"CONNECT", &FlowProcessor::cmdConnect, "connect <sbc> <login> <token> [<persona1> [<personaN>]]", "...u*"},
    {"SHUTDOWN", &FlowProcessor::cmdShutdown, "shutdown", ""},
    {"RECONNECT", &FlowProcessor::cmdReconnect, "reconnect <sbc> <login> <token> [<persona1> [<personaN>]]", "...u*"},
    {"CALL", &FlowProcessor::cmdCall, "call <persona> <number>", "U"},
    {"HOST-MEETING", &FlowProcessor::cmdHostMeeting, "host-meeting <persona>", "U"},
    {"JOIN-MEETING", &FlowProcessor::cmdJoinMeeting, "join-meeting <persona> <owner> <did>", "UU"},
    {"ANSWER", &FlowProcessor::cmdAnswer, "answer <callId>", "u"},
    {"PLAY", &FlowProcessor::cmdPlay, "play <callId> <filename>", "u"},
    {"PLAY-CTL", &FlowProcessor::cmdPlayCtl,
     "play-ctl <callId> <command: stop|pause|resume|forward|rewind>[ <param>]", "u"},
    {"RECORD", &FlowProcessor::cmdRecord, "record <callId> <filename> [<options>]", "u"},
    {"LISTEN", &FlowProcessor::cmdListen, "listen <callId> <samples> <format>", "uu"},
    {"LISTEN-DTMF", &FlowProcessor::cmdListenDTMF, "listen-dtmf <callId>", "u"},
    {"MEDIA-PROXY", &FlowProcessor::cmdMediaProxy, "media-proxy <callId> {start [<samples> [<frame> [<rate>]]]|stop}", "u.u.u"},
    {"DTMF", &FlowProcessor::cmdDTMF, "dtmf <callId> <digits>", "u"},
    {"RT", &FlowProcessor::cmdRT, "rt <callId> <rt_cmd>", "u"},
    {"HANGUP", &FlowProcessor::cmdHangup, "hangup <callId>", "u"},
    {"SEND-MESSAGE", &FlowProcessor::cmdSendMessage, "send-message <persona> <chat> <contextId> <json>", "U.u"},
    {"FORWARD-MESSAGE", &FlowProcessor::cmdForwardMessage,
     "forward-message <persona> <msgId> <fromChat> <toChat> <contextId>", "UU..u"},
    {"GET-MESSAGE-STATUS", &FlowProcessor::cmdGetMessageStatus,
     "get-message-status <persona> <msgOID> <chat> <contextId>", "UU.u"},
    {"DELETE-MESSAGE", &FlowProcessor::cmdDeleteMessage, "delete-message <persona> <chat> <msgId> <contextId>", "U.Uu"},
    {"WIPE-MESSAGE", &FlowProcessor::cmdWipeMessage, "wipe-message <persona> <chat> <msgId> <contextId>", "U.Uu"},
    {"TYPING-INDICATOR", &FlowProcessor::cmdTypingIndicator,
     "typing-indicator <persona> <chat> <timeout> <contextId>", "U.uu"},
    {"OPEN-CHAT", &FlowProcessor::cmdOpenChat, "open-chat <persona> <chat> <contextId>", "U.u"},
    {"GET-CHAT-TITLE", &FlowProcessor::cmdGetChatTitle, "get-chat-title <persona> <chat> <contextId>", "U.u"},
    {"GET-HISTORY-ITEM", &FlowProcessor::cmdGetHistoryItem, "get-history-item <persona> <chat> <origMsg> <contextId>", "U.Uu"},
    {"GET-HISTORY-BULK", &FlowProcessor::cmdGetHistoryBulk,
     "get-history-bulk <persona> <chat> <origMsg> <contextId> <limit>", "U.Uuu"},
    {"GET-CONTACT", &FlowProcessor::cmdGetContact, "get-contact <persona> <uid> <contextId>", "UUu"},
    {"MEETING-INVITE", &FlowProcessor::cmdMeetingInvite, "meeting-invite <persona> <action> <meetingId>", "U.U"},
    {"LOOKUP-PHONE-NUMBER", &FlowProcessor::cmdLookupPhoneNumber, "lookup-phone-number <number> <contextId>", ".u"},
    {"CREATE-TIMER", &FlowProcessor::cmdCreateTimer, "create-timer <id> <callId | 0> <chatId | -> <interval>", "uu.u"},
    {"DELETE-TIMER", &FlowProcessor::cmdDeleteTimer, "delete-timer <id>", "u"},
    {"DELAY", &FlowProcessor::cmdDelay, "delay <callId> <milliseconds>", "uu"},
    {"SET-HANDLER", &FlowProcessor::cmdSetHandler, "set-handler <name> <data>", ""},
    {"PUMP-QUEUE", &FlowProcessor::cmdPumpQueue, "pump-queue <chanId>", "u"},
    {"SEND-ALARM", &FlowProcessor::cmdSendAlarm, "send-alarm <chanId>", "u"},
    {"WAIT", &FlowProcessor::cmdWait, "wait <seconds>", "s"},
    {"ECHO", &FlowProcessor::cmdEcho, "echo <string>", ""},
    {"QUIT", &FlowProcessor::cmdQuit, "quit", ""},
    {"HELP", &FlowProcessor::cmdHelp, "help", ""},
    {"", nullptr, "", ""},
};
