/*
 * Runs the script as a Python child process and talks to it in lines of JSON: commands go to its
 * input, records come back on its output. Records are kept in arrival order in m_records, and one
 * cursor marks how far the searches have used them up. The constructor must see the ready record
 * first, because the URLs are built from the ports in it.
 */
#include "support/StoragePeer.h"

#include <chrono>
#include <stdexcept>

#ifndef STORAGE_PEER_SCRIPT
#error "STORAGE_PEER_SCRIPT names the stand-in's program"
#endif

namespace support {

namespace {

// A deadline already passed gives 0 rather than a negative wait, and so does a remainder under one
// millisecond, since the cast truncates.
int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

StoragePeer::StoragePeer()
{
    m_process = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/python3", "-u", STORAGE_PEER_SCRIPT},
                                               ChildProcess::Options{.errors = ChildProcess::Errors::Apart});
    const JSON::Object& ready = waitFor(event("ready"));
    m_storagePort = static_cast<uint16_t>(ready.getUInt("storage", 0));
    m_resumablePort = static_cast<uint16_t>(ready.getUInt("resumable", 0));
    // A port missing from the record reads as 0, so one test covers both an absent and a zero
    // port.
    if (m_storagePort == 0 || m_resumablePort == 0)
        fail("the stand-in named no ports");
}

StoragePeer::~StoragePeer()
{
    // The child gets up to five seconds to exit by itself after its input closes; stop() is for
    // one that does not.
    m_process->closeInput();
    if (!m_process->waitExit(5000))
        m_process->stop();
}

std::string StoragePeer::storageURL() const { return "http://127.0.0.1:" + std::to_string(m_storagePort); }

std::string StoragePeer::uploadURL(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_resumablePort) + path;
}

void StoragePeer::command(const std::string& json)
{
    m_process->write(json + "\n");
    ++m_commands;
    // Every command is confirmed in order: wait until this one's is there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    // Counts the confirmations since the start, not since this command: the third command returns
    // once three "queued" records are held. The cursor stays put, so records read meanwhile can
    // still be found.
    for (;;) {
        size_t confirmed = 0;
        for (const auto& record : m_records)
            confirmed += record->getString("ev", "") == "queued" ? 1 : 0;
        if (confirmed >= m_commands)
            return;
        if (!readOne(remainingMs(deadline)))
            fail("no confirmation of " + json);
    }
}

bool StoragePeer::readOne(int timeoutMs)
{
    std::optional<std::string> line = m_process->nextLine(timeoutMs);
    if (!line)
        return false;
    // A line that does not parse is dropped, yet the result is true: it says that a line came, not
    // that a record was added.
    auto record = std::make_unique<JSON::Object>();
    if (record->tryParse(*line, "storage peer record"))
        m_records.push_back(std::move(record));
    return true;
}

// Records passed over are used up like the match itself: after finding B in A, B, C, a search for
// A sees only C and what follows. The peer owns the result, which stays valid as m_records grows
// because the vector's elements are pointers.
const JSON::Object* StoragePeer::find(const Match& match, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        for (; m_cursor < m_records.size(); ++m_cursor)
            if (match(*m_records[m_cursor]))
                return m_records[m_cursor++].get();
        if (!readOne(remainingMs(deadline)))
            return nullptr;
    }
}

const JSON::Object& StoragePeer::waitFor(const Match& match, int timeoutMs)
{
    const JSON::Object* found = find(match, timeoutMs);
    if (!found)
        fail("no matching record within " + std::to_string(timeoutMs) + " ms");
    return *found;
}

const JSON::Object* StoragePeer::tryWaitFor(const Match& match, int timeoutMs) { return find(match, timeoutMs); }

void StoragePeer::skipAll()
{
    // Every command is confirmed after the records written before it: a
    // command that does nothing marks what came so far, including records
    // still on their way through the pipe.
    command(R"({"cmd":"mark"})");
    while (readOne(0)) {
    }
    // Moves past everything read, so later searches see only records that arrive from here on.
    m_cursor = m_records.size();
}

StoragePeer::Match StoragePeer::event(const char* name)
{
    const std::string wanted = name;
    return [wanted](const JSON::Object& r) { return r.getString("ev", "") == wanted; };
}

// An empty path matches a request for any path.
StoragePeer::Match StoragePeer::request(const char* method, const std::string& path)
{
    const std::string wanted = method;
    return [wanted, path](const JSON::Object& r) {
        return r.getString("ev", "") == "request" && r.getString("method", "") == wanted &&
               (path.empty() || r.getString("path", "") == path);
    };
}

void StoragePeer::fail(const std::string& what) const
{
    throw std::runtime_error("storage peer: " + what + "\n" + output() + "\n" + m_process->errors());
}

} // namespace support
