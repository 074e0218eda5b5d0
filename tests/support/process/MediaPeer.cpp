#include "support/MediaPeer.h"

#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>

namespace support {

namespace {

std::vector<std::string> commandLine(const MediaPeer::Options& options)
{
    struct stat info;
    const std::string ws = std::string(MEDIA_PEER_WS_DIR) + "/node_modules/ws/package.json";
    // Checked before the start, so that a missing package gives a clear message instead of a
    // failed script.
    if (stat(ws.c_str(), &info) != 0)
        throw std::runtime_error("the npm package ws is not installed in " + std::string(MEDIA_PEER_WS_DIR) +
                                 " (run npm ci there)");
    std::vector<std::string> words = {"node", MediaPeer::script()};
    // Empty options are left out, flag and value together.
    const auto add = [&words](const char* flag, const std::string& value) {
        if (!value.empty()) {
            words.emplace_back(flag);
            words.push_back(value);
        }
    };
    // True when exactly one of the two is empty.
    if (options.certFile.empty() != options.keyFile.empty())
        throw std::invalid_argument("MediaPeer: a TLS certificate needs its key and the other way round");
    add("--tls-cert", options.certFile);
    add("--tls-key", options.keyFile);
    add("--target", options.target);
    add("--token", options.token);
    add("--scenario", options.scenarioFile);
    words.insert(words.end(), options.extraArgs.begin(), options.extraArgs.end());
    return words;
}

// A negative limit becomes 0, meaning look once without waiting.
int milliseconds(std::chrono::milliseconds limit)
{
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(limit.count(), 0));
}

} // namespace

std::string MediaPeer::script()
{
    return MEDIA_PEER_SCRIPT;
}

MediaPeer::MediaPeer() : MediaPeer(Options{})
{
}

MediaPeer::MediaPeer(const Options& options)
    : m_process(std::make_unique<ChildProcess>(commandLine(options),
                                               ChildProcess::Options{.errors = ChildProcess::Errors::Apart}))
{
    const JSON::Object* ports = waitForEvent("ports");
    // Both ports must be named and not 0; the default 0 stands for a missing one. The RTCP port
    // may be missing and is then 0.
    if (!ports || ports->getUInt("ws", 0) == 0 || ports->getUInt("udp", 0) == 0)
        throw std::runtime_error("the media stand-in did not start: " + m_process->errors());
    m_wsPort = static_cast<uint16_t>(ports->getUInt("ws", 0));
    m_udpPort = static_cast<uint16_t>(ports->getUInt("udp", 0));
    m_rtcpPort = static_cast<uint16_t>(ports->getUInt("rtcp", 0));
    m_tls = ports->getString("scheme", "") == "wss";
}

MediaPeer::~MediaPeer() = default;

std::string MediaPeer::url(const std::string& path) const
{
    return std::string(m_tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(m_wsPort) + path;
}

// Sends a command with an id of its own and waits for the reply that carries it, returning null on
// a failed write or a timeout. With id 7, {"a":1} is sent as {"id":7,"a":1}, and {} as {"id":7}.
const JSON::Object* MediaPeer::command(const std::string& json, std::chrono::milliseconds limit)
{
    const size_t open = json.find('{');
    if (open == std::string::npos)
        throw std::invalid_argument("MediaPeer: a command is a JSON object: " + json);
    const unsigned id = m_nextId++;
    const size_t first = json.find_first_not_of(" \t", open + 1);
    // An empty object must get no comma after the id, or the line would not be valid JSON.
    const bool empty = first != std::string::npos && json[first] == '}';
    std::string line = json.substr(0, open + 1) + "\"id\":" + std::to_string(id) + (empty ? "" : ",") +
                       json.substr(open + 1);
    // The line end separates commands, so a command written over several lines is joined into one.
    std::replace(line.begin(), line.end(), '\n', ' ');
    // Taken before the write, so that the reply cannot land ahead of the place where the search
    // starts.
    const size_t from = mark();
    if (!m_process->write(line + "\n"))
        return nullptr;
    return waitFor(
        [id](const JSON::Object& r) { return r.getString("ev", "") == "reply" && r.getUInt("id", 0) == id; }, from,
        limit);
}

// Reads what has already arrived and returns the index of the next record; passed as from, it
// leaves the earlier ones out of a wait.
size_t MediaPeer::mark()
{
    readFor(std::chrono::milliseconds(0));
    return m_records.size();
}

// Waits up to the limit for the first line, then takes the further lines that are already there.
// It returns false once the output has ended.
bool MediaPeer::readFor(std::chrono::milliseconds limit)
{
    std::optional<std::string> line = m_process->nextLine(milliseconds(limit));
    while (line) {
        auto record = std::make_unique<JSON::Object>();
        // A line that is no JSON is kept as a record of its own kind, so that it shows up in the
        // list instead of vanishing.
        if (!record->tryParse(*line, "media stand-in record")) {
            record = std::make_unique<JSON::Object>();
            record->addString("ev", "unparsed");
            record->addString("line", *line);
        }
        m_records.push_back(std::move(record));
        line = m_process->nextLine(0);
    }
    return !m_process->outputEnded();
}

// Goes through the records already there before it looks at the clock, so a limit of 0 still finds
// them. It reads in steps of at most 100 ms until a match, the deadline or the end of the output.
const JSON::Object* MediaPeer::waitFor(const std::function<bool(const JSON::Object&)>& match, size_t from,
                                       std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    size_t next = from;
    for (;;) {
        for (; next < m_records.size(); ++next) {
            if (match(*m_records[next]))
                return m_records[next].get();
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return nullptr;
        const size_t before = m_records.size();
        // At the end of the output, new records from this read are still searched; only an end
        // without any gives up.
        if (!readFor(std::min(left, std::chrono::milliseconds(100))) && m_records.size() == before)
            return nullptr;
    }
}

const JSON::Object* MediaPeer::waitForEvent(const std::string& ev, size_t from, std::chrono::milliseconds limit)
{
    return waitFor([&ev](const JSON::Object& r) { return r.getString("ev", "") == ev; }, from, limit);
}

// Returns the records of one kind received so far, or all of them for an empty name. The pointers
// belong to this object.
std::vector<const JSON::Object*> MediaPeer::records(const std::string& ev)
{
    readFor(std::chrono::milliseconds(0));
    std::vector<const JSON::Object*> out;
    for (const auto& r : m_records) {
        if (ev.empty() || r->getString("ev", "") == ev)
            out.push_back(r.get());
    }
    return out;
}

int MediaPeer::stop()
{
    return m_process->stop();
}

} // namespace support
