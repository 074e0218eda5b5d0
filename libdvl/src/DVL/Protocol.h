#pragma once
// DVL::Protocol: the protocol object of the service connection. It sends
// the WebSocket upgrade request (when the URL names a host), collects the
// reply in a buffer of its own and, on status 101, hands the bytes after the
// reply header back to the stream and starts reading packets: from then on
// raw packets flow both ways, no WebSocket frames. It pings on every tick of
// the IO timer, routes replies to the pending requests and every other
// packet through the processor table to the listener.
//
// A packet on a channel that no account holds is dropped with a log line;
// it is never taken as the own account's.
//
// Thread: the network thread (the loop of its stream).
// Ownership: the stream stack owns the protocol; the protocol holds a
// counted reference to its DVL::ClientImpl. It acts on the transport only
// while it is the transport's current protocol.

#include "DVL/ClientImpl.h"
#include "DVL/UserChatID.h"
#include "Utils/Buffer.h"
#include "ZWT/BaseProtocol.h"

#include <boost/shared_ptr.hpp>

#include <memory>
#include <string>

namespace DVL {

class Protocol : public ZWT::BaseProtocol
{
public:
    static constexpr uint32_t kMaxPacketLength = 0x800000;
    static constexpr uint32_t kHandshakeBufferSize = 4096;
    // The upgrade key; the reply's accept value is not checked.
    static constexpr const char* kWebSocketKey = "Tq3vNc8XbPe2LrJ5wKd7Ym==";

    explicit Protocol(ClientImpl& client);
    ~Protocol() override;

    // The Host header text (host, or host:port) and the request target;
    // an empty host skips the upgrade.
    void setTarget(const std::string& hostHeader, const std::string& path);

    bool onIdle(unsigned readTicksLeft, unsigned writeTicksLeft) override;
    void onConnected(ASIO::IOStream* s) override;
    bool onDataReceived(ASIO::IOStream* s, char*& buffer, size_t& length) override;
    void onError(ASIO::IOStream* s, unsigned command, const ASIO::Error& error) override;
    void onConnectionClosed(ASIO::IOStream* s) override;
    void onAllBuffersWriten(ASIO::IOStream* s) override;
    bool processPacket(ZWT::PKT::BasePacket* packet) override;

    // The step posted after an accepted upgrade reply.
    static void startAfterHandshake(const boost::shared_ptr<ASIO::IOStream>& stream, Protocol* protocol);
    // The start-up handler: the processor table and the session's share
    // of the factory table.
    static void registerProcessors();

    bool handshaking() const noexcept { return m_handshaking; }

private:
    bool isCurrent() const noexcept { return m_client->transport().isCurrent(this); }
    bool onHandshakeData(ASIO::IOStream* s, char*& buffer, size_t& length);
    void acceptHandshake(ASIO::IOStream* s, uint32_t headerLength);
    // The owner of the packet's channel.
    uint64_t owner(const ZWT::PKT::BasePacket& packet) const;
    UserChatID chatKey(const ZWT::PKT::BasePacket& packet) const;

    // Processors, one per packet type.
    void onPing(ZWT::PKT::BasePacket* p);
    void onClientStatus(ZWT::PKT::BasePacket* p);
    void onClientOff(ZWT::PKT::BasePacket* p);
    void onRosterItems(ZWT::PKT::BasePacket* p);
    void onRoomLaunch(ZWT::PKT::BasePacket* p);
    void onRoomJoin(ZWT::PKT::BasePacket* p);
    void onRoomKick(ZWT::PKT::BasePacket* p);
    void onRoomLeave(ZWT::PKT::BasePacket* p);
    void onRoomUpdate(ZWT::PKT::BasePacket* p);
    void onChatMessage(ZWT::PKT::BasePacket* p);
    void onNotifyMessage(ZWT::PKT::BasePacket* p);
    void onCnfInvite(ZWT::PKT::BasePacket* p);
    void onGuestJoined(ZWT::PKT::BasePacket* p);
    void onMessageReadStatus(ZWT::PKT::BasePacket* p);
    void onUserData(ZWT::PKT::BasePacket* p);
    void onMessageUserData(ZWT::PKT::BasePacket* p);
    void onPersonalNotification(ZWT::PKT::BasePacket* p);
    void onChatConfig(ZWT::PKT::BasePacket* p);
    void onChatInfo(ZWT::PKT::BasePacket* p);
    void onMessageDeliveryStatus(ZWT::PKT::BasePacket* p);
    void onLookupRequest(ZWT::PKT::BasePacket* p);
    void onObjectInfo(ZWT::PKT::BasePacket* p);
    void onSubChannel(ZWT::PKT::BasePacket* p);
    void onContactCmd(ZWT::PKT::BasePacket* p);
    void onCallMessage(ZWT::PKT::BasePacket* p);
    void onPhoneCall(ZWT::PKT::BasePacket* p);
    void onShareHistory(ZWT::PKT::BasePacket* p);
    void onMeetingPacket(ZWT::PKT::BasePacket* p);
    void onEventPacket(ZWT::PKT::BasePacket* p);
    void onGroupPacket(ZWT::PKT::BasePacket* p);

    ClientImpl::Ptr m_client;
    std::string m_host;
    std::string m_path;
    std::unique_ptr<Utils::Buffer> m_handshake;
    bool m_handshaking = false;
};

} // namespace DVL
