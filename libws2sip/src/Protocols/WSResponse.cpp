/*
 * Writes a server's 101 answer and, for a client, checks such an answer against the key it sent.
 * parse() resets the flags, and the line callbacks then record what they see or raise at once on a
 * bad value. verify() reads those flags afterwards, so it means something only after a parse. Both
 * sides compute the accept value with acceptKey, which keeps them in agreement.
 */
#include "Protocols/WSResponse.h"

#include "Exception.h"
#include "Protocols/WSRequest.h"
#include "Utils/Base64.h"
#include "Utils/Hash.h"

#include <algorithm>
#include <cstdint>

namespace Protocols {

namespace {

// Redirects count as accepted so that parsing goes on to their Location line; a 200 or 404 does
// not.
bool isAcceptedStatus(uint32_t status) noexcept
{
    switch (status) {
    case 101:
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
        return true;
    default:
        return false;
    }
}

} // namespace

const Utils::EString WSResponse::AcceptGUID("258EAFA5-E914-47DA-95CA-C5AB0DC85B11");

WSResponse::WSResponse(bool immediateStatusCheck, std::string clientKey)
    : m_immediateStatusCheck(immediateStatusCheck), m_clientKey(std::move(clientKey))
{
}

WSResponse::~WSResponse() = default;

std::string WSResponse::acceptKey(const Utils::EString& key)
{
    NCrypt::SHA1Hash sha1;
    uint8_t digest[NCrypt::SHA1Hash::DigestLength];
    // The order matters: key text first, then the GUID. The 20-byte digest becomes 28 characters,
    // 24 for the first 18 bytes and three plus "=" for the last two.
    if (sha1.update(key.data(), key.length()) != 1 || sha1.update(AcceptGUID.data(), AcceptGUID.length()) != 1 ||
        sha1.final(digest) != 1)
        Exception::raise("WSResponse::acceptKey - SHA-1 failed");
    std::string out(size_t(Utils::base64EncodedSize(sizeof digest)), '\0');
    out.resize(size_t(Utils::base64Encode(digest, sizeof digest, out.data(), true)));
    return out;
}

void WSResponse::formatSwitchingProtocols(std::string& out, const WSRequest& request)
{
    out = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ";
    out += acceptKey(request.key());
    out += "\r\n\r\n";
}

void WSResponse::parse(const char* data, uint32_t length)
{
    // Without this reset, an Upgrade or accept line of an earlier answer could let a later one
    // pass. If no status line is read, the status stays 0 and verify() refuses it.
    m_upgradeSeen = m_connectionSeen = m_acceptSeen = m_acceptMatches = false;
    m_status = 0;
    m_statusText = Utils::EString();
    m_location.clear();
    setFirstLine(true);
    // The line parser takes a signed length, so a value such as 3000000000 is cut to INT32_MAX
    // before the cast instead of turning negative.
    Utils::LbLParser::parse(data, int32_t(std::min<uint32_t>(length, INT32_MAX)));
}

void WSResponse::onFirstLine(const Utils::EString& line)
{
    // The base class goes first because the check below reads the status it takes from the line.
    HTTP::Response::onFirstLine(line);
    if (m_immediateStatusCheck && !isAcceptedStatus(m_status))
        Exception::raise("WSResponse::verify() - Bad HTTP Response status %u [%.*s]", m_status,
                         m_statusText.length(), m_statusText.data());
}

void WSResponse::onHeader(const Utils::EString& name, const Utils::EString& value)
{
    if (HTTP::equalsNoCase(name, "Upgrade")) {
        if (!HTTP::equalsNoCase(value, "websocket"))
            Exception::raise("Bad UPGRADE method [%.*s] in WS Response", value.length(), value.data());
        m_upgradeSeen = true;
    } else if (HTTP::equalsNoCase(name, "Connection")) {
        if (!HTTP::equalsNoCase(value, "upgrade"))
            Exception::raise("Bad CONNECTION method [%.*s] in WS Response", value.length(), value.data());
        m_connectionSeen = true;
    } else if (HTTP::equalsNoCase(name, "Sec-WebSocket-Accept")) {
        m_acceptSeen = true;
        // A mismatch is only noted here and raised by verify(). An empty client key never matches,
        // even if the server sent the accept value computed from an empty key.
        m_acceptMatches = !m_clientKey.empty() && value.view() == acceptKey(m_clientKey);
    } else if (HTTP::equalsNoCase(name, "Location")) {
        m_location = value.toString();
    }
}

void WSResponse::verify() const
{
    // The status comes first, so a redirect is reported as such and not as a missing Upgrade line.
    // Without the immediate check, other statuses fail here too.
    if (m_status != 101)
        Exception::raise("WSResponse::verify() - Bad HTTP Response status (redirect) %u [%.*s]", m_status,
                         m_statusText.length(), m_statusText.data());
    if (!m_upgradeSeen)
        Exception::raise("WSResponse::verify() - Bad HTTP Response, [Upgrade] not found");
    if (!m_connectionSeen)
        Exception::raise("WSResponse::verify() - Bad HTTP Response, [Connection] not found");
    if (!m_acceptSeen)
        Exception::raise("WSResponse::verify() - Bad HTTP Response, [Sec-WebSocket-Accept] not found");
    if (!m_acceptMatches)
        Exception::raise("WSResponse::verify() - Bad HTTP Response, [Sec-WebSocket-Accept] does not match the key");
}

} // namespace Protocols
