#pragma once
// Test helpers of the media proxy: a proxy client under node (the npm
// package ws) driven by JSON lines, and a fixture with a server, a call's
// stream and leg on a loop that the test thread runs while it waits. The
// leg's clock is injected: ticks() runs steps without sleeping; the far end
// of the stream is a UdpPeer.

#include "App/AppRandom.h"
#include "App/LiveObjects.h"
#include "MediaTestSupport.h"
#include "RTP/BasePacket.h"
#include "Media/RTP/MediaLeg.h"
#include "Media/RTP/RTPStream.h"
#include "Utils/Base64.h"
#include "Media/WS/MediaProxy.h"
#include "Media/WS/WSConnector.h"
#include "Media/WS/WSServer.h"
#include "support/ChildProcess.h"
#include "support/RunUntil.h"
#include "support/UdpPeer.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wsproxytest {

using namespace std::chrono_literals;

inline std::string base64(const std::string& bytes)
{
    std::string out(size_t(Utils::base64EncodedSize(int32_t(bytes.size()))), '\0');
    out.resize(size_t(Utils::base64Encode(bytes.data(), int32_t(bytes.size()), out.data(), true)));
    return out;
}

inline std::string unbase64(const std::string& text)
{
    std::string out(size_t(Utils::base64DecodedSize(int32_t(text.size()))), '\0');
    out.resize(Utils::base64Decode(text.data(), int32_t(text.size()), out.data()));
    return out;
}

// The value of a string member in one line of compact JSON without escapes
// inside that value ("" when absent).
inline std::string member(const std::string& line, const std::string& name)
{
    const std::string key = "\"" + name + "\":\"";
    const size_t at = line.find(key);
    if (at == std::string::npos)
        return {};
    const size_t from = at + key.size();
    return line.substr(from, line.find('"', from) - from);
}

// A media-proxy client: node running wsproxy_client.js.
class ProxyClient
{
public:
    explicit ProxyClient(const std::string& url, const std::string& origin = {})
        : m_node(argv(url, origin), support::ChildProcess::Options{.errors = support::ChildProcess::Errors::Inherited})
    {
    }

    void command(const std::string& json) { m_node.write(json + "\n"); }
    void audio(const std::string& bytes) { command("{\"cmd\":\"audio\",\"b64\":\"" + base64(bytes) + "\"}"); }
    void text(const std::string& jsonText);
    void close() { command("{\"cmd\":\"close\"}"); }

    // Takes the lines that have come; true when one holds "ev":"<ev>" and
    // was not taken by an earlier call.
    bool has(const std::string& ev)
    {
        while (std::optional<std::string> line = m_node.nextLine(0))
            m_lines.push_back(*line);
        const std::string key = "\"ev\":\"" + ev + "\"";
        for (size_t i = m_seen; i < m_lines.size(); ++i)
            if (m_lines[i].find(key) != std::string::npos) {
                m_seen = i + 1;
                m_last = m_lines[i];
                return true;
            }
        return false;
    }
    const std::string& last() const noexcept { return m_last; }
    // Every line with "ev":"<ev>" so far.
    std::vector<std::string> all(const std::string& ev)
    {
        has("-");
        std::vector<std::string> out;
        for (const std::string& line : m_lines)
            if (line.find("\"ev\":\"" + ev + "\"") != std::string::npos)
                out.push_back(line);
        return out;
    }

private:
    static std::vector<std::string> argv(const std::string& url, const std::string& origin)
    {
        std::vector<std::string> a = {"node", std::string(ROBOT_TEST_DIR) + "/wsproxy_client.js", url};
        if (!origin.empty())
            a.insert(a.end(), {"--origin", origin});
        return a;
    }

    support::ChildProcess m_node;
    std::vector<std::string> m_lines;
    size_t m_seen = 0;
    std::string m_last;
};

inline void ProxyClient::text(const std::string& jsonText)
{
    std::string quoted;
    for (char c : jsonText) {
        if (c == '\n')
            quoted += "\\n";
        else if (c == '\r')
            quoted += "\\r";
        else if (c == '"' || c == '\\')
            quoted += {'\\', c};
        else
            quoted += c;
    }
    command("{\"cmd\":\"text\",\"data\":\"" + quoted + "\"}");
}

class ProxyFixture : public testing::Test
{
protected:
    static constexpr uint32_t kCall = 7;

    ProxyFixture()
    {
        m_live = liveCounts();
        m_server = RefObj::Ptr<WSServer>(new WSServer(m_io));
        m_server->start();
        EXPECT_TRUE(pump([&] { return m_server->port() != 0; }));
        m_stream = makeRef<Robo::RTPStream>(m_io, kCall);
        bool opened = false;
        support::runOn(m_io, [&] {
            opened = m_stream->open("127.0.0.1", appRandom());
            m_stream->setRemote("127.0.0.1", m_peer.port());
        });
        EXPECT_TRUE(opened);
        m_leg = makeRef<MediaLeg>(m_io, m_stream, MediaClock::Params{}, [this] { return m_now; });
    }
    ~ProxyFixture() override
    {
        if (m_leg)
            support::runOn(m_io, [&] { m_leg->stop(); });
        if (m_stream)
            support::runOn(m_io, [&] { m_stream->close(); });
        EXPECT_TRUE(support::runOn(m_io, [this] { m_server->removeConnector(kCall); }));
        m_leg.reset();
        m_stream.reset();
        m_server.reset();
        pump([&] { return liveCounts() == m_live; }, 5s);
        EXPECT_EQ(liveCounts(), m_live) << "streams, senders, receivers and connectors all gone";
    }

    static std::vector<int32_t> liveCounts()
    {
        return {LiveObjects::rtpStreams.load(), LiveObjects::rtpSenders.load(), LiveObjects::rtpReceivers.load(),
                LiveObjects::wsConnectors.load()};
    }

    // Runs the loop until done() or the time is up.
    template <class Done>
    bool pump(Done done, std::chrono::milliseconds limit = support::kPatience)
    {
        return support::runUntil(m_io, std::move(done), limit);
    }
    bool waitFor(ProxyClient& client, const std::string& ev) { return pump([&] { return client.has(ev); }); }

    // media-proxy <call> <command> <samples> <format> <rate>; the address of
    // the "started" event.
    std::string proxy(const std::string& command, uint32_t samples = 8000, AudioFormat format = AudioFormats::G722,
                      uint32_t rate = 16000)
    {
        EXPECT_TRUE(support::runOn(
            m_io, [&] { runMediaProxyCommand(*m_server, *m_leg, kCall, command, samples, format, rate); }));
        const std::vector<std::string> lines = m_events.lines();
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (member(*it, "Status") == "started") {
                const size_t at = it->find("\"body\":\"");
                return it->substr(at + 8, it->rfind('"') - at - 8);
            }
        return {};
    }
    // The "Status" of every MediaProxyStatus event so far.
    std::vector<std::string> statuses() const
    {
        std::vector<std::string> out;
        for (const std::string& line : m_events.lines())
            if (member(line, "Event") == "MediaProxyStatus")
                out.push_back(member(line, "Status"));
        return out;
    }
    // Waits until the events hold n statuses.
    bool waitStatuses(size_t n)
    {
        return pump([&] { return statuses().size() >= n; });
    }

    // n ticks of the leg's clock; the payloads of the packets they sent (the
    // stream's sequence number tells how many were sent).
    std::vector<std::string> ticks(int n)
    {
        const uint16_t before = m_stream->sequence();
        for (int i = 0; i < n; ++i) {
            m_now += 20;
            support::runOn(m_io, [&] { m_leg->tick(m_now); });
        }
        std::vector<std::string> payloads;
        for (uint16_t k = before; k != m_stream->sequence(); ++k) {
            std::optional<std::string> packet = m_peer.receive(5s);
            if (!packet)
                break;
            payloads.push_back(packet->substr(RTP::BasePacket::kHeaderSize));
        }
        return payloads;
    }

    // Sends one RTP packet of G.722 from the far end to the stream.
    void inject(const std::string& g722)
    {
        RTP::BasePacket packet;
        packet.init(Robo::RTPStream::kAudioPayloadType, 0x1234, uint32_t(g722.size()));
        std::copy(g722.begin(), g722.end(), packet.payload);
        packet.setSequence(++m_injected);
        packet.setTimestamp(uint32_t(m_injected) * 160);
        m_peer.sendTo(uint16_t(m_stream->localPort()), std::string(reinterpret_cast<char*>(packet.data), packet.size));
    }

    boost::asio::io_context m_io;
    support::UdpPeer m_peer;
    mediatest::EventCapture m_events;
    RefObj::Ptr<WSServer> m_server;
    RefObj::Ptr<Robo::RTPStream> m_stream;
    RefObj::Ptr<MediaLeg> m_leg;
    uint64_t m_now = 1000;
    uint16_t m_injected = 0;
    std::vector<int32_t> m_live;
};

} // namespace wsproxytest
