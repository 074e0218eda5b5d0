#pragma once
// The service stand-in (tests/peers/service/service_peer.py) as a test peer:
// started on a port of 127.0.0.1 that it chooses itself, plain or with TLS,
// driven by control commands and watched through its JSON-lines log.
//
//   support::ServicePeer peer;                        // plain TCP
//   support::ServicePeer tls({.certFile = c.certFile, .keyFile = c.keyFile});
//   peer.command(R"({"cmd":"account","name":"alice","uid":1001,"token":"t"})");
//   ... connect the client to peer.port() ...
//   const JSON::Object& login = peer.waitFor(support::ServicePeer::packet(5));
//   EXPECT_EQ(support::ServicePeer::text(login, 6), "alice");
//
// Records are read in order: waitFor looks from a cursor that moves past
// each record it returns, so consecutive calls find consecutive events;
// skipAll() forgets what came so far. Every wait has a deadline and raises
// std::runtime_error (with what the stand-in printed) when it passes.
//
// Thread: the caller's. Ownership: records live as long as the object.

#include "JSON/Object.h"
#include "support/ChildProcess.h"
#include "support/WaitUntil.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace support {

class ServicePeer
{
public:
    using Match = std::function<bool(const JSON::Object&)>;

    struct Options
    {
        std::string certFile{}; // PEM certificate chain: TLS when set
        std::string keyFile{};
        std::string scenarioFile{}; // control commands run before it listens
    };

    static constexpr int kWaitMs = kPatienceMs;

    explicit ServicePeer(const Options& options);
    ServicePeer() : ServicePeer(Options{}) {}
    ~ServicePeer();
    ServicePeer(const ServicePeer&) = delete;
    ServicePeer& operator=(const ServicePeer&) = delete;

    uint16_t port() const { return m_port; }
    uint16_t controlPort() const { return m_controlPort; }

    // Sends one control command (a JSON object text without "id") and waits
    // for its answer; raises when it fails or none comes in time.
    const JSON::Object& command(const std::string& json, int timeoutMs = kWaitMs);

    // The first record from the cursor on that matches; the cursor moves
    // past it. Raises when none came within timeoutMs.
    const JSON::Object& waitFor(const Match& match, int timeoutMs = kWaitMs);
    // The same, but nothing when none came (for checks that something does
    // not happen).
    const JSON::Object* tryWaitFor(const Match& match, int timeoutMs);
    // Moves the cursor past every record the stand-in wrote so far (it reads
    // up to the answer of a status command sent now).
    void skipAll();
    // Every record read so far.
    const std::vector<std::unique_ptr<JSON::Object>>& records() const { return m_records; }

    // Stops the stand-in (quit, then TERM) and returns when it is gone.
    void stop();
    // Everything it wrote on standard output so far (the log lines).
    std::string output() const { return m_process ? m_process->output() : std::string(); }
    // Everything it wrote on standard error (tracebacks), for failure texts.
    std::string errors() const { return m_process ? m_process->errors() : std::string(); }

    // ---- matchers and readers of records
    // A packet record of the type in a direction ("in": from the client).
    static Match packet(uint32_t type, const char* direction = "in");
    // A HistoryRequest from the client of that subtype (1: a page of a
    // chat's history). Its other subtypes share the packet type, the
    // client's periodic flush among them, so a test that counts pages must
    // not take every packet of the type for one.
    static Match historyRequest(uint32_t subtype);
    // A record whose "ev" is the text.
    static Match event(const char* name);
    // The last top-level entry with the key in a packet record, or null.
    static const JSON::Object* entry(const JSON::Object& packet, uint32_t key);
    // The text / number of that entry ("" / 0 when missing or masked).
    static std::string text(const JSON::Object& packet, uint32_t key);
    static uint64_t number(const JSON::Object& packet, uint32_t key);
    // A member of the packet's fixed part ("fixed"), 0 when missing.
    static uint64_t fixed(const JSON::Object& packet, const char* name);
    // The path of the stand-in's program.
    static std::string script();

private:
    // Reads one more line into m_records; false when none came in time.
    bool readOne(int timeoutMs);
    const JSON::Object* find(const Match& match, size_t& cursor, int timeoutMs);
    [[noreturn]] void fail(const std::string& what) const;

    std::unique_ptr<ChildProcess> m_process;
    std::vector<std::unique_ptr<JSON::Object>> m_records;
    size_t m_cursor = 0;
    uint64_t m_nextId = 1;
    uint16_t m_port = 0;
    uint16_t m_controlPort = 0;
};

} // namespace support
