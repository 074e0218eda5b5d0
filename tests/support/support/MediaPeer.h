#pragma once
// The conference media stand-in (tests/peers/media/mediapeer.js) run by a
// test: a node process serving the control channel's WebSocket upgrade on
// 127.0.0.1 (plain or TLS) and RTP on a UDP port pair, scripted with JSON
// commands and read back through its JSON-lines log.
//
//   support::MediaPeer peer;                          // ws://, ports chosen by the system
//   call.createCtlChannel(peer.url("/conf/"));        // the client appends "ws2sip.new"
//   ASSERT_TRUE(peer.waitForEvent("invite"));
//   peer.command(R"({"cmd":"message","text":"NOTIFY-ENDOFJOINING"})");
//   const JSON::Object* hello = peer.waitFor([](const JSON::Object& r) {
//       return r.getString("ev", "") == "hello" && r.getBool("tokenOk", false);
//   });
//
// Records stay with the object: the pointers it hands out are valid until
// it goes. Every wait has a deadline. Thread: the test's. Not copyable.

#include "JSON/Object.h"
#include "support/ChildProcess.h"
#include "support/WaitUntil.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace support {

class MediaPeer
{
public:
    struct Options
    {
        std::string certFile{}; // with keyFile: serve wss:// with this certificate (PEM)
        std::string keyFile{};
        std::string target{};       // the hello target it expects; empty: any
        std::string token{};        // the user token it expects; empty: any
        std::string scenarioFile{}; // commands to run as the client goes along
        std::vector<std::string> extraArgs{};
    };

    // Starts the stand-in and reads its ports; raises std::runtime_error
    // when it does not come up in time.
    explicit MediaPeer(const Options& options);
    MediaPeer();
    ~MediaPeer();
    MediaPeer(const MediaPeer&) = delete;
    MediaPeer& operator=(const MediaPeer&) = delete;

    uint16_t wsPort() const { return m_wsPort; }
    uint16_t udpPort() const { return m_udpPort; }
    uint16_t rtcpPort() const { return m_rtcpPort; }
    bool tls() const { return m_tls; }
    // "ws://127.0.0.1:<port>" (or wss://) followed by path.
    std::string url(const std::string& path = "/") const;

    // Sends one command, a JSON object text (an "id" is added), and waits
    // for its reply record; null when none came in time.
    const JSON::Object* command(const std::string& json, std::chrono::milliseconds limit = kPatience);

    // The number of records read so far: pass it as `from` to look only at
    // later ones.
    size_t mark();
    // The first record from index `from` on that matches; null when none
    // came before the deadline (or the stand-in ended).
    const JSON::Object* waitFor(const std::function<bool(const JSON::Object&)>& match, size_t from = 0,
                                std::chrono::milliseconds limit = kPatience);
    // The first record with this "ev" from index `from` on.
    const JSON::Object* waitForEvent(const std::string& ev, size_t from = 0,
                                     std::chrono::milliseconds limit = kPatience);
    // Every record read so far with this "ev" (every record for "").
    std::vector<const JSON::Object*> records(const std::string& ev = std::string());
    // What the stand-in wrote on its standard error (start-up failures).
    std::string errors() const { return m_process->errors(); }

    // Stops the stand-in; returns its wait status as ChildProcess::stop.
    int stop();

    // The program and where the npm package ws it uses is installed.
    static std::string script();

private:
    // Reads the lines that arrived within limit into records; false when the
    // output ended.
    bool readFor(std::chrono::milliseconds limit);

    std::unique_ptr<ChildProcess> m_process;
    std::vector<std::unique_ptr<JSON::Object>> m_records;
    uint16_t m_wsPort = 0;
    uint16_t m_udpPort = 0;
    uint16_t m_rtcpPort = 0;
    bool m_tls = false;
    unsigned m_nextId = 1;
};

} // namespace support
