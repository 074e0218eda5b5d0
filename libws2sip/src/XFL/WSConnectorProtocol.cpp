// XFL::WSConnector::CliProtocol: the protocol of a connector's connection.
#include "ASIO/IOStream.h"
#include "ASIO/ThreadCheck.h"
#include "Exception.h"
#include "Log/Log.h"
#include "Protocols/WSResponse.h"
#include "XFL/WSConnector.h"
#include "XFL/WSSession.h"

namespace XFL {

WSConnector::CliProtocol::CliProtocol(std::string path, std::string host)
    : WSProtocol(kInitialBuffer, kMaxBuffer), m_path(std::move(path)), m_host(std::move(host))
{
}

WSConnector::CliProtocol::~CliProtocol() = default;

void WSConnector::CliProtocol::onConnected(ASIO::IOStream* s)
{
    ASSERT_ON(loopOf(s));
    WSProtocol::onConnected(s);
    sendHandshakeRequest(m_path.c_str(), m_host.c_str());
}

// A 404 means that the server no longer knows the session: reconnecting is
// over. Any answer other than 101 is refused; the headers of a refusal
// (Connection: close...) do not matter.
void WSConnector::CliProtocol::verifyHandshakeResponse(const char* data, uint32_t length)
{
    Protocols::WSResponse response(false, clientKey());
    try {
        response.parse(data, length);
    } catch (const Exception&) {
        if (response.status() == 0 || response.status() == 101)
            throw;
    }
    if (response.status() == 404) {
        if (WSConnector* owner = connector())
            owner->onSessionNotFound();
    }
    if (response.status() != 101)
        Exception::raise("XFL::WSConnector - WebSocket upgrade refused with status %u", response.status());
    response.verify();
}

void WSConnector::CliProtocol::onHandshakeComplete()
{
    WSConnector* owner = connector();
    if (!owner) {
        if (stream)
            stream->postClose(true);
        return;
    }
    setSession(owner->session());
    WSProtocol::onHandshakeComplete();
    owner->onAttached();
}

void WSConnector::CliProtocol::onConnectionClosed(ASIO::IOStream* s)
{
    ASSERT_ON(loopOf(s));
    WSProtocol::onConnectionClosed(s);
    if (WSConnector* owner = connector())
        owner->onClosed(m_connection);
}

// Keep-alive: the peer answers every acknowledgement, and that answer counts
// as received data. Not handled, so that a silent peer still times out.
bool WSConnector::CliProtocol::onIdle(unsigned, unsigned)
{
    ASSERT_ON(loopOf(stream));
    if (connectionState() == STATE_OPEN && session())
        session()->sendAck();
    return false;
}

} // namespace XFL
