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
// request ends the process at once) and owns the robot-client holder, the
// event-handler holder and the metrics block, which must outlive the loops.
//
// Thread: main, for everything; stop() may also run inside the main thread's
// signal handler. The owned objects are used on the UI loop as their own
// headers say.
// Ownership: one per process, on main's stack; it must be destroyed only
// after the UI and NET loops have been stopped and joined.

#include "App/ClientsManager.h"
#include "Events/EventsProcessor.h"
#include "App/Metrics.h"
#include "Utils/EString.h"

#include <atomic>
#include <csignal>
#include <iosfwd>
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
    // With echo every non-empty line is logged (access tokens masked); with
    // interactive a line feed and "ROBOT>" go to standard output before
    // every line. Exceptions of handlers leave to the caller.
    // A line ends with a line feed, or a carriage return and a line feed.
    // While the UI loop holds too many posted commands, the next line waits
    // for them to run.
    void processStream(std::istream& in, bool echo, bool interactive);

    // Appends the following lines, each with a line feed, to body up to the
    // line that equals marker exactly (not included), the end of the stream
    // or a stop request. A carriage return before a line feed belongs to
    // the line ending, not to the line.
    void readHereDoc(std::istream& in, std::string& body, Utils::EString marker);

    // The first row whose name equals word without regard to ASCII case, or
    // null. An empty word matches nothing.
    static const CommandEntry* findCommand(Utils::EString word);
    // The rows, ended by the row with the empty name.
    static const CommandEntry* commandTable();

    // Runs the command named by tokens[0] with the tokens after it, or logs
    // "Unknown command in flow : <word>" at FLT. tokens must not be empty.
    void dispatch(const Args& tokens);

    // A stop request: the first sets the stop flag, a later one ends the
    // process at once with exit code 0. Async-signal-safe.
    void stop() noexcept;
    bool isStopping() const noexcept { return m_stopping != 0; }

    // End of run: asks the UI loop to hang up every call, polls every
    // 100 ms until the robot client holds no call, then closes the client on
    // the UI loop and waits for that.
    void finish();

    // WAIT's time in microseconds: the longest prefix of the text that reads
    // as a decimal floating-point number of seconds (0 when none does), times one
    // million, truncated towards zero; values beyond the signed 32-bit range
    // (infinities included) are clamped to it and a NaN gives 0.
    static int32_t waitMicroseconds(const Utils::EString& seconds);

    ClientsManager& clients() noexcept { return m_clients; }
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

    // False, after logging the argument-count message, when args holds fewer
    // than min tokens.
    static bool hasArgs(const Args& args, size_t min, const char* usage);
    // The current robot client when args holds at least min tokens and a
    // client exists; otherwise empty (the reason is logged).
    RefObj::Ptr<RoboClient> clientFor(const Args& args, size_t min, const char* usage);

    // Waits while the UI loop holds more posted commands than the limit,
    // until half of them have run or a stop is requested.
    void waitForUI();

    // Reads the here-document that the last token opens and makes its text
    // the last token; body keeps the text alive.
    void takeHereDoc(std::istream& in, Args& tokens, std::string& body, bool echo);

    static const CommandEntry s_commands[];
    static std::atomic<FlowProcessor*> s_instance;

    ClientsManager m_clients;
    EventsProcessor m_events;
    Metrics m_metrics;
    // 0 until the first stop request; written by the main thread, also from
    // its signal handler.
    volatile std::sig_atomic_t m_stopping = 0;
};
