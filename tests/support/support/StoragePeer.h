#pragma once
// The storage stand-in (tests/peers/storage/storage_peer.py) as a test peer:
// the storage service (multipart uploads, downloads by SID with Range) and
// the resumable-upload service, each on a port of 127.0.0.1 it picks,
// scripted through commands and watched through its JSON-lines log.
//
//   support::StoragePeer peer;
//   peer.command(R"({"cmd":"upload","status":401})");
//   ... upload to peer.storageURL() ...
//   const JSON::Object& up = peer.waitFor(support::StoragePeer::event("upload"));
//
// Records are read in order from a cursor that moves past each one
// returned; skipAll() forgets what came so far. Waits have a deadline and
// raise std::runtime_error (with what the stand-in printed) when it passes.
//
// Thread: the caller's. Ownership: records live as long as the object.

#include "JSON/Object.h"
#include "support/ChildProcess.h"
#include "support/WaitUntil.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace support {

class StoragePeer
{
public:
    using Match = std::function<bool(const JSON::Object&)>;
    static constexpr int kWaitMs = kPatienceMs;

    StoragePeer();
    ~StoragePeer();
    StoragePeer(const StoragePeer&) = delete;
    StoragePeer& operator=(const StoragePeer&) = delete;

    uint16_t storagePort() const { return m_storagePort; }
    uint16_t resumablePort() const { return m_resumablePort; }
    // "http://127.0.0.1:<port>" of the storage service (a storage base URL).
    std::string storageURL() const;
    // "http://127.0.0.1:<port><path>" on the resumable-upload service.
    std::string uploadURL(const std::string& path) const;

    // Sends one command (a JSON object text) and waits for its confirmation.
    void command(const std::string& json);

    const JSON::Object& waitFor(const Match& match, int timeoutMs = kWaitMs);
    // Nothing when no match came within timeoutMs.
    const JSON::Object* tryWaitFor(const Match& match, int timeoutMs);
    // Moves the cursor past every record the stand-in wrote so far (it reads
    // up to the confirmation of a mark command sent now).
    void skipAll();

    // A record whose "ev" is the name.
    static Match event(const char* name);
    // A request record of the method (and path, when not empty).
    static Match request(const char* method, const std::string& path = {});

    std::string output() const { return m_process ? m_process->output() : std::string(); }

private:
    bool readOne(int timeoutMs);
    const JSON::Object* find(const Match& match, int timeoutMs);
    [[noreturn]] void fail(const std::string& what) const;

    std::unique_ptr<ChildProcess> m_process;
    std::vector<std::unique_ptr<JSON::Object>> m_records;
    size_t m_cursor = 0;
    size_t m_commands = 0;
    uint16_t m_storagePort = 0;
    uint16_t m_resumablePort = 0;
};

} // namespace support
