// pellquist: the robot program. Parses the command line, sets up logging,
// starts the NET and UI loops and the local servers, reads the command
// sources in order (FIFO, command files, interactive standard input) and
// stops everything in order.
#include "ASIO/Post.h"
#include "App/CrtListener.h"
#include "App/ErrorFilter.h"
#include "Commands/CommandInput.h"
#include "DVL/Transport.h"
#include "DVL/UI/Chats/MessagesHistoryChunk.h"
#include "Events/EventChannel.h"
#include "Events/EventHandlerChannel.h"
#include "Events/StdoutWriter.h"
#include "Exception.h"
#include "Commands/FlowProcessor.h"
#include "HTTP/HTTPServer.h"
#include "Log/Log.h"
#include "Log/Logger.h"
#include "App/NetThread.h"
#include "App/ProgramOptions.h"
#include "Robot/RoboClient.h"
#include "Robot/RoboNLCache.h"
#include "SSL/SSLEngine.h"
#include "App/StopSignals.h"
#include "Media/RTP/MediaProbe.h"
#include "App/UIThread.h"
#include "Utils/SOM.h"
#include "App/Version.h"
#include "Media/WS/WSServer.h"

#include <boost/exception/diagnostic_information.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <memory>
#include <optional>

namespace {

// The exit code of a run whose stop left events unwritten.
constexpr int kEventsUnwritten = 2;

// Runs block; whatever it raises is logged at FLT as "... in pellquist
// <stage> - ..." and the program goes on.
template <class Block>
void guarded(const char* stage, Block block)
{
    try {
        block();
    } catch (const Exception& e) {
        LOG(Log::FLT, "%s in pellquist %s - %s", e.typeName(), stage, e.what());
    } catch (const boost::exception& e) {
        LOG(Log::FLT, "Boost error in pellquist %s - %s", stage, boost::diagnostic_information(e).c_str());
    } catch (const std::exception& e) {
        LOG(Log::FLT, "Error in pellquist %s - %s", stage, e.what());
    } catch (...) {
        LOG(Log::FLT, "Error in pellquist %s - UNKNOWN", stage);
    }
}

// Quiet mode: the log does not go to standard error.
bool g_quiet = false;

// Logs why the start failed; in quiet mode standard error is told too, as
// for a bad command line.
void reportStartFailure(const std::string& text)
{
    LOG(Log::PNC, "%s", text.c_str());
    if (g_quiet)
        std::cerr << "Error: " << text << std::endl;
}

// A closed descriptor 0, 1 or 2 would go to the next descriptor the program
// opens (a loop's wake-up descriptor, a log file, a socket), which would then
// be read as commands or written with events and log lines: /dev/null stands
// in. Returns which were closed: standard input then cannot be read as a
// command source, and the events of standard output are lost, and counted
// as such.
struct ClosedAtStart
{
    bool input = false;
    bool output = false;
};
ClosedAtStart openClosedStandardDescriptors()
{
    ClosedAtStart closed;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        closed.input = closed.input || fd == 0;
        closed.output = closed.output || fd == 1;
        // The lower ones are open, so this takes fd itself.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened > fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
    return closed;
}

// Why the opened descriptor cannot serve as the source, or null. A FIFO is
// read again after each writer, so it must be one: a regular file would be
// replayed, a device or directory read at its end again and again.
const char* unusableSource(int fd, bool fifo)
{
    struct stat info{};
    if (::fstat(fd, &info) != 0)
        return std::strerror(errno);
    if (fifo && !S_ISFIFO(info.st_mode))
        return "Not a FIFO";
    if (S_ISDIR(info.st_mode))
        return std::strerror(EISDIR);
    return nullptr;
}

// Why standard input cannot be read as a command source, or null: it was
// closed at the start (/dev/null stands in for it), is open for writing
// only, or is no source as a command file is none.
const char* unreadableStandardInput(bool closedAtStart)
{
    if (closedAtStart)
        return std::strerror(EBADF);
    const int flags = ::fcntl(0, F_GETFL);
    if (flags == -1)
        return std::strerror(errno);
    if ((flags & O_ACCMODE) == O_WRONLY)
        return std::strerror(EBADF);
    return unusableSource(0, false);
}

// Opens a command source; -1, after its log line, when it cannot be opened
// or read as such.
int openSource(const std::string& path, int flags, bool fifo)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    const char* failure = fd < 0 ? std::strerror(errno) : unusableSource(fd, fifo);
    if (failure) {
        if (fd >= 0)
            ::close(fd);
        reportStartFailure(path + " : " + failure);
        return -1;
    }
    return fd;
}

// Reads the stream of fd to its end (or to a stop request), runs then() and
// closes fd.
template <class Then>
void processDescriptor(FlowProcessor& flow, int fd, bool echo, Then then)
{
    CommandInput buffer(fd, flow, true); // closes fd
    std::istream in(&buffer);
    flow.processStream(in, echo, false);
    then();
}

// Reads one command file to its end; false when it cannot be opened.
bool processFile(FlowProcessor& flow, const std::string& path, bool echo)
{
    const int fd = openSource(path, O_RDONLY, false);
    if (fd < 0)
        return false;
    processDescriptor(flow, fd, echo, [] {});
    return true;
}

// Reads the FIFO once per writer until a stop is requested; false when it
// cannot be opened. A FIFO keeps what a writer put in it only while a reader
// holds it open, so the descriptor for the next writer is opened (without
// waiting for one) before the last one is closed: a writer that comes as
// the last one ends loses nothing.
bool processFifo(FlowProcessor& flow, const std::string& path, bool echo)
{
    int fd = openSource(path, O_RDONLY | O_NONBLOCK, true);
    bool opened = fd >= 0;
    while (fd >= 0) {
        // Data, or a writer that came and went since fd was opened.
        if (!flow.waitReadable(fd)) {
            ::close(fd);
            flow.logStop();
            return true;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        processDescriptor(flow, fd, echo, [&] {
            fd = flow.isStopping() ? -1 : openSource(path, O_RDONLY | O_NONBLOCK, true);
            opened = fd >= 0 || flow.isStopping();
        });
    }
    return opened;
}

// Reads the command sources in their order. A source that cannot be opened
// or read (standard input included) ends the reading as the end of the
// input does (what was given before it is still answered); false then.
bool readCommandSources(FlowProcessor& flow, const ProgramOptions& options, bool inputClosed)
{
    // One buffer for standard input, whichever source reads it: what "-"
    // read ahead, and its end, stay for -i.
    CommandInput standardInput(0, flow, false);
    std::istream in(&standardInput);
    const auto standardInputReadable = [inputClosed] {
        const char* failure = unreadableStandardInput(inputClosed);
        if (failure)
            reportStartFailure(std::string("- (standard input) : ") + failure);
        return failure == nullptr;
    };
    if (!options.fifo.empty()) {
        // Only a stop ends the FIFO's reading, and a stop skips the rest.
        if (options.hasInputFiles || options.interactive)
            LOG(Log::WRN, "The FIFO is read until the program stops: the command files and -i given with it are "
                          "not read");
        if (!processFifo(flow, options.fifo, options.echo))
            return false;
    }
    if (options.hasInputFiles) {
        LOG(Log::INF, "Processing flow files list (%u)", static_cast<unsigned>(options.inputFiles.size()));
        for (const std::string& name : options.inputFiles) {
            if (flow.isStopping())
                break;
            if (name == "-") {
                if (!standardInputReadable())
                    return false;
                LOG(Log::INF, "Reading STDIN");
                in.clear();
                flow.processStream(in, options.echo, false);
            } else if (!processFile(flow, name, options.echo)) {
                return false;
            }
        }
    }
    if (options.interactive && !flow.isStopping()) {
        if (!standardInputReadable())
            return false;
        in.clear();
        flow.processStream(in, options.echo, true);
    }
    return true;
}

// Prepares TLS and makes the robot the judge of failing server certificates.
void installCertificateListener()
{
    guarded("start", [] { SSLEngine::instance().certificateManager().setListener(new CrtListener()); });
}

// The environment's whole number name when it holds one from min to max
// (tests shorten the program's timings with them), else fallback.
unsigned long environmentNumber(const char* name, unsigned long min, unsigned long max, unsigned long fallback)
{
    const char* text = std::getenv(name);
    if (text == nullptr)
        return fallback;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || value < min || value > max)
        return fallback;
    return value;
}

// The I/O time-out of the status service's connections in seconds:
// PELLQUIST_HTTP_TIMEOUT from 1 to 3600, else the service's default.
unsigned httpTimeoutSeconds()
{
    return static_cast<unsigned>(
        environmentNumber("PELLQUIST_HTTP_TIMEOUT", 1, 3600, HTTPServer::kDefaultIOTimeoutSec));
}

// The period of the event-channel handler's timer (idle channels, the
// shutdown report) in ms: PELLQUIST_CHANNEL_TICK_MS from 1 to 60000, else
// the handler's default.
uint32_t channelTickMs()
{
    return static_cast<uint32_t>(
        environmentNumber("PELLQUIST_CHANNEL_TICK_MS", 1, 60000, EventHandlerChannel::kDefaultTickMs));
}

// The events an event channel may hold, queued for pumps and, apart,
// unwritten on its connection: PELLQUIST_CHANNEL_QUEUE_LIMIT from 1 to
// 10,000,000, else the channels' default (tests lower it).
uint32_t channelQueueLimit()
{
    return static_cast<uint32_t>(
        environmentNumber("PELLQUIST_CHANNEL_QUEUE_LIMIT", 1, 10000000, EventChannel::queueLimit()));
}

// The time a stop signal leaves the program to end in order (then events
// still queued for standard output are given up), in ms:
// PELLQUIST_STOP_MS from 100 to 60000, else 4000, which ends the program
// within 5 s of the signal.
std::chrono::milliseconds stopLimit()
{
    return std::chrono::milliseconds(environmentNumber("PELLQUIST_STOP_MS", 100, 60000, 4000));
}

// How long the end of the run waits for the messages given before it (sent,
// or waiting for the login, their chat or the service's confirmation), in
// ms: PELLQUIST_MESSAGE_WAIT_MS from 0 to 600000, else 10000.
std::chrono::milliseconds messageWait()
{
    return std::chrono::milliseconds(environmentNumber("PELLQUIST_MESSAGE_WAIT_MS", 0, 600000,
                                                       FlowProcessor::kDefaultMessageWait.count()));
}

// The bytes that may wait on an event channel's connection before the next
// event fails the channel: PELLQUIST_CHANNEL_BYTE_LIMIT from 1 to 1 GiB,
// else the channels' default (tests lower it).
uint32_t channelByteLimit()
{
    return static_cast<uint32_t>(
        environmentNumber("PELLQUIST_CHANNEL_BYTE_LIMIT", 1, 1u << 30, EventChannel::kDefaultSendLimit));
}

// The bytes that may wait to go to the service before its connection counts
// as broken: PELLQUIST_SERVICE_QUEUE_LIMIT from 4096 to 1 GiB, else the
// session's default (tests lower it).
uint32_t serviceQueueLimit()
{
    return static_cast<uint32_t>(environmentNumber("PELLQUIST_SERVICE_QUEUE_LIMIT", 4096, 1u << 30,
                                                   DVL::Transport::kDefaultSendQueueLimit));
}

// How long a number lookup waits for the service's answer, in ms:
// PELLQUIST_LOOKUP_TIMEOUT_MS from 1 to 3600000, else the cache's default.
uint32_t lookupTimeoutMs()
{
    return static_cast<uint32_t>(
        environmentNumber("PELLQUIST_LOOKUP_TIMEOUT_MS", 1, 3600000, RoboNLCache::kDefaultAnswerTimeoutMs));
}

// How long a history page waits for the service's answer, in ms:
// PELLQUIST_HISTORY_TIMEOUT_MS from 1 to 3600000, else the chunks' default.
uint32_t historyTimeoutMs()
{
    return static_cast<uint32_t>(environmentNumber("PELLQUIST_HISTORY_TIMEOUT_MS", 1, 3600000,
                                                   DVL::UI::MessagesHistoryChunk::kDefaultPageTimeoutMs));
}

// How soon after a message has gone out a close of the service's connection
// counts as one on the message, in ms: PELLQUIST_CLOSED_ON_MS from 1 to
// 60000, else the session's default.
uint32_t closedOnWindowMs()
{
    return static_cast<uint32_t>(environmentNumber("PELLQUIST_CLOSED_ON_MS", 1, 60000,
                                                   DVL::Transport::kDefaultClosedOnWindowMs));
}

// The factor of the client's reconnect delays: the environment's
// PELLQUIST_RECONNECT_SCALE when it holds a number from 0.001 to 1000 (tests
// shorten the schedule), else 1.
double reconnectScale()
{
    const char* text = std::getenv("PELLQUIST_RECONNECT_SCALE");
    if (text == nullptr)
        return 1.0;
    char* end = nullptr;
    const double scale = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(scale >= 0.001 && scale <= 1000.0))
        return 1.0;
    return scale;
}

// Starts the status service and waits until its socket is bound; the
// failure's text, or empty.
std::string startHttpService(RefObj::Ptr<HTTPServer>& server, UIThread& ui, int port)
{
    server = RefObj::Ptr<HTTPServer>(new HTTPServer(ui.m_ioService, httpTimeoutSeconds()));
    auto bound = std::make_shared<std::promise<std::string>>();
    std::future<std::string> failure = bound->get_future();
    server->listen(port, "127.0.0.1", [bound](const std::string& text) { bound->set_value(text); });
    if (failure.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        return "the UI loop did not bind the socket in time";
    return failure.get();
}

// The events a failing standard output lost (its first failure was logged
// when it came), logged with their count.
size_t reportLost(const StdoutWriter& output)
{
    const size_t lost = output.lost();
    if (lost > 0)
        LOG(Log::FLT, "Standard output failed: %zu events were not written", lost);
    return lost;
}

// Waits until standard output has taken every event; once the stop signal's
// time has passed, gives the rest up with one log line. Without a stop
// signal it waits for the reader however long it takes (a signal then
// starts the count). Returns the events not written, those a failing
// standard output lost included. Only once the UI loop has stopped: it
// writes there.
size_t drainStandardOutput(const FlowProcessor& flow, StdoutWriter& output, std::chrono::milliseconds limit)
{
    using namespace std::chrono;
    // Nothing makes events any more: a raw block still awaited never comes,
    // and the blocks it holds back go out now.
    output.giveUpAwaitedBlocks();
    for (;;) {
        const std::optional<steady_clock::time_point> signalled = flow.signalledAt();
        if (output.waitDrained(signalled ? *signalled + limit : steady_clock::now() + milliseconds(100)))
            return reportLost(output);
        if (signalled && steady_clock::now() >= *signalled + limit)
            break;
    }
    const size_t left = output.abandon();
    LOG(Log::FLT, "Standard output took nothing more within %lld ms of the stop signal: %zu events were not written",
        static_cast<long long>(limit.count()), left);
    return left + reportLost(output);
}

// How long the end of a run whose stop signal's deadline met the UI loop at
// work waits for it all the same: once standard output is given up, what the
// loop's closing work (the event channels' end) writes there is only
// counted, which takes it a moment.
constexpr std::chrono::milliseconds kBusyLoopGrace{500};

// The program's run; its exit code: 0, 1 when the start failed, else
// kEventsUnwritten when the stop gave up events that standard output did
// not take.
int run(const ProgramOptions& options, ClosedAtStart closed)
{
    // The loops are made before, and so destroyed after, the interpreter:
    // the event handler and the robot client it owns hold timers and
    // sockets of those loops, which must go before the loops' own state.
    NetThread net;
    UIThread ui;
    FlowProcessor flow;
    RefObj::Ptr<WSServer> wsServer;
    RefObj::Ptr<HTTPServer> httpServer;
    flow.events().setLoop(&ui.m_ioService);
    flow.answers().setLoop(&ui.m_ioService);
    flow.setMessageWait(messageWait());
    flow.clients().setTimings(RoboClient::scaledTimings(reconnectScale()));
    EventHandlerChannel::setTickMs(channelTickMs());
    EventChannel::setQueueLimit(channelQueueLimit());
    EventChannel::setSendLimit(channelByteLimit());
    DVL::Transport::setSendQueueLimit(serviceQueueLimit());
    RoboNLCache::setAnswerTimeoutMs(lookupTimeoutMs());
    DVL::UI::MessagesHistoryChunk::setPageTimeoutMs(historyTimeoutMs());
    DVL::Transport::setClosedOnWindow(closedOnWindowMs());
    // A consumer that closes its event channel ends it normally.
    EventChannel::setErrorFilter(ErrorFilter::instance());
    // A standard output that takes nothing for long holds the service's
    // connection back, so that it cannot fill memory with events.
    flow.events().output().setServiceHoldListener([&flow](bool held) {
        if (UIThread* loop = UIThread::instance())
            loop->post([&flow, held] { flow.clients().holdServiceReading(held); });
    });
    // Nobody reads a standard output closed at the start: every event is
    // lost, as once a reader has gone, and counted.
    if (closed.output)
        flow.events().output().loseEverything(EBADF);
    const std::chrono::milliseconds limit = stopLimit();

    bool started = true;
    guarded("start", [&] {
        net.start();
        ui.start();
        net.waitStarted();
        LOG(Log::INF, "NetThread ready");
        ui.waitStarted();
        LOG(Log::INF, "UIThread ready");
        wsServer = RefObj::Ptr<WSServer>(new WSServer());
        wsServer->start();
        LOG(Log::INF, "WSServer ready");
        // The first connection's one-time work (the trusted roots, the TLS
        // library's look-ups) is done now, on the NET loop, so that it costs
        // what a reconnection does.
        ASIO::postTo(net.m_ioService, [] { SSLEngine::instance().prepareClients(); });
        if (options.httpPort >= 0) {
            const std::string failure = startHttpService(httpServer, ui, options.httpPort);
            if (!failure.empty()) {
                reportStartFailure("The HTTP status service cannot start on 127.0.0.1:" +
                                   std::to_string(options.httpPort) + ": " + failure);
                started = false;
                return;
            }
            LOG(Log::INF, "HTTPServer ready");
        }
    });
    // Benchmark instrumentation (PELLQUIST_MEDIA_PROBE): its signal,
    // SIGUSR1, is handled from the start, not from the first call on, and
    // taken before the stop signals are, so that it stays the probe's.
    MediaProbe::active();
    installStopSignals();

    bool sourcesRead = true;
    if (started)
        guarded("running loop", [&] { sourcesRead = readCommandSources(flow, options, closed.input); });
    // Also a stop that came before any source was read, or with none.
    if (flow.isStopping())
        flow.logStop();
    size_t unwritten = 0;
    bool uiBusy = false;

    guarded("stop", [&] {
        if (httpServer)
            httpServer->stop();
        // The UI loop's last work is the events processor's finish: the
        // event channels close, and what they hold is drained with standard
        // output.
        StdoutWriter& output = flow.events().output();
        if (!flow.finish(limit)) {
            // The UI loop writes to standard output still: from here on only
            // what the writer locks is touched. Given up, the writer counts
            // what the loop gives it; once the loop has passed its closing
            // work the count holds what the event channels held too.
            output.abandon();
            const auto graceEnd = std::chrono::steady_clock::now() + kBusyLoopGrace;
            uiBusy = !flow.waitFor(*ui.postWatched([] {}), [&] { return graceEnd; });
            if (!uiBusy) {
                ui.stop(true);
                net.stop(true);
            }
            unwritten = output.abandon();
            LOG(Log::FLT, "The stop signal's deadline of %lld ms has passed: %zu events were not written",
                static_cast<long long>(limit.count()), unwritten);
            unwritten += reportLost(output);
            return;
        }
        ui.stop(true);
        net.stop(true);
        // Nothing makes events any more.
        unwritten = drainStandardOutput(flow, output, limit);
    });
    if (uiBusy) {
        // The stop signal's deadline has come with the UI loop still at
        // work (one command holding it): the program ends without waiting
        // for it, so without taking down what it, or any other thread, may
        // use, the logger included (its lines are written as they come).
        LOG(Log::FLT,
            "The program ends with the UI loop still at work: %zu robot commands given before the stop were not run "
            "(the one at work among them) and have no answer",
            flow.commandsNotRun());
        _exit(kEventsUnwritten);
    }
    // Leaving the scope releases the servers, then the interpreter with the
    // robot client and the event handler, then the stopped UI and NET loops.
    if (!started || !sourcesRead)
        return 1;
    return unwritten > 0 ? kEventsUnwritten : 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Before anything else: every thread the program makes inherits the
    // blocked stop signals, so only main receives them, and one sent before
    // its handler is in place waits for it.
    blockStopSignals();
    const ClosedAtStart closed = openClosedStandardDescriptors();
    // A reader that closes standard output (or error) must not end the
    // program silently: the write then fails with EPIPE, is logged and its
    // event is lost, and the program runs on. Socket writes (event channels,
    // the servers) already pass MSG_NOSIGNAL.
    ::signal(SIGPIPE, SIG_IGN);
    ProgramOptions options;
    if (const int code = options.parse(argc, argv, std::cout, std::cerr); code >= 0)
        return code;
    try {
        options.setUpLogging();
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << std::endl;
        return 1;
    }
    g_quiet = options.quiet;
    Utils::SOM::instance().start();
    installCertificateListener();
    LOG(Log::INF, "Start PELLQUIST version: %d.%d (%s)", PellquistVersion::kMajor, PellquistVersion::kMinor,
        PellquistVersion::kKind);

    if (closed.output)
        LOG(Log::PNC, "Standard output is closed: every event is lost; the end counts them, and exits with 2 if there were any");
    const int code = run(options, closed);

    LOG(Log::INF, "Finished");
    Utils::SOM::instance().stop();
    Log::Logger::shutdown();
    return code;
}
