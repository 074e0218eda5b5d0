#include "Commands/FlowProcessor.h"

#include "Commands/LineWords.h"

#include "DVL/Protocol.h"
#include "Events/Event.h"
#include "Events/StdoutWriter.h"
#include "Log/Log.h"
#include "Utils/functions.h"
#include "App/UIThread.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <utility>

std::atomic<FlowProcessor*> FlowProcessor::s_instance{nullptr};

// The command word, the other arguments and the JSON around a message's text
// take far less than this next to the largest packet.
const size_t FlowProcessor::kMaxCommandBytes = DVL::Protocol::kMaxPacketLength + 64 * 1024;

namespace {

bool equalsNoCase(const Utils::EString& word, const char* name)
{
    const size_t length = std::strlen(name);
    if (static_cast<size_t>(word.length()) != length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        char c = word.data()[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != name[i])
            return false;
    }
    return true;
}

// CONNECT and RECONNECT carry the access token as their third argument.
bool isTokenCommand(const FlowProcessor::Args& tokens)
{
    return equalsNoCase(tokens[0], "CONNECT") || equalsNoCase(tokens[0], "RECONNECT");
}

bool carriesToken(const FlowProcessor::Args& tokens)
{
    return tokens.size() >= 4 && isTokenCommand(tokens);
}

// The line as echoed to the log: the access token, a secret, is shown as
// "***" (when it comes as a here-document, its text is masked instead). A
// line with too few arguments to say which one is the token is shown as its
// command word alone. tokens are slices of line.
std::string echoText(const Utils::EString& line, const FlowProcessor::Args& tokens)
{
    if (isTokenCommand(tokens) && tokens.size() < 4)
        return tokens[0].toString();
    if (!carriesToken(tokens) || tokens[3].data() == nullptr)
        return line.toString();
    if (tokens.size() == 4 && tokens[3].startsWith("<<"))
        return line.toString();
    const Utils::EString& token = tokens[3];
    const char* end = line.data() + line.length();
    std::string out(line.data(), token.data());
    out += "***";
    out.append(token.data() + token.length(), end);
    return out;
}

// Commands posted to the UI loop and not run yet, above which reading waits
// (a posted command holds about a kilobyte). Reading resumes once half of
// them have run.
constexpr size_t kPostedLimit = 1000;

// A line buffer that has held a longer line than this is let go after it.
constexpr size_t kKeptLineCapacity = 64 * 1024;

enum class LineRead { Line, TooLong, End };

// One line without its line ending: a line feed, or a carriage return and a
// line feed; End at the end of the stream. Of a line longer than
// FlowProcessor::kMaxCommandBytes only the first bytes are kept (TooLong):
// the rest is read past, never held. With words, the line is given there,
// its kept bytes held and the rest as it is read past.
LineRead readLine(std::istream& in, std::string& line, LineWords* words = nullptr)
{
    // One byte more than the limit: a line of the limit's length may still
    // end in a carriage return.
    const size_t room = FlowProcessor::kMaxCommandBytes + 1;
    std::array<char, 4096> chunk;
    bool any = false;
    line.clear();
    for (;;) {
        in.getline(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto got = static_cast<size_t>(in.gcount());
        any = any || got > 0;
        // No flag: the line feed came (and is counted). The fail flag alone:
        // the chunk filled up before the line ended.
        const bool ended = !in.fail() && !in.eof();
        bool filled = in.fail() && !in.eof() && !in.bad();
        const size_t stored = ended ? got - 1 : got;
        if (line.size() + stored > room) {
            const size_t kept = room - line.size();
            line.append(chunk.data(), kept);
            if (!words) {
                if (filled) {
                    in.clear();
                    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
                }
                return LineRead::TooLong;
            }
            words->hold(line.data(), line.size());
            words->add(chunk.data() + kept, stored - kept);
            while (filled) {
                in.clear();
                in.getline(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                const auto more = static_cast<size_t>(in.gcount());
                const bool lineEnded = !in.fail() && !in.eof();
                filled = in.fail() && !in.eof() && !in.bad();
                words->add(chunk.data(), lineEnded ? more - 1 : more);
            }
            return LineRead::TooLong;
        }
        line.append(chunk.data(), stored);
        if (!filled)
            break;
        in.clear();
    }
    if (!any)
        return LineRead::End;
    // A last line without its line feed: the end is kept, the line is read.
    in.clear(in.rdstate() & ~std::ios::failbit);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (words)
        words->hold(line.data(), line.size());
    return line.size() > FlowProcessor::kMaxCommandBytes ? LineRead::TooLong : LineRead::Line;
}

// Whether the last word of the line is a quote left open: a word that began
// at a quote of its own (not the closing quote of the word before it) and
// runs to the end of the line. tokens are the line's words.
bool endsInOpenQuote(const Utils::EString& line, const FlowProcessor::Args& tokens)
{
    if (tokens.empty())
        return false;
    const Utils::EString& last = tokens.back();
    if (last.data() + last.length() != line.data() + line.length() || last.data() == line.data())
        return false;
    const char* opening = last.data() - 1;
    if (*opening != '"' && *opening != '\'')
        return false;
    if (tokens.size() == 1)
        return true;
    const Utils::EString& before = tokens[tokens.size() - 2];
    return opening > before.data() + before.length();
}

// Standard output carries events only: the prompt goes with the log.
void writePrompt()
{
    std::cerr << "\nROBOT>" << std::flush;
}

int64_t steadyMs() noexcept
{
    // clock_gettime, unlike std::chrono, is async-signal-safe.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Whether text is a decimal number of at most max: digits only.
bool isDecimalAtMost(const Utils::EString& text, uint64_t max)
{
    if (text.empty() || !text.isDigits())
        return false;
    uint64_t value = 0;
    for (int32_t i = 0; i < text.length(); ++i) {
        const uint64_t digit = static_cast<uint64_t>(text.data()[i] - '0');
        if (value > (max - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

// Whether text is a decimal floating-point number: a sign, digits with a
// point somewhere (digits on one side at least), an exponent.
bool isDecimalNumber(const Utils::EString& text)
{
    const char* p = text.data();
    const char* const end = p + text.length();
    const auto digits = [&] {
        const char* start = p;
        while (p != end && *p >= '0' && *p <= '9')
            ++p;
        return p != start;
    };
    if (p != end && (*p == '+' || *p == '-'))
        ++p;
    bool mantissa = digits();
    if (p != end && *p == '.') {
        ++p;
        mantissa = digits() || mantissa;
    }
    if (!mantissa)
        return false;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p != end && (*p == '+' || *p == '-'))
            ++p;
        if (!digits())
            return false;
    }
    return p == end;
}

bool argumentFits(char kind, const Utils::EString& arg)
{
    switch (kind) {
    case 'u':
        return isDecimalAtMost(arg, UINT32_MAX);
    case 'U':
        return isDecimalAtMost(arg, UINT64_MAX);
    case 's':
        return isDecimalNumber(arg);
    default:
        return true;
    }
}

} // namespace

FlowProcessor::FlowProcessor(int eventFd) : m_events(eventFd)
{
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        LOG(Log::PNC, "FlowProcessor : no wake-up pipe for stop requests: %s", std::strerror(errno));
    s_instance = this;
}

FlowProcessor::~FlowProcessor()
{
    s_instance = nullptr;
    for (int fd : m_wake)
        if (fd >= 0)
            ::close(fd);
}

void FlowProcessor::processStream(std::istream& in, bool echo, bool interactive)
{
    ASSERT_ON(m_main);
    std::string raw;
    Args tokens;
    tokens.reserve(16);
    while (in.good()) {
        if (raw.capacity() > kKeptLineCapacity)
            std::string().swap(raw);
        waitForUI();
        if (isStopping()) {
            logStop();
            return;
        }
        if (interactive)
            writePrompt();
        LineWords words(tokens);
        const LineRead read = readLine(in, raw, &words);
        if (read == LineRead::End)
            break;
        const Utils::EString line = words.finish();
        if (tokens.empty())
            continue;
        // A comment within the bytes kept leaves a command that fits.
        if (read == LineRead::TooLong && !words.commentHeld()) {
            // The here-document it opens is read past too: its lines are no
            // commands.
            if (const std::optional<Utils::EString> marker = words.hereDocMarker()) {
                std::string body;
                if (equalsNoCase(*marker, "JSON"))
                    readLine(in, body);
                else
                    readHereDoc(in, body, *marker);
            }
            refuseOversized(tokens, "command line");
            continue;
        }
        if (echo)
            LOG(Log::EVT, "-> %s", echoText(line, tokens).c_str());
        if (endsInOpenQuote(line, tokens))
            LOG(Log::WRN, "A quote in a line of %.*s is not closed: its word runs to the end of the line",
                tokens[0].length(), tokens[0].data());
        std::string body; // the here-document, which the last token points into
        if (const std::optional<Utils::EString> marker = words.hereDocMarker();
            marker && !takeHereDoc(in, tokens, *marker, body, echo))
            continue;
        if (!tokens.empty() && !isStopping())
            dispatch(tokens);
    }
    // A stop request also ends a read that waits for input.
    if (isStopping()) {
        logStop();
        return;
    }
    LOG(Log::INF, "Got EOF");
}

void FlowProcessor::logStop() const
{
    ASSERT_ON(m_main);
    if (std::exchange(m_stopLogged, true))
        return;
    // The line after QUIT names no signal.
    const char* name = m_stopSignal != 0 ? sigabbrev_np(m_stopSignal) : nullptr;
    if (name)
        LOG(Log::INF, "Got SIG%s", name);
    else
        LOG(Log::INF, "Got SigINT");
}

bool FlowProcessor::takeHereDoc(std::istream& in, Args& tokens, Utils::EString marker, std::string& body, bool echo)
{
    const Utils::EString& command = tokens[0];
    HereDocEnd end = HereDocEnd::Marker;
    if (equalsNoCase(marker, "JSON")) {
        // Exactly the next line, as read; empty at the end of the stream.
        const LineRead read = readLine(in, body);
        if (read == LineRead::End) {
            body.clear();
            if (!isStopping())
                LOG(Log::WRN, "The here-document of %.*s has no line: the input ended", command.length(),
                    command.data());
        } else if (read == LineRead::TooLong) {
            end = HereDocEnd::TooLong;
        }
    } else {
        end = readHereDoc(in, body, marker);
        if (end == HereDocEnd::Input && !isStopping())
            LOG(Log::WRN, "The here-document of %.*s took the rest of the input: its end line '%.*s' never came",
                command.length(), command.data(), marker.length(), marker.data());
    }
    if (end == HereDocEnd::TooLong) {
        std::string().swap(body);
        if (!isStopping())
            refuseOversized(tokens, "here-document");
        return false;
    }
    const bool secret = carriesToken(tokens) && tokens.size() == 4;
    tokens.back() = Utils::EString(body);
    if (echo)
        LOG(Log::EVT, "%s", secret ? "***" : body.c_str());
    return true;
}

FlowProcessor::HereDocEnd FlowProcessor::readHereDoc(std::istream& in, std::string& body, Utils::EString marker)
{
    ASSERT_ON(m_main);
    body.reserve(256);
    std::string line;
    bool tooLong = false;
    for (LineRead read = LineRead::Line; !isStopping() && (read = readLine(in, line)) != LineRead::End;) {
        if (read == LineRead::Line && Utils::EString(line) == marker)
            return tooLong ? HereDocEnd::TooLong : HereDocEnd::Marker;
        // Past the limit the lines are only looked at for the marker.
        if (tooLong)
            continue;
        if (read == LineRead::TooLong || body.size() + line.size() + 1 > kMaxCommandBytes) {
            tooLong = true;
            std::string().swap(body);
            continue;
        }
        body += line;
        body += '\n';
    }
    return tooLong ? HereDocEnd::TooLong : HereDocEnd::Input;
}

void FlowProcessor::waitForUI()
{
    // Commands are read faster than a stalled event consumer takes their
    // events: without these waits the queues, and memory, would grow without
    // bound. A stop request is seen within 100 ms.
    const std::chrono::milliseconds slice(100);
    UIThread* ui = UIThread::instance();
    if (ui && ui->pendingPosts() > kPostedLimit) {
        while (!isStopping() && !ui->waitForPendingAtMost(kPostedLimit / 2, slice)) {
        }
    }
    StdoutWriter& output = m_events.output();
    while (!isStopping() && output.commandsHeld() && !output.waitForRoom(slice)) {
    }
}

const FlowProcessor::CommandEntry* FlowProcessor::findCommand(Utils::EString word)
{
    for (const CommandEntry* entry = s_commands; entry->name[0] != '\0'; ++entry) {
        if (equalsNoCase(word, entry->name))
            return entry;
    }
    return nullptr;
}

const FlowProcessor::CommandEntry* FlowProcessor::commandTable()
{
    return s_commands;
}

void FlowProcessor::dispatch(const Args& tokens)
{
    ASSERT_ON(m_main);
    const Args args(tokens.begin() + 1, tokens.end());
    const CommandEntry* entry = findCommand(tokens[0]);
    if (!entry)
        LOG(Log::FLT, "Unknown command in flow : %.*s", tokens[0].length(), tokens[0].data());
    else if (!argumentsFit(entry->argKinds, args))
        logWrongArguments(entry->usage);
    else
        (this->*entry->handler)(args, entry->usage);
}

bool FlowProcessor::argumentsFit(const char* argKinds, const Args& args)
{
    const char* next = argKinds;
    char kind = '.';
    for (const Utils::EString& arg : args) {
        if (*next == '\0')
            kind = '.';
        else if (*next != '*')
            kind = *next++;
        if (!argumentFits(kind, arg))
            return false;
    }
    return true;
}

void FlowProcessor::stop(int signalNumber) noexcept
{
    // Runs inside the signal handler too: only async-signal-safe calls.
    // QUIT stops the run without a deadline: the first signal after it
    // still gets its stop in order, bounded by its deadline; only a second
    // signal ends the process at once.
    if (signalNumber > 0) {
        if (m_stopSignal != 0)
            _exit(128 + signalNumber);
        m_signalledAtMs.store(steadyMs());
        m_stopSignal = signalNumber;
    } else if (m_stopping) {
        return;
    }
    m_stopping = 1;
    const char byte = 1;
    if (::write(m_wake[1], &byte, 1) < 0) {
        // Full (a byte is there already) or no pipe: the flag still holds.
    }
}

std::optional<std::chrono::steady_clock::time_point> FlowProcessor::signalledAt() const noexcept
{
    const int64_t ms = m_signalledAtMs.load();
    if (ms < 0)
        return std::nullopt;
    // CLOCK_MONOTONIC is the steady clock's own on Linux.
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms));
}

bool FlowProcessor::waitOn(int fd, const Until& until) const
{
    ASSERT_ON(m_main);
    using namespace std::chrono;
    pollfd ready[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    for (;;) {
        const TimePoint end = until();
        const TimePoint now = steady_clock::now();
        if (end <= now)
            return false;
        timespec wait{};
        if (end != TimePoint::max()) {
            const int64_t left = duration_cast<nanoseconds>(end - now).count();
            wait = {static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        }
        // A negative descriptor is passed over.
        const int count = ::ppoll(ready, 2, end == TimePoint::max() ? nullptr : &wait, nullptr);
        if (count < 0 && errno != EINTR) {
            LOG(Log::FLT, "Waiting on the main thread failed: %s", std::strerror(errno));
            return true;
        }
        if (count > 0 && ready[0].revents != 0)
            return true;
        // A stop request: the bound may have changed.
        if (count > 0 && ready[1].revents != 0)
            drainWake();
    }
}

void FlowProcessor::drainWake() const
{
    char bytes[16];
    while (::read(m_wake[0], bytes, sizeof bytes) > 0) {
    }
}

bool FlowProcessor::waitFor(const UIThread::Ran& ran, const Until& until) const
{
    using namespace std::chrono;
    while (!ran.ran()) {
        if (ran.fd() >= 0) {
            if (!waitOn(ran.fd(), until))
                break;
            continue;
        }
        // Without a descriptor the run is looked at every 10 ms.
        const TimePoint next = steady_clock::now() + milliseconds(10);
        waitOn(-1, [&] { return std::min(next, until()); });
        if (steady_clock::now() >= until())
            break;
    }
    return ran.ran();
}

bool FlowProcessor::waitReadable(int fd) const
{
    return waitOn(fd, [this] { return isStopping() ? TimePoint::min() : TimePoint::max(); });
}

bool FlowProcessor::pauseUnlessStopped(std::chrono::microseconds time) const
{
    const TimePoint until = std::chrono::steady_clock::now() + time;
    waitOn(-1, [&] { return isStopping() ? TimePoint::min() : until; });
    return !isStopping();
}

void FlowProcessor::waitForMessages(ClientsManager::Messages which, const Until& until, const char* what)
{
    ASSERT_ON(m_main);
    using namespace std::chrono;
    UIThread* ui = UIThread::instance();
    if (!ui)
        return;
    const TimePoint began = steady_clock::now();
    bool logged = false;
    for (;;) {
        // Shared: the closure may run after the wait has given up.
        auto owed = std::make_shared<std::atomic<bool>>(false);
        const std::shared_ptr<const UIThread::Ran> ran =
            ui->postWatched([clients = &m_clients, owed, which] { owed->store(clients->owesMessages(which)); });
        const bool asked = waitFor(*ran, until);
        if (asked && !owed->load()) {
            if (logged)
                LOG(Log::INF, "The messages %s are answered", what);
            return;
        }
        if (asked && !logged)
            LOG(Log::INF, "Waiting up to %s for the messages %s",
                Utils::waitText(static_cast<uint32_t>(m_messageWait.count())).c_str(), what);
        logged = logged || asked;
        const TimePoint next = steady_clock::now() + milliseconds(100);
        if (!asked || (!waitOn(-1, [&] { return std::min(next, until()); }) && steady_clock::now() >= until())) {
            if (logged)
                LOG(Log::INF, "The wait for the messages %s ended after %lld ms with messages still owed their answer",
                    what, static_cast<long long>(duration_cast<milliseconds>(steady_clock::now() - began).count()));
            return;
        }
    }
}

bool FlowProcessor::finish(std::chrono::milliseconds stopLimit)
{
    ASSERT_ON(m_main);
    using namespace std::chrono;
    // The stop signal's deadline; none without a signal.
    const auto deadline = [&] {
        const std::optional<TimePoint> signalled = signalledAt();
        if (!signalled || stopLimit == milliseconds::max())
            return TimePoint::max();
        return *signalled + stopLimit;
    };
    // The messages given before the stop go first: those waiting for the
    // login, for their chat or for the service's confirmation. What is not
    // confirmed by the bound is reported failed as the session ends. After
    // a stop signal the wait ends a second before the signal's deadline at
    // the latest, which leaves the session's end its time.
    const TimePoint messagesUntil = steady_clock::now() + m_messageWait;
    waitForMessages(
        ClientsManager::Messages::All,
        [&] {
            const TimePoint signal = deadline();
            return signal == TimePoint::max() ? messagesUntil : std::min(messagesUntil, signal - kStopReserve);
        },
        "given before the stop");
    // From here on a stop signal gives up the commands still queued on the
    // UI loop (each is answered that it was not run), so that the session
    // ends there in its time, and bounds every wait by its deadline.
    const auto closing = [&](TimePoint bound) {
        const TimePoint signal = deadline();
        if (signal != TimePoint::max())
            m_clients.giveUpCommands();
        return std::min(bound, signal);
    };
    UIThread* ui = UIThread::instance();
    if (!ui)
        return true;
    ui->post([this] { m_clients.shutdown(); });
    while (m_clients.hasActiveCalls() && steady_clock::now() < closing(TimePoint::max())) {
        const TimePoint next = steady_clock::now() + milliseconds(100);
        waitOn(-1, [&] { return closing(next); });
    }
    // The client's session ends while both loops still run.
    const TimePoint closeUntil = steady_clock::now() + kCloseLimit;
    if (!waitFor(*ui->postWatched([this] { m_clients.drop(); }), [&] { return closing(closeUntil); }))
        LOG(Log::FLT, "The robot client did not close in time");
    // The last work of the run there: the event channels close, and what
    // they hold goes to standard output.
    if (waitFor(*ui->postWatched([this] { m_events.finish(); }), [&] { return closing(TimePoint::max()); }))
        return true;
    LOG(Log::FLT, "The UI loop did not finish its work within %lld ms of the stop signal",
        static_cast<long long>(stopLimit.count()));
    return false;
}

bool FlowProcessor::hasArgs(const Args& args, size_t min, const char* usage)
{
    if (args.size() >= min)
        return true;
    logWrongArguments(usage);
    return false;
}

void FlowProcessor::logWrongArguments(const char* usage)
{
    LOG(Log::FLT, "Wrong arguments : expected format is '%s'", usage);
}

int32_t FlowProcessor::waitMicroseconds(const Utils::EString& seconds)
{
    std::string text = seconds.toString();
    // The time is decimal, but strtod also reads hexadecimal ("0x10" as 16):
    // a "0x" ends the number after its zero.
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        ++at;
    if (text.compare(at, 2, "0x") == 0 || text.compare(at, 2, "0X") == 0)
        text.resize(at + 1);
    const double micros = std::strtod(text.c_str(), nullptr) * 1000000.0;
    // The count is a signed 32-bit number: what lies beyond it (also an
    // infinite value) is clamped, and a value that is no number waits not.
    if (std::isnan(micros))
        return 0;
    if (micros >= 2147483647.0)
        return INT32_MAX;
    if (micros <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(micros);
}

// ---- The interpreter's own commands ------------------------------------------

void FlowProcessor::cmdEcho(const Args& args, const char*)
{
    std::string text;
    for (const Utils::EString& arg : args) {
        if (&arg != &args.front())
            text += ' ';
        text.append(arg.data(), static_cast<size_t>(arg.length()));
    }
    LOG(Log::INF, "--- ECHO : %s", text.c_str());
}

void FlowProcessor::cmdSendAlarm(const Args& args, const char* usage)
{
    if (!hasArgs(args, 1, usage))
        return;
    const uint32_t channel = args[0].toUInt();
    RefObj::Ptr<Event> alarm(channel != 0 ? static_cast<Event*>(new ChannelEvent(EventType::Alarm, channel))
                                          : static_cast<Event*>(new ClientEvent(EventType::Alarm)));
    postCommand([alarm] { Event::post(alarm); });
}

void FlowProcessor::cmdWait(const Args& args, const char*)
{
    const int32_t micros = args.empty() ? 1000000 : waitMicroseconds(args[0]);
    LOG(Log::INF, "Waiting for %d USec", micros);
    // A stop request ends the wait.
    if (micros > 0)
        pauseUnlessStopped(std::chrono::microseconds(micros));
}

void FlowProcessor::cmdQuit(const Args&, const char*)
{
    stop();
}

void FlowProcessor::cmdHelp(const Args&, const char*)
{
    std::string text;
    for (const CommandEntry* entry = s_commands; entry->name[0] != '\0'; ++entry) {
        text += '\n';
        text += entry->usage;
    }
    LOG(Log::INF, "%s", text.c_str());
}
