#pragma once
// Test helpers of the media classes: the events they post, caught in a file
// in place of standard output and read back as items in order, tones made
// by sox, tshark capturing what reaches a UDP port on the loopback
// interface, and a recordings' writer held back or slowed down.

#include "Events/EventsProcessor.h"
#include "Media/RTP/RecordingWriter.h"
#include "support/ChildProcess.h"
#include "support/UdpPeer.h"
#include "support/TestSupport.h"
#include "support/WaitUntil.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

namespace mediatest {

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One thing written to the event output: an event line (without its line
// feed) or a raw block (its bytes).
struct Item
{
    bool raw = false;
    std::string text;
};

// An events processor writing to a temporary file for as long as it lives.
// Raw blocks are handed on at once (no UI loop is set).
class EventCapture
{
public:
    EventCapture()
        : m_fd(::open(m_file.path().c_str(), O_WRONLY | O_TRUNC)), m_events(std::make_unique<EventsProcessor>(m_fd))
    {
    }
    ~EventCapture()
    {
        m_events.reset();
        ::close(m_fd);
    }
    EventCapture(const EventCapture&) = delete;
    EventCapture& operator=(const EventCapture&) = delete;

    std::string output() const { return readFile(m_file.path()); }

    // The output cut into event lines and raw blocks ("RAWDATA: n\n" and n
    // bytes); a cut-off block ends the list with an item "TRUNCATED".
    std::vector<Item> items() const
    {
        const std::string out = output();
        std::vector<Item> result;
        size_t pos = 0;
        while (pos < out.size()) {
            const size_t end = out.find('\n', pos);
            const std::string line = out.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            pos = end == std::string::npos ? out.size() : end + 1;
            if (line.rfind("RAWDATA: ", 0) == 0) {
                const size_t n = std::stoul(line.substr(9));
                if (pos + n > out.size())
                    return result.push_back({false, "TRUNCATED"}), result;
                result.push_back({true, out.substr(pos, n)});
                pos += n;
            } else {
                result.push_back({false, line});
            }
        }
        return result;
    }

    // The event lines alone.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        for (const Item& item : items())
            if (!item.raw)
                result.push_back(item.text);
        return result;
    }

private:
    support::TempFile m_file;
    int m_fd;
    std::unique_ptr<EventsProcessor> m_events;
};

// The recordings' writer thread, for as long as this lives: held at its
// next write until open() (a stalled disk), or, once open, slowed by a
// delay before each write (a slow one). Opens itself when it goes, so that
// nothing waits for it for ever.
class WriterGate
{
public:
    explicit WriterGate(bool open = false, std::chrono::microseconds delay = {}) : m_open(open), m_delay(delay)
    {
        RecordingWriter::instance().setBeforeWrite([this] { pass(); });
    }
    ~WriterGate()
    {
        open();
        RecordingWriter::instance().setBeforeWrite({});
    }
    WriterGate(const WriterGate&) = delete;
    WriterGate& operator=(const WriterGate&) = delete;

    void open()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_opened.notify_all();
    }
    // Writes that came to the gate (held or passed).
    int arrived() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_arrived;
    }

private:
    void pass()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_arrived;
        m_opened.wait(lock, [this] { return m_open; });
        lock.unlock();
        if (m_delay.count() > 0)
            std::this_thread::sleep_for(m_delay);
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open;
    int m_arrived = 0;
    const std::chrono::microseconds m_delay;
};

// seconds of a sine tone at freq Hz and rate, 16-bit mono raw PCM, half of
// full scale, made by sox.
inline std::string soxTone(uint32_t rate, double seconds, uint32_t freq = 1000)
{
    support::TempFile file;
    std::ostringstream cmd;
    cmd << "sox -n -r " << rate << " -e signed -b 16 -c 1 -t raw " << file.path() << " synth " << seconds
        << " sine " << freq << " vol 0.5";
    std::string out;
    if (support::runShell(cmd.str(), &out) != 0)
        return {};
    return readFile(file.path());
}

// sox's "stat" figures for a raw 16-bit mono file at rate: "RMS amplitude",
// "Rough frequency"..., by name; -1 when absent.
inline double soxStat(const std::string& path, uint32_t rate, const std::string& name,
                      const std::string& type = "-t raw -e signed -b 16 -c 1")
{
    std::string out;
    support::runShell("sox " + type + " -r " + std::to_string(rate) + " " + path + " -n stat", &out);
    const size_t at = out.find(name + ":");
    if (at == std::string::npos)
        return -1;
    return std::stod(out.substr(out.find(':', at) + 1));
}

// tshark capturing the UDP datagrams sent to one port on lo while it lives,
// decoding them as RTP (payload type 101 as RFC 4733 events) and printing
// the asked fields of each packet as one line, rtp.p_type first.
class TsharkCapture
{
public:
    TsharkCapture(uint16_t port, const std::vector<std::string>& fields) : m_tshark(argv(port, fields), support::ChildProcess::Options{.errors = support::ChildProcess::Errors::Apart})
    {
    }

    // Sends probe packets (payload type 127) from prober to the port until
    // tshark shows one, so the capture is known to run; false after 60 s
    // (tshark's start alone took over 20 s when several started at once on a
    // loaded machine).
    bool ready(const support::UdpPeer& prober, uint16_t port)
    {
        const std::string probe = {char(0x80), char(127), 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        for (int i = 0; i < 300; ++i) {
            prober.sendTo(port, probe);
            if (m_tshark.waitForOutput("\n127\t", 200) || m_tshark.output().rfind("127\t", 0) == 0)
                return true;
        }
        return false;
    }
    // Ends the capture once it has printed the expected number of packets
    // (or 20 s passed); the lines of the packets after the probes.
    std::vector<std::string> stop(size_t expected)
    {
        support::waitUntil([&] { return packetLines(m_tshark.output()).size() >= expected; });
        m_tshark.signal(SIGINT);
        m_tshark.wait(20000);
        return packetLines(m_tshark.output());
    }

private:
    static std::vector<std::string> packetLines(const std::string& output)
    {
        std::vector<std::string> lines;
        std::istringstream in(output);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("127\t", 0) != 0 && line.find('\t') != std::string::npos)
                lines.push_back(line);
        return lines;
    }

    static std::vector<std::string> argv(uint16_t port, const std::vector<std::string>& fields)
    {
        const std::string p = std::to_string(port);
        std::vector<std::string> a = {"tshark", "-l", "-i", "lo", "-f", "udp dst port " + p, "-d",
                                      "udp.port==" + p + ",rtp", "-T", "fields", "-e", "rtp.p_type"};
        for (const std::string& f : fields)
            a.insert(a.end(), {"-e", f});
        return a;
    }

    support::ChildProcess m_tshark;
};

} // namespace mediatest
