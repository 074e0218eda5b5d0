#pragma once
// FlowProcessor: the robot's command interpreter.
//
// main hands it every command source in turn (the FIFO, the command files,
// standard input). Each line is trimmed, cut at its first "#", split into
// tokens (quotes group, a trailing "<<MARKER" token reads a here-document),
// looked up in the command table without regard to case and run by the
// row's handler. Robot commands only convert their arguments and post one
// bound call to the UI loop; ECHO, SEND-ALARM, WAIT, QUIT and HELP run here.
//
//   FlowProcessor flow;                       // publishes FlowProcessor::instance()
//   flow.processStream(std::cin, echo, false);
//   flow.finish();                            // hang up all calls, wait for them, close the client
//
// It also holds the stop flag (set by QUIT and the stop signals; a second
// signal ends the process at once) and owns the robot-client holder, the
// event-handler holder and the metrics block, which must outlive the loops.
// The main thread's waits are one wait that a stop request wakes
// (waitOn): the wait for command input (CommandInput), WAIT, RECONNECT's
// waits for the commands given before it and then for its messages, and
// the end of the run's waits for messages, calls, the client's close and
// the UI loop's last work. A stop ends the first ones; a stop signal
// bounds the others by its deadline. (The pause
// of reading while the UI loop or standard output is full, waitForUI,
// looks at the stop every 100 ms.)
//
// Thread: main, for everything (checked against the thread that made the
// interpreter); stop() may also run inside the main thread's signal
// handler. The owned objects are used on the UI loop as their own headers
// say; their accessors (clients, events, metrics) may be called there too.
// Ownership: one per process, on main's stack; it must be destroyed only
// after the UI and NET loops have been stopped and joined.

#include "App/ClientsManager.h"
#include "App/UIThread.h"
#include "ASIO/ThreadCheck.h"
#include "Events/AnswerLedger.h"
#include "Events/EventsProcessor.h"
#include "App/Metrics.h"
#include "Utils/EString.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

class FlowProcessor
{
public:
    using Args = Utils::EVector<Utils::EString>;
    using Handler = void (FlowProcessor::*)(const Args& args, const char* usage);

    // One row of the command table; the table ends with a row whose name is
    // empty.
    struct CommandEntry
    {
        const char* name;  // upper case
        Handler handler;
        const char* usage; // shown by HELP and in the argument-count message
        // The kind of each argument by position: '.' any text, 'u' a decimal
        // number of 32 bits, 'U' one of 64 bits, 's' a decimal number of
        // seconds (WAIT); a '*' after a kind stands for it at every further
        // position, arguments beyond the kinds are texts.
        const char* argKinds;
    };

    // eventFd: where the standard-output event handler writes; benchmarks
    // and tests pass another descriptor.
    explicit FlowProcessor(int eventFd = 1);
    ~FlowProcessor();
    FlowProcessor(const FlowProcessor&) = delete;
    FlowProcessor& operator=(const FlowProcessor&) = delete;

    // The one interpreter, or null outside its lifetime (read by the signal
    // handler, so it is a lock-free atomic).
    static FlowProcessor* instance() noexcept { return s_instance.load(); }

    // Reads and runs lines until the stream ends or a stop is requested.
    // With echo every non-empty line is logged (access tokens masked; a
    // CONNECT or RECONNECT line without its token is logged as its command
    // word alone); with interactive a line feed and "ROBOT>" go to standard
    // error (standard output carries events only) before every line. A line
    // whose last quote is left open is taken as it is, with a warning.
    // Exceptions of handlers leave to the caller.
    // A line ends with a line feed, or a carriage return and a line feed.
    // While the UI loop holds too many posted commands, the next line waits
    // for them to run. A line whose command (the text before its comment)
    // or here-document is longer than kMaxCommandBytes is read to its end
    // without being held, and not run: the log says so, and a command with
    // a failure event answers with it (SEND-MESSAGE: ChatMessageFailed).
    void processStream(std::istream& in, bool echo, bool interactive);

    // The most bytes a command line, or a here-document, may hold: the
    // largest packet the service reads (no message could be larger) and
    // room for the command's other arguments and the JSON around a text.
    static const size_t kMaxCommandBytes;

    // How a here-document ended.
    enum class HereDocEnd { Marker, Input, TooLong };

    // Appends the following lines, each with a line feed, to body up to the
    // line that equals marker exactly (not included), the end of the stream
    // or a stop request. A carriage return before a line feed belongs to
    // the line ending, not to the line. Returns whether the marker came
    // (Marker) or not (Input); TooLong, with body empty, when the lines
    // would take more than kMaxCommandBytes: they are then read up to the
    // marker but not kept.
    HereDocEnd readHereDoc(std::istream& in, std::string& body, Utils::EString marker);

    // The first row whose name equals word without regard to ASCII case, or
    // null. An empty word matches nothing.
    static const CommandEntry* findCommand(Utils::EString word);
    // The rows, ended by the row with the empty name.
    static const CommandEntry* commandTable();

    // Runs the command named by tokens[0] with the tokens after it, or logs
    // "Unknown command in flow : <word>" at FLT. tokens must not be empty.
    // Arguments that do not read as their kinds (CommandEntry::argKinds)
    // get the command's wrong-arguments line instead.
    void dispatch(const Args& tokens);

    // Whether every argument reads as its kind (see CommandEntry::argKinds).
    static bool argumentsFit(const char* argKinds, const Args& args);

    // A stop request, from QUIT (signalNumber 0) or a stop signal: the first
    // sets the stop flag and wakes the main thread's waits. The first
    // signal, also after QUIT, starts the stop's deadline (signalledAt); a
    // second signal ends the process at once, with exit code 128 + its
    // number. Async-signal-safe.
    void stop(int signalNumber = 0) noexcept;
    bool isStopping() const noexcept { return m_stopping != 0; }
    // The signal of the first stop request, 0 for QUIT or none.
    int stopSignal() const noexcept { return m_stopSignal; }
    // When a stop signal came (steady clock); empty without one.
    std::optional<std::chrono::steady_clock::time_point> signalledAt() const noexcept;
    // Logs why reading stops: "Got SIG" and the signal's name ("Got
    // SIGTERM", "Got SIGHUP") for a stop signal, "Got SigINT" for QUIT;
    // once a run, where reading stops first.
    void logStop() const;

    using TimePoint = std::chrono::steady_clock::time_point;
    // When a wait ends: asked when it begins and again at every stop
    // request (TimePoint::max(): no bound; a time past ends it).
    using Until = std::function<TimePoint()>;
    // The main thread's wait: until fd (-1: none) is readable, or until the
    // time that until gives has passed. A stop request wakes it, and it
    // goes on to the time until gives then. True when fd is readable (or
    // the wait failed: the caller's read tells what is wrong). Main thread.
    bool waitOn(int fd, const Until& until) const;
    // waitOn for a closure posted with UIThread::postWatched; true when it
    // has run.
    bool waitFor(const UIThread::Ran& ran, const Until& until) const;
    // Waits until fd has input (or its end, or an error); false when a stop
    // is requested first. Main thread.
    bool waitReadable(int fd) const;
    // Waits for the time, or less when a stop is requested; false then.
    // Main thread.
    bool pauseUnlessStopped(std::chrono::microseconds time) const;

    // End of run: waits, asking every 100 ms, for at most the message wait,
    // while the robot client owes messages given before the stop their
    // answer (ClientsManager::owesMessages, asked on the UI loop behind
    // every command posted before; after a stop signal at most up to
    // kStopReserve before its deadline), asks the UI loop to hang up every
    // call, looks every 100 ms until the robot client holds no call, then
    // closes the client on the UI loop (at most kCloseLimit), and at last
    // has the events processor finish there (its channels close). Once
    // the wait for messages is over, a stop signal gives up the commands
    // still queued on the UI loop (ClientsManager::giveUpCommands), and no
    // wait goes past stopLimit from the signal. False when the UI loop did
    // not finish that work by then: it is busy still.
    bool finish(std::chrono::milliseconds stopLimit = std::chrono::milliseconds::max());

    // How long the end of the run waits for the messages given before it
    // (and RECONNECT for those out on the connection), what it leaves at
    // least of a stop signal's time for the rest, and the longest it waits
    // for the client's close.
    static constexpr std::chrono::milliseconds kDefaultMessageWait{10000};
    static constexpr std::chrono::milliseconds kStopReserve{1000};
    static constexpr std::chrono::milliseconds kCloseLimit{30000};
    void setMessageWait(std::chrono::milliseconds wait) noexcept { m_messageWait = wait; }

    // WAIT's time in microseconds: the longest prefix of the text that reads
    // as a decimal floating-point number of seconds (0 when none does), times one
    // million, truncated towards zero; values beyond the signed 32-bit range
    // (infinities included) are clamped to it and a NaN gives 0.
    static int32_t waitMicroseconds(const Utils::EString& seconds);

    // The main thread: the one that made the interpreter.
    const ASIO::OwnerThread& mainThread() const noexcept { return m_main; }

    // The commands posted to the UI loop that have not been run there yet,
    // the one being run included (robot commands, and CONNECT, RECONNECT,
    // SHUTDOWN, SEND-ALARM, SET-HANDLER and PUMP-QUEUE; a RECONNECT from when
    // it begins to wait): those a loop still at work at the end leaves
    // without an answer. Thread: any.
    size_t commandsNotRun() const noexcept { return m_commandsNotRun.load(); }

    ClientsManager& clients() noexcept { return m_clients; }
    AnswerLedger& answers() noexcept { return m_answers; }
    EventsProcessor& events() noexcept { return m_events; }
    Metrics& metrics() noexcept { return m_metrics; }

private:
    // Handlers run on the main thread. Those of this file's .cpp are the
    // interpreter's own commands; the robot commands are in FlowHandlers.cpp.
    void cmdEcho(const Args& args, const char* usage);
    void cmdSendAlarm(const Args& args, const char* usage);
    void cmdWait(const Args& args, const char* usage);
    void cmdQuit(const Args& args, const char* usage);
    void cmdHelp(const Args& args, const char* usage);

    void cmdConnect(const Args& args, const char* usage);
    void cmdShutdown(const Args& args, const char* usage);
    void cmdReconnect(const Args& args, const char* usage);
    void cmdCall(const Args& args, const char* usage);
    void cmdHostMeeting(const Args& args, const char* usage);
    void cmdJoinMeeting(const Args& args, const char* usage);
    void cmdAnswer(const Args& args, const char* usage);
    void cmdPlay(const Args& args, const char* usage);
    void cmdPlayCtl(const Args& args, const char* usage);
    void cmdRecord(const Args& args, const char* usage);
    void cmdListen(const Args& args, const char* usage);
    void cmdListenDTMF(const Args& args, const char* usage);
    void cmdMediaProxy(const Args& args, const char* usage);
    void cmdDTMF(const Args& args, const char* usage);
    void cmdRT(const Args& args, const char* usage);
    void cmdHangup(const Args& args, const char* usage);
    void cmdSendMessage(const Args& args, const char* usage);
    void cmdForwardMessage(const Args& args, const char* usage);
    void cmdGetMessageStatus(const Args& args, const char* usage);
    void cmdDeleteMessage(const Args& args, const char* usage);
    void cmdWipeMessage(const Args& args, const char* usage);
    void cmdTypingIndicator(const Args& args, const char* usage);
    void cmdOpenChat(const Args& args, const char* usage);
    void cmdGetChatTitle(const Args& args, const char* usage);
    void cmdGetHistoryItem(const Args& args, const char* usage);
    void cmdGetHistoryBulk(const Args& args, const char* usage);
    void cmdGetContact(const Args& args, const char* usage);
    void cmdMeetingInvite(const Args& args, const char* usage);
    void cmdLookupPhoneNumber(const Args& args, const char* usage);
    void cmdCreateTimer(const Args& args, const char* usage);
    void cmdDeleteTimer(const Args& args, const char* usage);
    void cmdDelay(const Args& args, const char* usage);
    void cmdSetHandler(const Args& args, const char* usage);
    void cmdPumpQueue(const Args& args, const char* usage);

    // False, after logging the wrong-arguments message, when args holds
    // fewer than min tokens.
    static bool hasArgs(const Args& args, size_t min, const char* usage);
    // "Wrong arguments : expected format is '<usage>'" at FLT.
    static void logWrongArguments(const char* usage);
    // Makes, from a command's arguments, what answers the command with its
    // failure event on the UI loop when it is not run: when there is no
    // client, the client did not log in, or its line is too long.
    using RefusalOf = RoboClient::Refusal (*)(const Args& args);
    using ClientStep = std::function<void(RoboClient&)>;
    // Posts a robot command's step to the UI loop, where the client holder
    // runs it on the client that the commands before it left (as needs
    // says, and once the data that wait names has come). A command that is
    // not run is answered all the same: by refuse (its failure event);
    // without one, by an Error that names the command (the first word of
    // usage). A command whose answer is an event on its context (owed.type
    // set) is owed it in the ledger from when it runs; refuse then also
    // answers it when its session ends first.
    void postToClient(const char* usage, ClientStep step, ClientsManager::Needs needs,
                      RoboClient::Refusal refuse = {}, AnswerLedger::Owed owed = {}, RoboClient::Wait wait = {});
    // Whether postCommand counts the command, or its handler did already.
    enum class Counted
    {
        Now,
        Already,
    };
    // Posts a command's step to the UI loop, counted among the commands not
    // run (commandsNotRun) until the step has run there.
    void postCommand(std::function<void()> step, Counted counted = Counted::Now);

    // Waits, asking the UI loop (behind every command posted before) every
    // 100 ms, while the robot client owes messages their answer (which),
    // until the time that until gives. Once it has found messages owed, it
    // logs that it waits for the messages <what>, and then how the wait
    // ended: every one answered, or the time up with some still owed.
    void waitForMessages(ClientsManager::Messages which, const Until& until, const char* what);
    // Empties the wake-up pipe of a stop request.
    void drainWake() const;

    // Waits while the UI loop holds more posted commands than the limit,
    // until half of them have run, and while standard output holds commands
    // back (StdoutWriter::commandsHeld), or until a stop is requested.
    void waitForUI();

    // Reads the here-document that the last token opens (up to its marker,
    // LineWords::hereDocMarker) and makes its text the last token; body
    // keeps the text alive. False when the command is not to run: its
    // here-document was too long (refused here).
    bool takeHereDoc(std::istream& in, Args& tokens, Utils::EString marker, std::string& body, bool echo);
    // Logs that the command of tokens is not run because its line or
    // here-document (what) is longer than kMaxCommandBytes, and answers
    // with the command's failure event where it has one and tokens hold the
    // arguments that the event needs.
    void refuseOversized(const Args& tokens, const char* what);

    static const CommandEntry s_commands[];
    static std::atomic<FlowProcessor*> s_instance;

    const ASIO::OwnerThread m_main;
    std::chrono::milliseconds m_messageWait = kDefaultMessageWait;
    // Before the holder: a client that goes may still answer commands.
    AnswerLedger m_answers;
    ClientsManager m_clients;
    EventsProcessor m_events;
    Metrics m_metrics;
    // 0 until the first stop request; written by the main thread, also from
    // its signal handler.
    volatile std::sig_atomic_t m_stopping = 0;
    volatile std::sig_atomic_t m_stopSignal = 0;
    mutable bool m_stopLogged = false; // main thread
    // Steady-clock ms of the stop signal, -1 without one (lock-free, so the
    // signal handler may store it).
    std::atomic<int64_t> m_signalledAtMs{-1};
    std::atomic<size_t> m_commandsNotRun{0};
    // The stop request writes a byte to [1]; the waits poll [0].
    int m_wake[2] = {-1, -1};
};
