#pragma once
// RoboClient: the robot's chat client for one account, the application
// subclass of the client model's DVL::UI::AClient. CONNECT makes one through
// the client holder (ClientsManager): create() runs the model's one-time
// init, connect() logs in with automatic reconnection. The model then calls
// the factory hooks (a RoboPersona per account, whose chats are RoboChats)
// and the notification hooks, which report the Connected event each time the
// client becomes ready and the Error event for client and server errors.
//
// Every robot command that acts on an account is one operation here, posted
// by its command handler to the UI loop. A command that names a persona
// waits for the login (whenLoggedIn): before the client has first become
// ready, persona 0 names no account yet. One that reads what the service
// sends only after the login (GET-CONTACT the persona's contacts,
// GET-CHAT-TITLE the chat's description) waits for that as well, in the
// same wait; so do the commands that act on a chat at the service
// (TYPING-INDICATOR, OPEN-CHAT, WIPE-MESSAGE, DELETE-MESSAGE, and a
// SEND-MESSAGE with attachments or behind one waiting) and those that
// answer from its loaded messages (GET-MESSAGE-STATUS, FORWARD-MESSAGE for
// the chat it forwards from), so that nothing of them goes to the service,
// and no answer comes from the chat, for a chat the persona may not use.
// The operation looks up the persona
// (0: the main persona) and, for chat commands, the chat given as 32
// hexadecimal digits; a failed look-up answers InvalidPersona or
// InvalidChat on the command's context id (its event channel; 0: standard
// output) and ends the operation. The answers of the chat commands come
// from the chat (RoboChat). The client also keeps the robot timers of
// CREATE-TIMER and fires them from a 1000 ms tick; a timer's chat, when it
// names one, must be a chat id (else InvalidChat on standard output and no
// timer).
//
// Messages: the client knows every message a command sent that still waits
// for the service's confirmation, and the message commands still waiting
// for the login, so that the end of the run can wait for them
// (owesMessages), RECONNECT for those whose send is out on the live
// connection (owesSentMessages), and the session's end can answer what is
// left.
//
// Timers: the robot timers are the client's; the session's end ends those
// still pending unfired, with a log line for each.
//
// Teardown: the holder calls endSession() on the UI loop before it lets go
// of its reference; that answers the commands still waiting for the login
// (or for their data), the history commands still waiting (their pages
// will not come) and the messages still waiting for their confirmation
// (ChatMessageFailed), ends the calls that have not ended (CallHangup),
// then ends the session and closes the network bridge at its barrier
// (destroy()), so that no network-side code calls into the client
// afterwards.
//
// Thread: the UI loop, for every operation and hook (the command handlers
// and the model post them there); hasActiveCalls may be asked, and
// postToUI (the model's way onto that loop) called, from any thread. The
// last reference goes on the UI loop (the tick timer lives there).
// Ownership: reference counted; create() hands over the first reference.

#include "DVL/ConnectionSettings.h"
#include "DVL/UI/Client/AClient.h"
#include "RefObj.h"
#include "Robot/RoboPersona.h"
#include "Robot/RoboTimer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ASIO {
class Timer;
}

namespace DVL::UI {
class SendMessageRequest;
}

class Event;
class RoboCall;
class RoboChat;
class RoboMessage;
class RoboPCM;
class RoboVoIP;

class RoboClient : public DVL::UI::AClient, public RefObj
{
public:
    // What the send-message JSON is read into (the keys of the same names).
    struct SendMessageParams
    {
        std::string text;
        std::string app_meta;
        std::string attachments;
        std::string mentions;
        std::string alt_text;
        bool wait = false;
        uint32_t chan = 0;
        uint32_t format = 0;
        uint32_t alt_text_format = 0;
    };

    // Formats of the send-message text.
    static constexpr uint32_t kFormatMarkup = 2, kFormatMarkdown = 3;

    // The model's delays at their defaults, reconnect delays multiplied by
    // the scale (1: the service's schedule; tests shorten it).
    static DVL::UI::ClientTimings scaledTimings(double reconnectScale);

    // A new client on the NET loop, initialised, holding one reference for
    // the caller; logs its device UUID ("My public device UUID [%s]").
    static RoboClient* create(const DVL::UI::ClientTimings& timings = DVL::UI::ClientTimings{});

    // Replaces the persona filter; call before connect.
    void setPersonas(const std::vector<uint32_t>& personas);
    // Whether messages and calls of the persona (low 32 bits of its account
    // id) are reported: the filter is empty or holds it.
    bool acceptsPersona(uint32_t persona) const;

    // The commands still waiting for the login, the history searches still
    // waiting in chats and the messages still waiting for their
    // confirmation are answered (the session ends before what they wait
    // for comes), the calls are ended, the pending timers end unfired
    // (logged), then destroy().
    void endSession();

    // Answers a command that is not run with its failure event, the reason
    // as its "Error".
    using Refusal = std::function<void(const std::string& why)>;
    // Why a command waiting for the login is answered unrun.
    static constexpr const char* kSessionEndedBeforeLogin = "the session ended before the robot logged in";
    // What a command reads that the service sends after the login, besides
    // the persona itself.
    struct Wait
    {
        enum class Data
        {
            Login,    // nothing more: the login alone
            Contacts, // the persona's contacts, once first synchronised
            Chat,     // the chat's description (its title, whether the persona may use it)
        };
        Data data = Data::Login;
        uint64_t persona = 0;   // as the command names it (0: the main persona)
        std::string chat;       // Chat: as the command gives it
        uint32_t contextId = 0; // Chat: the command's
    };
    // Runs step once the client has logged in, that is once it has first
    // become ready, and once the data that wait names has come: at once
    // when both are there. Before the login the steps wait in the order of
    // the commands and run right after the Connected event; a step whose
    // data has not come yet waits on, and so does every later one that
    // waits for the same data (the same chat, the same persona's contacts),
    // so that their answers keep the order of their commands; the others
    // run. A step still waiting when the history time-out
    // (MessagesHistoryChunk::pageTimeoutMs, 30 s) has passed since it came,
    // or when the session ends first, is not run: refuse tells why (the
    // login, or the data it waited for), once. Neither running nor waiting
    // costs more with more commands waiting: they are kept by the data
    // they wait for.
    //
    // A command waiting for a chat's description names the chat once the
    // client has logged in, as running it would (its look-ups may answer
    // it: InvalidPersona, InvalidChat; a chat described already lets the
    // step run, whose look-ups answer); a chat that then turns out not to
    // be usable answers it with InvalidChat, and its step is not run.
    // A message command (message set) counts among those owesMessages
    // waits for. The step, and the look-ups of a command waiting for a
    // chat, run as the command's in the answer ledger (AnswerLedger::Running),
    // as they would have run when it came.
    void whenLoggedIn(std::function<void()> step, Refusal refuse, Wait wait, bool message = false);
    // Data that commands may wait for has come (data: a persona's
    // RoboContactsList, a RoboChat whose description came): the commands
    // waiting for it are looked at again, on a later turn of the UI loop.
    void dataCame(const void* data);
    // Why a message still waiting for the service's confirmation is
    // reported failed when the session ends.
    static constexpr const char* kSessionEndedUnconfirmed =
        "the session ended before the service confirmed the message";
    // A message that a command sent waits for its confirmation: it is owed
    // its ChatMessageSent or ChatMessageFailed (its chat reports it).
    void oweConfirmation(RoboChat& chat, RoboMessage& message);
    // The message's confirmation is being reported: it is owed no more.
    // False when the message has had its answer already (an earlier report,
    // or the session's end): the report is a second answer and goes
    // nowhere.
    bool takeConfirmation(RoboMessage& message);
    // The chat may not be used: each message a command sent into it that
    // still waits for its confirmation and whose send is not out is
    // answered InvalidChat (the chat as chatText) on its command's context
    // and is withdrawn from the chat in the same step (never sent, its
    // files not uploaded), in the order they were sent. A message whose
    // send is out stays owed: the service may have it, and its answer
    // (ChatMessageSent or ChatMessageFailed) is the message's. Returns how
    // many were told.
    size_t refuseMessages(RoboChat& chat, const std::string& chatText);
    // The chat may not be used: the commands waiting for its description
    // are answered now (their InvalidChat, unless the chat gave it) and
    // leave the list. Returns how many were told InvalidChat now.
    size_t chatRefused(RoboChat& chat);
    // Whether a message command still waits for the login, or a message
    // that a command sent for its confirmation.
    bool owesMessages() const;
    // Whether a message that a command sent waits for its confirmation
    // while its send is out on the live connection: the client is
    // connected, the message's chat is open on this connection and its
    // send action has been handed to the chat there (it runs). A message
    // waiting for the login, for its chat's opening or for the connection
    // to come back does not count.
    bool owesSentMessages() const;
    // When the command being run was given: now, or, for one that waited
    // for the login, when it came.
    std::chrono::steady_clock::time_point commandTime() const;
    // The chat has history searches waiting (true) or none (false); the
    // chat tells it whenever that may have changed.
    void setSearching(RoboChat& chat, bool searching);

    // Asks every call to hang up; the calls end later.
    void hangupAllCall();
    // Stops (held) or resumes reading the service's connection, this one
    // and the next ones (TCP then holds the service back).
    void holdServiceReading(bool held);
    // Whether any call is still held. Thread: any.
    bool hasActiveCalls() const;

    // ---- robot operations, in the argument order the command handlers bind
    void startCall(uint64_t persona, const std::string& number);
    void startMeeting(uint64_t persona);
    void joinMeeting(uint64_t persona, uint64_t owner, const std::string& did);
    void answerCall(uint32_t callId);
    void hangupCall(uint32_t callId);
    void playFile(uint32_t callId, const std::vector<std::string>& files);
    void playCtl(uint32_t callId, const std::string& command, const std::string& param);
    void recordFile(uint32_t callId, const std::string& file, const std::string& options);
    void listenAudio(uint32_t callId, uint32_t samples, const std::string& format);
    void listenDTMF(uint32_t callId);
    void mediaProxy(uint32_t callId, const std::string& command, uint32_t samples, uint32_t format, uint32_t rate);
    void sendDTMF(uint32_t callId, const std::string& digits);
    void sendRT(uint32_t callId, const std::string& command);
    void sendMessage(uint64_t persona, const std::string& chat, uint32_t contextId, const std::string& json);
    // The answer to a SEND-MESSAGE that was not run (its line was too long,
    // say): ChatMessageFailed with why, after the persona and chat look-ups.
    void refuseMessage(uint64_t persona, const std::string& chat, uint32_t contextId, const std::string& why);
    void forwardMessage(uint64_t persona, uint64_t msgId, const std::string& fromChat, const std::string& toChat,
                        uint32_t contextId);
    void getMessageStatus(uint64_t persona, uint64_t msgOID, const std::string& chat, uint32_t contextId);
    void deleteMessage(uint64_t persona, const std::string& chat, uint64_t msgId, uint32_t contextId);
    void wipeMessage(uint64_t persona, const std::string& chat, uint64_t msgId, uint32_t contextId);
    void typingIndicator(uint64_t persona, const std::string& chat, uint32_t timeout, uint32_t contextId);
    void openChat(uint64_t persona, const std::string& chat, uint32_t contextId);
    void getChatTitle(uint64_t persona, const std::string& chat, uint32_t contextId);
    void getHistoryItem(uint64_t persona, const std::string& chat, uint64_t origMsg, uint32_t contextId);
    void getHistoryBulk(uint64_t persona, const std::string& chat, uint64_t origMsg, uint32_t contextId,
                        uint32_t limit);
    void getContact(uint64_t persona, uint64_t uid, uint32_t contextId);
    void meetingInvite(uint64_t persona, const std::string& action, uint64_t meetingId);
    void lookupPhoneNumber(const std::string& number, uint32_t contextId);
    void createTimer(uint32_t id, uint32_t callId, const std::string& chatId, uint32_t interval);
    void deleteTimer(uint32_t id);
    void delay(uint32_t callId, uint32_t milliseconds);

    // ---- look-ups shared by the operations
    // A new answer event on the context's event channel, or on standard
    // output (a client event) for context 0.
    static RefObj::Ptr<Event> answerEvent(uint32_t type, uint32_t contextId);

    // ---- failure events, also of commands that found no client (UI loop)
    // Error, a client event.
    static void postError(bool serverSide, uint32_t opCode, std::string_view opInfo, uint32_t errCode,
                          std::string_view errInfo);
    // CallFailed without a call (a client event): a call that was not
    // placed, and why.
    static void postCallRefused(std::string_view why);
    // ChatMessageFailed on the context's channel: a message that was not
    // sent, and why. The chat as the command gave it, 32 hexadecimal
    // digits in upper case as every chat event spells them.
    static void postMessageRefused(uint32_t contextId, const std::string& chat, std::string_view why);
    // The answer of a GET-MESSAGE-STATUS, GET-CHAT-TITLE, GET-HISTORY-ITEM,
    // GET-HISTORY-BULK or GET-CONTACT (type: its answer event) that was not
    // run: on the context's channel, found nothing (the chat, when given,
    // as postMessageRefused spells it), why as "Error".
    static void postAnswerRefused(uint32_t type, uint32_t contextId, const std::string& chat, std::string_view why);
    // Persona 0 is the main persona. None: InvalidPersona on the context
    // and null.
    RoboPersona* lookupPersona(uint64_t persona, uint32_t contextId);
    // The chat of 32 hexadecimal digits, made on demand; its context id
    // becomes contextId. Unusable or malformed: InvalidChat and null.
    RoboChat* lookupChat(RoboPersona& persona, const std::string& chat, uint32_t contextId);
    // Both look-ups of a chat command.
    RoboChat* lookupPersonaChat(uint64_t persona, const std::string& chat, uint32_t contextId);
    // The chat without logs or events; null when the persona or the chat is
    // not a robot one.
    RoboChat* findChat(uint64_t persona, const ZWT::ChatID& chat);

    // Composes the message of a send-message JSON text into an empty
    // request: the text by its format, app meta, attachments, mentions and
    // alternative text, each text with U+FFFD for every piece that is not
    // UTF-8; answers what the JSON said. A JSON text, or an "attachments" or
    // "mentions" array text, that is not valid JSON, and a mention uid,
    // offset or length that is not a whole number in its range, raise
    // Exception before anything is written into the request.
    static SendMessageParams composeMessage(DVL::UI::SendMessageRequest& request, const std::string& json);
    // Why a composed message is not sent, empty when it may go: it has no
    // text and no alternative text (blanks count as none), no attachment
    // and no app meta, or a mention
    // does not lie within its text (offset and length count bytes of it).
    static std::string refusalOf(const DVL::UI::SendMessageRequest& request);

    // Live clients, for the memory report and tests.
    static uint32_t liveCount() noexcept { return s_live.load(); }

    // ---- hooks of the client model
    DVL::UI::APersona* createPersona(uint64_t account) override;
    // A RoboPCM on the UI loop, remembered here; none without a UI loop.
    DVL::UI::APhoneCallManager* createPhoneCallManager() override;
    DVL::UI::ANLCache* createNLCache() override;
    void onSessionReady() override;
    void onClientReady() override;
    void postToUI(std::function<void()> closure) override;
    void onConnectionChanged(int state) override;
    void onError(const DVL::Error& error) override;
    // An attachment of a sent message could not be stored: the message's
    // chat reports it on the context's channel.
    void onUploadFailed(DVL::UI::AttachmentUploader& uploader, uint32_t code, int32_t status,
                        const std::string& text) override;

protected:
    RoboClient();
    ~RoboClient() override;

private:
    // The call of a call command; logs "Couldn't find call ID" when the
    // robot holds none.
    RoboCall* findCall(uint32_t callId) const;
    // The leg of a media command's call. A call whose media is not up yet
    // (no leg, or a leg the media server has not answered) is answered with the command's status event of the given
    // type, Status "error" with why, and a FLT line naming the command;
    // null then, and the command does nothing.
    RoboVoIP* mediaLeg(uint32_t callId, const char* command, uint32_t statusEvent) const;
    // Places a call of the persona (intent 2: a meeting).
    void placeCall(const RoboPersona& persona, uint64_t remoteUid, const std::string& target, uint32_t intent);
    void onTimer();

    // Answers the history searches waiting in every chat: the session
    // ends.
    void answerSearches();
    // The Connected event of onClientReady.
    void reportConnected();
    // Reports every message still owed its confirmation failed, in the
    // order they were sent: the session ends.
    void failUnconfirmed();
    // Ends the pending robot timers unfired, logging each: the session
    // ends.
    void endTimers();

    // A command waiting for the login, or for data after it.
    struct Waiting
    {
        std::function<void()> step;
        Refusal refuse;
        std::chrono::steady_clock::time_point given;
        Wait wait;
        RefObj::Ptr<RoboChat> chat; // Data::Chat: the chat, once named
        bool message;
        uint64_t answer; // the command's entry in the answer ledger, 0: none
        const void* data = nullptr; // what it waits for, once known: its queue in m_byData
    };
    using WaitingList = std::map<uint64_t, Waiting>;
    // A message owed its confirmation, and its chat.
    struct Unconfirmed
    {
        RefObj::Ptr<RoboChat> chat;
        RefObj::Ptr<RoboMessage> message;
    };
    // By the message's serial number, which grows with every message made:
    // in the order they were sent.
    std::map<uint64_t, Unconfirmed> m_unconfirmed;
    // Where a waiting command stands once the client has logged in: its
    // data has not come, it may run, its look-ups have answered it, or its
    // chat turned out one the persona may not use and it was told so now.
    enum class Turn
    {
        Wait,
        Run,
        Answered,
        Told,
    };
    // Names what the command waits for (Waiting::data) where it has any.
    Turn turnOf(Waiting& command);
    // Once logged in, the command runs, is answered, or waits in the queue
    // of its data: behind the commands there before it, whose order it
    // keeps.
    void place(WaitingList::iterator command);
    // Whether commands given before now wait for the chat's description:
    // while they run in their turn, none waits before the one that runs.
    bool waitsForChat(const RoboChat& chat) const;
    // Runs the commands waiting for the data whose turn has come, in order.
    // Returns how many of them were told InvalidChat (Turn::Told).
    size_t drain(const void* data);
    // Takes the command out of the list (its data's queue is the caller's),
    // and runs it (Turn::Run) or forgets it (answered or told).
    void take(WaitingList::iterator command, Turn turn);
    // Takes the command out of the list, and out of the count of message
    // commands.
    Waiting remove(WaitingList::iterator command);
    // Times the next turn: at once when data came, else the oldest
    // command's deadline.
    void armWaiting();
    // Refuses the commands whose wait is over (all of them when all is set:
    // the session ends).
    void refuseWaiting(bool all);
    // Why a command still waiting is not run: its time is up, or the
    // session ends (ended).
    std::string whyUnrun(const Waiting& command, bool ended) const;
    // The timer's turn: the commands whose time is up are refused, those
    // whose data came run.
    void onLoginWait();

    WaitingList m_waiting; // by arrival: the order of the commands and of their deadlines
    uint64_t m_lastWaiting = 0;
    size_t m_waitingMessages = 0; // message commands among them
    // The commands waiting for each piece of data, in their order.
    std::map<const void*, std::deque<uint64_t>> m_byData;
    std::vector<const void*> m_came; // data that came since the last turn
    const void* m_draining = nullptr; // the data whose commands run in their turn now
    // The first waiting command's deadline; at once when data came.
    RefObj::Ptr<ASIO::Timer> m_loginWait;
    std::optional<std::chrono::steady_clock::time_point> m_waitArmed; // when it is due
    bool m_loggedIn = false;
    std::optional<std::chrono::steady_clock::time_point> m_commandTime; // of a command that waited

    std::vector<uint32_t> m_personas;
    // The chats with history searches waiting; each takes itself out when
    // its last one has answered, so none here has gone.
    std::vector<RoboChat*> m_searching;
    RefObj::Ptr<ASIO::Timer> m_tick;
    RoboTimerList m_timers;
    static std::atomic<uint32_t> s_live;
    // The thread that made the client: its UI loop, as the model's.
    const ASIO::OwnerThread m_thread;
    // Set once by the model's init; detached when the client goes.
    RefObj::Ptr<RoboPCM> m_pcm;
};
