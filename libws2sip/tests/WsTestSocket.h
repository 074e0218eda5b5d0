/*
 * Turns the callbacks of a WebSocket connection into plain data that a test can compare, and
 * builds the bytes a peer would send. TestSocket overrides the WEBSocket callbacks and writes each
 * result as a Frame or an event string into a Record, which the test owns and which must outlive
 * the socket. Options choose the role: with a client path the socket sends its handshake on
 * connect, without one it waits for a request. The helpers at the end make options, payloads,
 * requests and wire frames, so that expected bytes do not come from the code being tested.
 */
#pragma once
// A WebSocket endpoint for the tests: records every frame, error and close
// it sees (under a lock, so that tests on another thread can read it) and,
// when asked, echoes data frames back as they came (opcode and FIN).
//
// Thread: the protocol runs on its stream's loop; the record may be read
// from any thread.

#include "ASIO/Error.h"
#include "ASIO/IOStream.h"
#include "Protocols/WEBSocket.h"
#include "Protocols/WSFrame.h"
#include "Utils/StrBuffer.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace wstest {

struct Frame
{
    unsigned opcode;
    bool fin;
    std::string data;
    // Compares opcode, FIN and data, which lets tests check a whole list of frames in one step.
    bool operator==(const Frame&) const = default;
};

class Record
{
public:
    void addFrame(Frame f)
    {
        std::lock_guard lock(m_mutex);
        m_frames.push_back(std::move(f));
    }
    void addEvent(std::string e)
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(e));
    }
    // Returns a copy made under the lock, so the caller can go through it while the loop adds more
    // frames.
    std::vector<Frame> frames() const
    {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }
    // "open", "error:<command>:<message>", "header:<name>=<value>", "closed",
    // "released".
    std::vector<std::string> events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    // Looks for the complete event text: "open" is found this way, but an error only with its
    // command and message.
    bool has(const std::string& event) const
    {
        std::lock_guard lock(m_mutex);
        for (const auto& e : m_events)
            if (e == event)
                return true;
        return false;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_frames.clear();
        m_events.clear();
    }
    std::vector<std::string> errors() const
    {
        // Works on the copy that events() returns and takes no lock itself. Holding m_mutex here
        // would deadlock, because events() locks it too and std::mutex is not recursive.
        std::vector<std::string> out;
        for (const auto& e : events())
            if (e.rfind("error:", 0) == 0)
                out.push_back(e);
        return out;
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex m_mutex;
    std::vector<Frame> m_frames;
    std::vector<std::string> m_events;
};

class TestSocket : public Protocols::WEBSocket
{
public:
    struct Options
    {
        uint32_t initialSize = 1400;
        uint32_t maxSize = 32768;
        bool echo = false;
        std::string clientPath; // not empty: client role, handshake on connect
        std::string host = "127.0.0.1";
        std::string pingOnOpen; // not empty: a PING with this payload once open
    };

    // The base class is initialised before the members, so the two sizes are read before options
    // is moved from. The record is kept by reference.
    TestSocket(Record& record, Options options)
        : WEBSocket(options.initialSize, options.maxSize), m_record(record), m_options(std::move(options))
    {
    }
    // Shows a test that the socket was really destroyed; the record must still exist at this
    // point.
    ~TestSocket() override { m_record.addEvent("released"); }

    void onConnected(ASIO::IOStream* s) override
    {
        WEBSocket::onConnected(s);
        if (!m_options.clientPath.empty())
            sendHandshakeRequest(m_options.clientPath.c_str(), m_options.host.c_str());
    }
    void onHandshakeComplete() override
    {
        WEBSocket::onHandshakeComplete();
        // Recorded before the optional ping is sent, so "open" comes ahead of anything the ping
        // leads to.
        m_record.addEvent("open");
        if (!m_options.pingOnOpen.empty())
            sendFrame(true, Protocols::WSFrame::PING, m_options.pingOnOpen.data(),
                      uint32_t(m_options.pingOnOpen.size()));
    }
    void onFrameData(unsigned opcode, const char* data, uint32_t length) override
    {
        // The data is copied, so the record does not depend on the read buffer after the callback
        // returns.
        m_record.addFrame({opcode, m_fin, std::string(data, length)});
        echo(opcode, data, length);
    }
    // Frames without payload arrive here instead of in onFrameData. They are recorded in the same
    // form, with empty data.
    void onEmptyFrame(unsigned opcode) override
    {
        m_record.addFrame({opcode, m_fin, {}});
        echo(opcode, nullptr, 0);
    }
    void onRequestHeader(const Utils::EString& name, const Utils::EString& value) override
    {
        m_record.addEvent("header:" + name.toString() + "=" + value.toString());
    }
    void onError(ASIO::IOStream* s, unsigned command, const ASIO::Error& error) override
    {
        // Recorded before the base class handles the error, so that the error stands ahead of a
        // "closed" that follows from it.
        m_record.addEvent(std::string("error:") + s->getCommandName(command) + ":" + error.message());
        WEBSocket::onError(s, command, error);
    }
    void onConnectionClosed(ASIO::IOStream*) override { m_record.addEvent("closed"); }

    using WEBSocket::sendNotFound;

private:
    // Sends data frames back with the FIN flag of the frame just read. Control frames are left out
    // because the protocol answers Ping and Close itself, and an echoed Pong would be an answer to
    // nothing.
    void echo(unsigned opcode, const char* data, uint32_t length)
    {
        if (m_options.echo && opcode != Protocols::WSFrame::CLOSE && opcode != Protocols::WSFrame::PING &&
            opcode != Protocols::WSFrame::PONG)
            sendFrame(m_fin, opcode, data, length);
    }

    Record& m_record;
    Options m_options;
};

inline TestSocket::Options serverOptions(uint32_t maxSize = 32768, bool echo = false)
{
    TestSocket::Options options;
    options.maxSize = maxSize;
    options.echo = echo;
    return options;
}

inline TestSocket::Options clientOptions(std::string path, uint32_t maxSize = 32768, bool echo = false)
{
    TestSocket::Options options = serverOptions(maxSize, echo);
    options.clientPath = std::move(path);
    return options;
}

// The bytes of one frame, written here without the code under test.
inline std::string frameBytes(bool fin, unsigned opcode, const std::string& payload, const uint8_t* key = nullptr)
{
    std::string out;
    // The first byte holds FIN in the top bit and the opcode in the low four: a final TEXT frame
    // gives 0x81.
    out += char((fin ? 0x80 : 0) | opcode);
    const uint8_t maskBit = key ? 0x80 : 0;
    const uint64_t n = payload.size();
    // The shortest length form is used, high byte first. 125 fits the second byte itself, 300
    // becomes 126, 0x01, 0x2C, and 70000 becomes 127 and eight bytes that end in 0x01, 0x11, 0x70.
    if (n < 126) {
        out += char(maskBit | n);
    } else if (n <= 0xFFFF) {
        out += char(maskBit | 126);
        out += char(n >> 8);
        out += char(n & 0xFF);
    } else {
        out += char(maskBit | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out += char((n >> shift) & 0xFF);
    }
    if (!key)
        return out + payload;
    out.append(reinterpret_cast<const char*>(key), 4);
    // Each byte is XORed with the key byte at its position modulo 4. With kKey, 'h' (0x68) at
    // position 0 becomes 0x68 ^ 0x37 = 0x5F, and the same step turns it back.
    for (size_t i = 0; i < payload.size(); ++i)
        out += char(payload[i] ^ key[i % 4]);
    return out;
}

// Four different bytes, so a key applied at a wrong offset gives wrong data.
inline const uint8_t kKey[4] = {0x37, 0xfa, 0x21, 0x3d};

inline std::string pattern(size_t n, unsigned seed = 0)
{
    std::string out(n, '\0');
    // With seed 3 the bytes start 3, 10, 17, 24. The sequence repeats only every 251 bytes, which
    // is no multiple of 4 or of a power of two, so data moved by a key length or a buffer size
    // does not match by chance.
    for (size_t i = 0; i < n; ++i)
        out[i] = char((i * 7 + seed) % 251);
    return out;
}

// The upgrade request of RFC 6455's example, with extra header lines.
inline std::string upgradeRequest(const std::string& extra = {}, const std::string& key = "dGhlIHNhbXBsZSBub25jZQ==")
{
    // The extra text goes in directly before the blank line, so each line in it must bring its own
    // CRLF.
    return "GET /chat HTTP/1.1\r\nHost: server.example.com\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: " +
           key + "\r\nSec-WebSocket-Version: 13\r\n" + extra + "\r\n";
}

// The accept value for the default key of upgradeRequest(), kept as a literal so that the server's
// answer is checked against a fixed text. It must change together with that key.
inline const char* const kSampleAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

} // namespace wstest
