#include "Commands/FlowProcessor.h"

#include "Events/Event.h"
#include "Log/Log.h"
#include "App/UIThread.h"

#include <unistd.h>

#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <thread>

std::atomic<FlowProcessor*> FlowProcessor::s_instance{nullptr};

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
bool carriesToken(const FlowProcessor::Args& tokens)
{
    return tokens.size() >= 4 && (equalsNoCase(tokens[0], "CONNECT") || equalsNoCase(tokens[0], "RECONNECT"));
}

// The line as echoed to the log: the access token, a secret, is shown as
// "***" (when it comes as a here-document, its text is masked instead).
// tokens are slices of line.
std::string echoText(const Utils::EString& line, const FlowProcessor::Args& tokens)
{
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

// One line without its line ending: a line feed, or a carriage return and a
// line feed. False at the end of the stream.
bool readLine(std::istream& in, std::string& line)
{
    if (!std::getline(in, line))
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

void writePrompt()
{
    std::cout << '\n' << std::flush;
    std::cout << "ROBOT>" << std::flush;
}

} // namespace

FlowProcessor::FlowProcessor(int eventFd) : m_events(eventFd)
{
    s_instance = this;
}

FlowProcessor::~FlowProcessor()
{
    s_instance = nullptr;
}

void FlowProcessor::processStream(std::istream& in, bool echo, bool interactive)
{
    std::string raw;
    Args tokens;
    tokens.reserve(16);
    while (in.good()) {
        waitForUI();
        if (isStopping()) {
            LOG(Log::INF, "Got SigINT");
            return;
        }
        if (interactive)
            writePrompt();
        if (!readLine(in, raw))
            break;
        Utils::EString line(raw);
        line.trimLeft().trimRight();
        // The comment cut knows no quotes: a "#" inside them cuts as well.
        const int32_t hash = line.indexOf('#');
        if (hash >= 0)
            line = Utils::EString(line.data(), hash);
        if (line.empty())
            continue;
        line.splitWords(tokens);
        if (echo)
            LOG(Log::EVT, "-> %s", echoText(line, tokens).c_str());
        std::string body; // the here-document, which the last token points into
        if (tokens.size() > 1 && tokens.back().startsWith("<<"))
            takeHereDoc(in, tokens, body, echo);
        if (!tokens.empty() && !isStopping())
            dispatch(tokens);
    }
    LOG(Log::INF, "Got EOF");
    if (isStopping())
        LOG(Log::INF, "Got SigINT");
}

void FlowProcessor::takeHereDoc(std::istream& in, Args& tokens, std::string& body, bool echo)
{
    const Utils::EString& last = tokens.back();
    const Utils::EString marker(last.data() + 2, last.length() - 2);
    if (equalsNoCase(marker, "JSON")) {
        // Exactly the next line, as read; empty at the end of the stream.
        if (!readLine(in, body))
            body.clear();
    } else {
        readHereDoc(in, body, marker);
    }
    const bool secret = carriesToken(tokens) && tokens.size() == 4;
    tokens.back() = Utils::EString(body);
    if (echo)
        LOG(Log::EVT, "%s", secret ? "***" : body.c_str());
}

void FlowProcessor::readHereDoc(std::istream& in, std::string& body, Utils::EString marker)
{
    body.reserve(256);
    std::string line;
    while (!isStopping() && readLine(in, line)) {
        if (Utils::EString(line) == marker)
            return;
        body += line;
        body += '\n';
    }
}

void FlowProcessor::waitForUI()
{
    UIThread* ui = UIThread::instance();
    if (!ui || ui->pendingPosts() <= kPostedLimit)
        return;
    // Commands are read faster than a stalled event consumer takes their
    // events: without this wait the queue, and memory, would grow without
    // bound. A stop request is seen within 100 ms.
    while (!isStopping() && !ui->waitForPendingAtMost(kPostedLimit / 2, std::chrono::milliseconds(100))) {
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
    const Args args(tokens.begin() + 1, tokens.end());
    if (const CommandEntry* entry = findCommand(tokens[0]))
        (this->*entry->handler)(args, entry->usage);
    else
        LOG(Log::FLT, "Unknown command in flow : %.*s", tokens[0].length(), tokens[0].data());
}

void FlowProcessor::stop() noexcept
{
    // Runs inside the signal handler too: only async-signal-safe calls.
    if (m_stopping)
        _exit(0);
    m_stopping = 1;
}

void FlowProcessor::finish()
{
    if (UIThread* ui = UIThread::instance())
        ui->post([this] { m_clients.shutdown(); });
    while (m_clients.hasActiveCalls())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The client's session ends while both loops still run.
    m_clients.close();
}

bool FlowProcessor::hasArgs(const Args& args, size_t min, const char* usage)
{
    if (args.size() >= min)
        return true;
    LOG(Log::FLT, "Wrong arguments : expected format is '%s'", usage);
    return false;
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
    if (UIThread* ui = UIThread::instance())
        ui->post([alarm] { Event::post(alarm); });
}

void FlowProcessor::cmdWait(const Args& args, const char*)
{
    const int32_t micros = args.empty() ? 1000000 : waitMicroseconds(args[0]);
    LOG(Log::INF, "Waiting for %d USec", micros);
    if (micros > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(micros));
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
