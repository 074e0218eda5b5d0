// The media proxy: one client frame of 20 ms of audio (16 kHz PCM, 640
// bytes, or G.722, 160 bytes, as the JSON "audio" frame) from a WebSocket
// client on loopback until its RTP packet arrives at the call's far end,
// one frame at a time, beside the raw WebSocket echo of the same frame text
// by an echo server on the same WebSocket layer, in the same process and
// loop. The proxy's work (JSON, base64, transcoding, the packet) is what
// the difference shows.
//
// Reported: items_per_second = frames/s; sec_per_frame = latency of one frame.
#include "App/AppRandom.h"
#include "ASIO/Connection.h"
#include "ASIO/ConnectionSocket.h"
#include "ASIO/IConnectionFactory.h"
#include "ASIO/TCPAcceptor.h"
#include "Media/FMT/AudioFormat.h"
#include "Protocols/WEBSocket.h"
#include "Protocols/WSFrame.h"
#include "Media/RTP/MediaLeg.h"
#include "Media/RTP/RTPStream.h"
#include "Table.h"
#include "Utils/Base64.h"
#include "Media/WS/MediaProxy.h"
#include "Media/WS/WSConnector.h"
#include "Media/WS/WSRTPSender.h"
#include "Media/WS/WSServer.h"
#include "support/RunUntil.h"
#include "support/UdpPeer.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/make_shared.hpp>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

namespace {

namespace WSFrame = Protocols::WSFrame;
using Protocols::WEBSocket;

constexpr uint32_t kCall = 1;

// The frame text of 20 ms of a tone: arg 0 PCM at 16 kHz, 1 G.722.
std::string frameText(int64_t kind)
{
    std::string audio(kind == 0 ? 640 : 160, '\0');
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = char(int(100 * std::sin(double(i) * 0.39)));
    std::string b64(size_t(Utils::base64EncodedSize(int32_t(audio.size()))), '\0');
    b64.resize(size_t(Utils::base64Encode(audio.data(), int32_t(audio.size()), b64.data(), true)));
    return "{\"type\":\"audio\",\"payload\":\"" + b64 + "\"}";
}

void perFrame(benchmark::State& state)
{
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["sec_per_frame"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The client: sends text frames, counts the frames it gets.
class Client : public WEBSocket
{
public:
    explicit Client(std::string path) : WEBSocket(1 << 16, 1 << 20), m_path(std::move(path)) {}
    void onConnected(ASIO::IOStream* s) override
    {
        WEBSocket::onConnected(s);
        sendHandshakeRequest(m_path.c_str(), "127.0.0.1");
    }
    void onHandshakeComplete() override
    {
        WEBSocket::onHandshakeComplete();
        open = true;
    }
    void send(const std::string& text) { sendFrame(true, WSFrame::TEXT, text.data(), uint32_t(text.size())); }
    bool open = false;
    uint64_t received = 0;

protected:
    void onFrameData(unsigned, const char*, uint32_t) override { ++received; }

private:
    std::string m_path;
};

// Connects a client to the port; null, with the benchmark skipped, when
// the upgrade does not complete.
boost::shared_ptr<ASIO::Connection> connect(benchmark::State& state, boost::asio::io_context& io, uint16_t port,
                                            Client* client)
{
    auto connection = boost::make_shared<ASIO::Connection>(io, client, "WsProxyBench");
    boost::system::error_code ec;
    connection->socket().connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port), ec);
    if (ec) {
        state.SkipWithError(("cannot connect: " + ec.message()).c_str());
        return nullptr;
    }
    connection->onSocketConnected();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!client->open && std::chrono::steady_clock::now() < end)
        io.run_for(std::chrono::milliseconds(1));
    if (!client->open) {
        state.SkipWithError("the upgrade did not complete");
        return nullptr;
    }
    return connection;
}

void finish(boost::asio::io_context& io, const boost::shared_ptr<ASIO::Connection>& connection)
{
    if (connection)
        connection->close();
    io.restart();
    io.run_for(std::chrono::milliseconds(20));
}

void BM_ProxyFrame_Own(benchmark::State& state)
{
    const std::string text = frameText(state.range(0));
    const AudioFormat format = state.range(0) == 0 ? AudioFormats::PCM : AudioFormats::G722;
    boost::asio::io_context io;
    support::UdpPeer peer;
    RefObj::Ptr<WSServer> server(new WSServer(io));
    server->start();
    io.run_for(std::chrono::milliseconds(1));
    RefObj::Ptr<Robo::RTPStream> stream = makeRef<Robo::RTPStream>(io, kCall);
    if (server->port() == 0 || !stream->open("127.0.0.1", appRandom())) {
        state.SkipWithError("no listening port or no RTP port");
        return;
    }
    stream->setRemote("127.0.0.1", peer.port());
    RefObj::Ptr<MediaLeg> leg = makeRef<MediaLeg>(io, stream);
    WSRTPSender* sender = nullptr;
    support::runOn(io, [&] {
        runMediaProxyCommand(*server, *leg, kCall, "start", 320, format, 16000);
        sender = server->findConnector(kCall)->sender();
        sender->clear();
    });
    auto* client = new Client(server->findConnector(kCall)->path());
    boost::shared_ptr<ASIO::Connection> connection = connect(state, io, server->port(), client);
    if (!connection)
        return;
    for (auto _ : state) {
        client->send(text);
        while (sender->queued() == 0)
            io.run_one();
        sender->step();
        if (!peer.receive(std::chrono::seconds(5))) {
            state.SkipWithError("no RTP packet");
            break;
        }
    }
    perFrame(state);
    bench::goal(state, "RawEcho", 2.0);
    finish(io, connection);
    support::runOn(io, [&] {
        server->removeConnector(kCall);
        leg->stop();
        stream->close();
    });
}
BENCHMARK(BM_ProxyFrame_Own)->Arg(0)->Arg(1)->UseRealTime();

// Echoes every text frame.
class EchoProtocol : public WEBSocket
{
public:
    EchoProtocol() : WEBSocket(1400, 32768) {}

protected:
    void onFrameData(unsigned opcode, const char* data, uint32_t length) override
    {
        if (opcode == WSFrame::TEXT)
            sendFrame(true, WSFrame::TEXT, data, length);
    }
};

class EchoFactory : public ASIO::IConnectionFactory
{
public:
    explicit EchoFactory(boost::asio::io_context& io) : m_io(io) {}
    ASIO::Connection* createConnection() override
    {
        return new ASIO::Connection(m_io, new EchoProtocol(), "WsEcho");
    }

private:
    boost::asio::io_context& m_io;
};

void BM_ProxyFrame_RawEcho(benchmark::State& state)
{
    const std::string text = frameText(state.range(0));
    boost::asio::io_context io;
    EchoFactory factory(io);
    auto acceptor = boost::make_shared<ASIO::TCPAcceptor>(&factory, io);
    // The acceptor is the loop's: it is set up and closed there.
    support::runOn(io, [&] {
        acceptor->setEndpoint("127.0.0.1", 0);
        acceptor->listen(true);
        acceptor->startAccept();
    });
    auto* client = new Client("/echo");
    boost::shared_ptr<ASIO::Connection> connection = connect(state, io, acceptor->getLocalPort(), client);
    if (!connection)
        return;
    for (auto _ : state) {
        const uint64_t before = client->received;
        client->send(text);
        while (client->received == before)
            io.run_one();
    }
    perFrame(state);
    finish(io, connection);
    support::runOn(io, [&] { acceptor->close(); });
    io.restart();
    io.run_for(std::chrono::milliseconds(20));
}
BENCHMARK(BM_ProxyFrame_RawEcho)->Arg(0)->Arg(1)->UseRealTime();

} // namespace
