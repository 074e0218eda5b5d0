// Receiving speed of a whole session: small ChatMessage packets streamed by
// an in-process TLS peer on a loop thread of its own, read by a real
// DVL::Client (TLS, packet reader, packet factory, processor table, the
// session's chat-message reader and its listener), side by side in the same
// run with the same bytes read over TLS alone.
//
// The peer presents a certificate for "localhost" from a throw-away CA that
// the clients trust alone while the benchmark runs (bench::OwnTrust). It answers the upgrade request
// with 101, the Login packet with a final Ok (own uid), and then, at the
// benchmark's word, streams the pre-encoded packets from one buffer.
//
// Each iteration streams the packets once through the session and once more
// to a plain TLS reader (bench::TlsSink on the same client TLS transport),
// alternately, so that the load of a shared machine weighs on both alike.
// Both clients run on the benchmark thread, which is their one network
// thread. Every figure is timed from the peer being told to stream until the
// last packet has reached the listener's dvlChatMessage (the session) or the
// last byte has been read (TLS alone).
//
// Counters:
//   packets_per_s, bytes_per_s     the session (the iteration time is its own)
//   tls_packets_per_s,
//   tls_bytes_per_s                the peer figure: the same bytes over TLS
//                                  alone, read and dropped
//   session_to_tls_ratio           bytes_per_s / tls_bytes_per_s
//   packet_bytes                   size of one packet on the wire
// Goals (rows of the closing table): at least 100,000 packets/s, and at
// least half the byte rate of TLS alone.
#include "Table.h"
#include "TlsSink.h"
#include "Trust.h"

#include "ASIO/Connection.h"
#include "ASIO/ConnectionSocket.h"
#include "ASIO/IConnectionFactory.h"
#include "DVL/Client.h"
#include "DVL/ClientListener.h"
#include "DVL/Protocol.h"
#include "SSL/SSLEngine.h"
#include "SSL/XSSLClientTransport.h"
#include "SSL/XSSLServerTransport.h"
#include "Utils/LittleEndian.h"
#include "ZWT/BaseProtocol.h"
#include "ZWT/ChatMessageInfo.h"
#include "ZWT/PKT/Packets.h"
#include "support/LoopThread.h"
#include "support/LoopbackAcceptor.h"
#include "support/TestCA.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kOwnUid = 1002;
constexpr const char* kUpgradeReply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                      "Connection: Upgrade\r\n\r\n";
// What the plain TLS reader sends so that the peer treats it like a session.
constexpr const char* kPlainRequest = "GET /plain HTTP/1.1\r\nHost: localhost\r\n\r\n";
// While it streams, the peer keeps up to kChunksInFlight chunks of plaintext
// queued and tops them up whenever its output has drained.
constexpr size_t kChunk = 64u << 10;
constexpr int kChunksInFlight = 16;
// An iteration that has not finished by then fails the benchmark.
constexpr auto kDeadline = std::chrono::seconds(60);

// The CA and the "localhost" certificate, made once per process.
struct Certificates
{
    support::TestCA ca;
    support::TestCA::Issued localhost = ca.issue("localhost", {.commonName = "localhost", .dnsNames = {"localhost"}});

    static Certificates& get()
    {
        static Certificates certificates;
        return certificates;
    }
};

// N small ChatMessage packets of the own account's chat, encoded once.
std::string chatStream(size_t count, size_t& packetBytes)
{
    const std::string text = "Hello from the load peer, message 0000000";
    const std::string senderKey = "alice@example.org";
    const std::string senderName = "Alice";
    ZWT::ChatMessageInfo info;
    info.valueA = 0x5F0000000000002Aull;
    info.valueB = 7;
    info.text = text;
    info.firstPartyFlag = true;
    info.firstPartyUid = 1001;
    info.firstText1 = senderKey;
    info.firstText2 = senderName;
    info.secondPartyUid = kOwnUid;
    ZWT::PKT::ChatMessage packet(ZWT::ChatID(0x1000000000000001ull, 77), 3, info);
    const std::string one(packet.data(), packet.size());
    packetBytes = one.size();
    std::string out;
    out.reserve(one.size() * count);
    for (size_t i = 0; i < count; ++i)
        out += one;
    return out;
}

std::string loginReply(uint32_t requestId)
{
    ZWT::PKT::Ok ok(requestId, 64);
    ok.addU64(4, kOwnUid);
    ok.endGroup();
    return std::string(ok.data(), ok.size());
}

class LoadPeer;

// The server side of one connection: the upgrade, the login, then streaming
// on request. Thread: the peer's loop.
class PeerProtocol : public Protocols::IProtocol
{
public:
    explicit PeerProtocol(LoadPeer& owner) : m_owner(owner), m_buffer(65536) {}

    void onConnected(ASIO::IOStream* s) override
    {
        IProtocol::onConnected(s);
        s->readMode = 1;
        s->requestData(m_buffer.data(), uint32_t(m_buffer.size()));
    }
    bool onDataReceived(ASIO::IOStream* s, char*& buffer, size_t& length) override;
    void onAllBuffersWriten(ASIO::IOStream*) override { pump(); }
    void onConnectionClosed(ASIO::IOStream* s) override;

    // Sends bytes (kept alive by the owner) from the start.
    void startStream(const std::string* bytes)
    {
        m_stream = bytes;
        m_at = 0;
        pump();
    }

private:
    void pump()
    {
        if (!m_stream || !stream)
            return;
        for (int i = 0; i < kChunksInFlight && m_at < m_stream->size(); ++i) {
            const size_t n = std::min(kChunk, m_stream->size() - m_at);
            stream->sendData(m_stream->data() + m_at, uint32_t(n), 0);
            m_at += n;
        }
    }

    LoadPeer& m_owner;
    std::vector<char> m_buffer;
    std::string m_in;
    bool m_upgraded = false;
    const std::string* m_stream = nullptr;
    size_t m_at = 0;
};

// The TLS server on its own loop; the newest upgraded connection is the one
// that streams.
class LoadPeer : public ASIO::IConnectionFactory
{
public:
    explicit LoadPeer(const Certificates& certificates)
        : m_certificates(certificates), m_acceptor(m_loop, *this)
    {
    }
    ~LoadPeer() override { m_acceptor.close(); }

    uint16_t port() const { return m_acceptor.port(); }

    ASIO::Connection* createConnection() override
    {
        const auto& leaf = m_certificates.localhost;
        auto* tls = SSLEngine::instance().createServerTransport(m_loop.io(), leaf.keyFile.c_str(),
                                                                leaf.chainFile.c_str(), new PeerProtocol(*this));
        return new ASIO::Connection(m_loop.io(), tls, "LoadPeer");
    }

    // Streams bytes on the newest connection; false when there is none.
    bool stream(const std::string& bytes)
    {
        return m_loop.run([&] {
            if (!m_current)
                return false;
            m_current->startStream(&bytes);
            return true;
        });
    }

    // From the connections, on the loop.
    void upgraded(PeerProtocol* p) { m_current = p; }
    void closed(PeerProtocol* p)
    {
        if (m_current == p)
            m_current = nullptr;
    }

private:
    const Certificates& m_certificates;
    support::LoopThread m_loop{"PEER"};
    PeerProtocol* m_current = nullptr;
    support::LoopbackAcceptor m_acceptor;
};

bool PeerProtocol::onDataReceived(ASIO::IOStream* s, char*& buffer, size_t& length)
{
    m_in.append(buffer, length);
    if (!m_upgraded) {
        const size_t end = m_in.find("\r\n\r\n");
        if (end != std::string::npos) {
            m_in.erase(0, end + 4);
            s->sendData(kUpgradeReply, uint32_t(strlen(kUpgradeReply)), 0);
            m_upgraded = true;
            m_owner.upgraded(this);
        }
    }
    // Packets: the Login is answered, the rest (pings, device texts) dropped.
    while (m_upgraded && m_in.size() >= 16) {
        const uint32_t size = Utils::loadLE<uint32_t>(m_in.data());
        if (size < 16 || size > m_in.size())
            break;
        if (Utils::loadLE<uint32_t>(m_in.data() + 8) == ZWT::PKT::Login::Type) {
            const std::string reply = loginReply(Utils::loadLE<uint32_t>(m_in.data() + 12));
            s->sendData(reply.data(), uint32_t(reply.size()), 0);
        }
        m_in.erase(0, size);
    }
    buffer = m_buffer.data();
    length = m_buffer.size();
    return true;
}

void PeerProtocol::onConnectionClosed(ASIO::IOStream*)
{
    m_stream = nullptr;
    m_owner.closed(this);
}

// Counts chat messages and state changes; the rest is ignored.
struct Counts
{
    uint32_t state = 0;
    size_t messages = 0;
    bool failed = false;
};

class CountingListener : public DVL::ClientListener
{
public:
    explicit CountingListener(Counts& counts) : m_counts(counts) {}

    void dvlStateChanged(uint32_t state) override { m_counts.state = state; }
    void dvlError(DVL::Error&) override { m_counts.failed = true; }
    void dvlChatMessage(uint32_t, DVL::ChatMessage&) override { ++m_counts.messages; }

    void dvlOnUserData(uint64_t, uint32_t, uint64_t, const char*, uint32_t) override {}
    void dvlOnUserDataProgress(uint64_t, uint32_t, const DVL::ProgressStatus&) override {}
    void dvlOnPersonalInvite(const DVL::PersonalInviteRecord&) override {}
    void loadChatProgress(uint32_t, uint32_t, const DVL::ProgressStatus&) override {}
    void dvlStartRoomProgress(uint32_t, uint32_t, const DVL::ProgressStatus&) override {}
    void dvlRoomJoinProgress(uint32_t, uint32_t, const DVL::ProgressStatus&) override {}
    void dvlRoomKickProgress(uint32_t, uint32_t, const DVL::ProgressStatus&) override {}
    void dvlRoomLeaveProgress(uint32_t, uint32_t, const DVL::ProgressStatus&) override {}
    void dvlRoomSubjectProgress(uint32_t, uint32_t, const DVL::ProgressStatus&) override {}
    void dvlRoomUpdated(uint32_t, const DVL::RoomRecord&) override {}
    void dvlRoomJoined(uint32_t, const DVL::MembershipRecord&) override {}
    void dvlRoomKick(uint32_t, const DVL::MembershipRecord&) override {}
    void dvlChatGuestJoined(uint32_t, const DVL::GuestInfo&) override {}
    void dvlChatGuestLeave(uint32_t, const DVL::GuestInfo&) override {}
    void dvlChatMessageProgress(uint32_t, uint32_t, const DVL::ProgressStatus&) override {}
    void dvlConfInvProgress(uint32_t, uint32_t, const DVL::ProgressStatus&) override {}
    void dvlMessageUserDataProgress(uint32_t, uint32_t, const DVL::ProgressStatus&) override {}
    void dvlNotification(uint32_t, DVL::ChatNotification&) override {}
    void dvlMessageUserData(uint32_t, DVL::MessageUserData&) override {}
    void dvlMRS(uint32_t, const DVL::ReadStatusRecord&) override {}
    void dvlMDS(uint32_t, const DVL::DeliveryStatusRecord&) override {}
    void dvlChatConfig(uint32_t, const DVL::UserChatID&, uint32_t, uint32_t) override {}
    void dvlChatInfo(ZWT::PKT::ChatInfo*) override {}
    void dvlConfInvite(uint32_t, DVL::ConfInvite&) override {}
    void dvlOnPhoneNumberLookupResponse(const DVL::PhoneLookupRecord&) override {}
    void dvlHistoryProgress(uint32_t, uint32_t, uint8_t, const DVL::ProgressStatus&) override {}
    void dvlRecentChatsProgress(uint32_t, uint32_t, const DVL::ProgressStatus&, uint32_t) override {}

private:
    Counts& m_counts;
};

// Runs io on this thread until done() holds; false at the deadline or when
// the loop runs out of work.
template <class Done>
bool runUntil(boost::asio::io_context& io, Done done)
{
    const auto deadline = Clock::now() + kDeadline;
    io.restart();
    while (!done()) {
        if (io.run_one_until(deadline) == 0)
            return false;
    }
    return true;
}

void BM_SessionReceive(benchmark::State& state)
{
    static const bool tables = [] {
        ZWT::registerPacketFactories();
        DVL::Protocol::registerProcessors();
        return true;
    }();
    (void)tables;
    const size_t count = size_t(state.range(0));
    size_t packetBytes = 0;
    const std::string bytes = chatStream(count, packetBytes);
    const Certificates& certificates = Certificates::get();
    // One peer per client, so that each streams to its own.
    LoadPeer sessionPeer(certificates);
    LoadPeer plainPeer(certificates);
    boost::asio::io_context io;

    bench::OwnTrust trust(certificates.ca.caFile(), certificates.ca.dir());

    // The session, logged in.
    Counts counts;
    RefObj::Ptr<DVL::Client> client(new DVL::Client(io, new CountingListener(counts), ""));
    DVL::UI::ConnectionSettings settings;
    settings.serviceUrl = "wss://localhost:" + std::to_string(sessionPeer.port()) + "/chat";
    settings.loginFlag = true;
    settings.login = "robot";
    settings.accessToken = "tok-robot";
    settings.options = 29;
    client->connect(settings);
    const bool loggedIn =
        runUntil(io, [&] { return counts.state == DVL::ClientImpl::READY || counts.failed; }) && !counts.failed;

    // The plain TLS reader, connected and answered.
    size_t plainBytes = 0;
    bool plainConnected = false;
    bool plainClosed = false;
    auto* tls = SSLEngine::instance().createClientTransport(
        io, new bench::TlsSink(kPlainRequest, false, &plainBytes, &plainConnected, &plainClosed), "localhost");
    auto tcp = boost::make_shared<ASIO::Connection>(io, tls, "Connection");
    tcp->socket().connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), plainPeer.port()));
    tcp->onSocketConnected();
    const bool answered =
        runUntil(io, [&] { return plainBytes >= strlen(kUpgradeReply) || plainClosed; }) && !plainClosed;

    double sessionSeconds = 0;
    double plainSeconds = 0;
    if (!loggedIn)
        state.SkipWithError("the session did not log in");
    else if (!answered)
        state.SkipWithError("the plain TLS reader got no answer");
    else {
        for (auto _ : state) {
            const size_t messagesBefore = counts.messages;
            auto start = Clock::now();
            const auto received = [&] {
                return counts.messages >= messagesBefore + count || counts.state != DVL::ClientImpl::READY;
            };
            if (!sessionPeer.stream(bytes) || !runUntil(io, received) || counts.messages != messagesBefore + count) {
                state.SkipWithError("the session did not receive every packet");
                break;
            }
            const double session = std::chrono::duration<double>(Clock::now() - start).count();

            const size_t bytesBefore = plainBytes;
            start = Clock::now();
            if (!plainPeer.stream(bytes) ||
                !runUntil(io, [&] { return plainBytes >= bytesBefore + bytes.size() || plainClosed; }) ||
                plainBytes != bytesBefore + bytes.size()) {
                state.SkipWithError("the plain TLS reader did not receive every byte");
                break;
            }
            const double plain = std::chrono::duration<double>(Clock::now() - start).count();

            state.SetIterationTime(session);
            sessionSeconds += session;
            plainSeconds += plain;
        }
    }

    // Both clients close; the peers go with this scope.
    client->close();
    runUntil(io, [&] { return counts.state == DVL::ClientImpl::DISCONNECTED; });
    client.reset();
    tcp->close();
    runUntil(io, [&] { return plainClosed; });
    tcp.reset();
    io.restart();
    io.poll();

    if (sessionSeconds > 0 && plainSeconds > 0) {
        const double iterations = double(state.iterations());
        const double total = double(bytes.size()) * iterations;
        state.counters["packets_per_s"] = double(count) * iterations / sessionSeconds;
        state.counters["bytes_per_s"] = total / sessionSeconds;
        state.counters["tls_packets_per_s"] = double(count) * iterations / plainSeconds;
        state.counters["tls_bytes_per_s"] = total / plainSeconds;
        state.counters["session_to_tls_ratio"] = plainSeconds / sessionSeconds;
        state.counters["packet_bytes"] = double(packetBytes);
        bench::atLeast(state, "packets_per_s", 100000);
        bench::atLeast(state, "session_to_tls_ratio", 0.5);
    }
}
BENCHMARK(BM_SessionReceive)->Arg(100000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
