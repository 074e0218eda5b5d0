#pragma once
// A protocol for stream tests that records what its stream tells it, in a
// journal the test keeps after the stream (and with it the protocol) is gone.
//
//   auto journal = std::make_shared<support::Journal>();
//   auto* proto = new support::RecordingProtocol(journal, {.echo = true});
//   ... attach proto to a stream, connect it ...
//   EXPECT_TRUE(support::waitUntil([&] { return journal->received() == "ping"; }));
//
// Journal entries are short texts in order: "connected", "data:<n>",
// "drained", "idle:<readLeft>/<writeLeft>", "error:<command>:<code>:<message>",
// "closed". Subclasses override the notifications to act (and call the base
// to keep the record).
//
// Thread: the protocol runs on its stream's loop; the journal may be read
// from any thread.

#include "Protocols/IProtocol.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace support {

class Journal
{
public:
    void add(std::string entry);
    void addData(const char* bytes, size_t length);

    std::vector<std::string> entries() const;
    // Entries that begin with prefix, in order.
    std::vector<std::string> entries(const std::string& prefix) const;
    size_t count(const std::string& prefix) const { return entries(prefix).size(); }
    // Every byte the protocol received, in order.
    std::string received() const;
    // Sizes of the completed reads, in order.
    std::vector<size_t> reads() const;

    // The answer of onIdle; tests may change it while the stream runs.
    std::atomic<bool> idleAnswer{false};
    // Set when the protocol object is destroyed.
    std::atomic<bool> released{false};

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_entries;
    std::vector<size_t> m_reads;
    std::string m_received;
};

class RecordingProtocol : public Protocols::IProtocol
{
public:
    struct Options
    {
        bool echo = false;         // send every received byte back
        uint32_t readMode = 1;     // set on the stream before each read
        uint32_t readSize = 4096;  // length of every read
        uint32_t firstRead = ~0u;  // length of the first read (default: readSize)
        bool startReading = true;  // request the first read on connect
        bool pause = false;        // answer false to every read (no read pending)
        bool throwOnData = false;  // throw Exception("boom") from onDataReceived
        std::string greeting{};    // sent as soon as connected (after the first read is asked)
    };

    RecordingProtocol(std::shared_ptr<Journal> journal, Options options);
    ~RecordingProtocol() override;

    void onConnected(ASIO::IOStream* s) override;
    bool onDataReceived(ASIO::IOStream* s, char*& buffer, size_t& length) override;
    void onAllBuffersWriten(ASIO::IOStream* s) override;
    bool onIdle(unsigned readTicksLeft, unsigned writeTicksLeft) override;
    void onError(ASIO::IOStream* s, unsigned command, const ASIO::Error& error) override;
    void onConnectionClosed(ASIO::IOStream* s) override;

    // Requests the next read into the protocol's buffer (loop thread).
    void readNext(uint32_t length);

protected:
    std::shared_ptr<Journal> m_journal;
    Options m_options;
    std::vector<char> m_buffer;
};

} // namespace support
