#include "support/ServicePeer.h"

#include "JSON/Array.h"

#include <chrono>
#include <csignal>
#include <stdexcept>

#ifndef SERVICE_PEER_SCRIPT
#error "SERVICE_PEER_SCRIPT names the stand-in's program"
#endif

namespace support {

namespace {

std::unique_ptr<JSON::Object> parseRecord(const std::string& line)
{
    auto record = std::make_unique<JSON::Object>();
    if (!record->tryParse(line, "service peer record"))
        return nullptr;
    return record;
}

// Never negative: 0 makes the next read look once without waiting.
int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

std::string ServicePeer::script()
{
    return SERVICE_PEER_SCRIPT;
}

ServicePeer::ServicePeer(const Options& options)
{
    std::vector<std::string> argv{"/usr/bin/python3", script()};
    if (!options.certFile.empty())
        argv.insert(argv.end(), {"--tls-cert", options.certFile, "--tls-key", options.keyFile});
    if (!options.scenarioFile.empty())
        argv.insert(argv.end(), {"--scenario", options.scenarioFile});
    m_process = std::make_unique<ChildProcess>(argv, ChildProcess::Options{.errors = ChildProcess::Errors::Apart});
    const JSON::Object& ready = waitFor(event("ready"));
    m_port = static_cast<uint16_t>(ready.getUInt("port", 0));
    m_controlPort = static_cast<uint16_t>(ready.getUInt("control_port", 0));
    if (m_port == 0)
        fail("the stand-in named no port");
}

ServicePeer::~ServicePeer()
{
    stop();
}

void ServicePeer::stop()
{
    if (!m_process)
        return;
    m_process->write("{\"cmd\":\"quit\"}\n");
    if (!m_process->waitExit(5000))
        m_process->stop();
    m_process.reset();
}

// Takes one line. True means that a line came, not that a record was added, since a line that does
// not parse is dropped.
bool ServicePeer::readOne(int timeoutMs)
{
    if (!m_process)
        return false;
    std::optional<std::string> line = m_process->nextLine(timeoutMs);
    if (!line)
        return false;
    if (auto record = parseRecord(*line))
        m_records.push_back(std::move(record));
    return true;
}

// Searches from cursor on, reading more lines as needed until the deadline. On a match the cursor
// moves just past it; records passed over on the way are not looked at again with that cursor.
const JSON::Object* ServicePeer::find(const Match& match, size_t& cursor, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        for (; cursor < m_records.size(); ++cursor) {
            if (match(*m_records[cursor]))
                return m_records[cursor++].get();
        }
        // Nothing when no line came in time, or the output ended.
        if (!readOne(remainingMs(deadline)))
            return nullptr;
    }
}

const JSON::Object* ServicePeer::tryWaitFor(const Match& match, int timeoutMs)
{
    return find(match, m_cursor, timeoutMs);
}

const JSON::Object& ServicePeer::waitFor(const Match& match, int timeoutMs)
{
    const JSON::Object* found = find(match, m_cursor, timeoutMs);
    if (!found)
        fail("no matching record within " + std::to_string(timeoutMs) + " ms");
    return *found;
}

void ServicePeer::skipAll()
{
    // The stand-in answers a command after every record it wrote before it:
    // reading up to that answer leaves no record of what came so far on its
    // way through the pipe, to turn up in the next wait.
    if (m_process && !m_process->outputEnded())
        command(R"({"cmd":"status"})");
    // Takes the lines that are still waiting after the answer, then moves the cursor behind
    // everything.
    while (readOne(0)) {
    }
    m_cursor = m_records.size();
}

const JSON::Object& ServicePeer::command(const std::string& json, int timeoutMs)
{
    const size_t open = json.find('{');
    if (open == std::string::npos)
        fail("a command is a JSON object: " + json);
    const uint64_t id = m_nextId++;
    std::string line = json;
    // For an object with nothing but blanks inside, the first other character is the closing
    // brace; no comma may follow the id then.
    const bool empty = json.find_first_not_of(" \t", open + 1) == json.find('}', open);
    line.insert(open + 1, "\"id\":" + std::to_string(id) + (empty ? "" : ","));
    if (!m_process || !m_process->write(line + "\n"))
        fail("the stand-in is gone");
    // Older records cannot hold the answer, so the search starts at the end. Records that arrive
    // before the answer are stored and remain for the next waitFor.
    size_t cursor = m_records.size();
    const JSON::Object* answer = find(
        [id](const JSON::Object& r) { return r.getString("ev", "") == "control" && r.getUInt64("id", 0) == id; },
        cursor, timeoutMs);
    if (!answer)
        fail("no answer to " + json);
    if (!answer->getBool("ok", false))
        fail("command " + json + " failed: " + answer->getString("error", ""));
    return *answer;
}

void ServicePeer::fail(const std::string& what) const
{
    throw std::runtime_error("service stand-in: " + what + "\n" + errors());
}

ServicePeer::Match ServicePeer::packet(uint32_t type, const char* direction)
{
    // Copied into a string, because the matcher may outlive the pointer it was made from.
    std::string dir = direction;
    return [type, dir](const JSON::Object& r) {
        return r.getString("ev", "") == "packet" && r.getString("dir", "") == dir && r.getUInt("type", 0) == type;
    };
}

ServicePeer::Match ServicePeer::historyRequest(uint32_t subtype)
{
    return [subtype](const JSON::Object& r) { return packet(24)(r) && fixed(r, "subtype") == subtype; };
}

ServicePeer::Match ServicePeer::event(const char* name)
{
    std::string ev = name;
    return [ev](const JSON::Object& r) { return r.getString("ev", "") == ev; };
}

// Returns the last entry with this key that is not a group, or null. A repeated key thus gives its
// final value.
const JSON::Object* ServicePeer::entry(const JSON::Object& packet, uint32_t key)
{
    const JSON::Array* entries = packet.findArray("entries");
    if (!entries)
        return nullptr;
    const JSON::Object* found = nullptr;
    for (const JSON::Entry* e : entries->elements()) {
        if (e->type() != JSON::TypeObject)
            continue;
        const auto* object = static_cast<const JSON::Object*>(e);
        // The test for "k" is needed because getUInt gives 0 for a missing one, which would match
        // key 0.
        if (object->findValue("k") && object->getUInt("k", 0) == key && object->getString("t", "") != "group")
            found = object;
    }
    return found;
}

std::string ServicePeer::text(const JSON::Object& packet, uint32_t key)
{
    const JSON::Object* e = entry(packet, key);
    return e ? e->getString("v", "") : std::string();
}

// Gives 0 for a missing entry as well as for a value of 0; use entry to tell them apart.
uint64_t ServicePeer::number(const JSON::Object& packet, uint32_t key)
{
    const JSON::Object* e = entry(packet, key);
    return e ? e->getUInt64("v", 0) : 0;
}

// Reads from the packet's "fixed" object, and gives 0 when the object or the name is missing.
uint64_t ServicePeer::fixed(const JSON::Object& packet, const char* name)
{
    const JSON::Object* part = packet.findObject("fixed");
    return part ? part->getUInt64(name, 0) : 0;
}

} // namespace support
