#pragma once
// Protocols::WSResponse: the server's side of the WebSocket opening
// handshake (RFC 6455 4.2.2): the "101 Switching Protocols" answer with its
// accept key, and the client's parsing and checking of that answer.
//
// Checking (client): parse() the complete response header, then verify().
// With the immediate status check a status other than 101 and the redirect
// statuses (301, 302, 303, 307, 308) already fails while the status line is
// parsed; the redirects are parsed to the end (their Location is kept) and
// fail in verify(). Upgrade must be "websocket" and Connection "upgrade"
// (any letter case, nothing else in the value); a bad value raises as the
// line is parsed. verify() also checks that Sec-WebSocket-Accept carries the
// accept key of the key the client sent, so that an answer which is no
// WebSocket handshake of this request (a cache, a plain HTTP server that
// echoes headers) is refused.
//
// Every refusal raises Exception with a text naming what failed.
//
// Thread: one at a time. Ownership: plain value object.

#include "Protocols/HTTP/Response.h"
#include "Utils/EString.h"

#include <cstdint>
#include <string>

namespace Protocols {

class WSRequest;

class WSResponse : public HTTP::Response
{
public:
    // The RFC 6455 GUID that the accept key appends to the client key.
    static const Utils::EString AcceptGUID;

    // clientKey: the Sec-WebSocket-Key the request carried, to check the
    // answer's accept value against.
    WSResponse(bool immediateStatusCheck, std::string clientKey);
    ~WSResponse() override;

    // Replaces out with the 101 answer to the request: status line, Upgrade,
    // Connection and Sec-WebSocket-Accept. No Access-Control header is sent:
    // a WebSocket is not governed by CORS, and granting a page's origin
    // credentials here would only mislead.
    static void formatSwitchingProtocols(std::string& out, const WSRequest& request);

    // base64(SHA-1(key text + GUID)), 28 characters; the key is taken as
    // received, not decoded.
    [[nodiscard]] static std::string acceptKey(const Utils::EString& key);

    // Clears what an earlier parse saw and parses the header. Raises as
    // described above.
    void parse(const char* data, uint32_t length);

    // Raises at the first failed check: status not 101, no Upgrade, no
    // Connection, no Sec-WebSocket-Accept, an accept value that does not
    // belong to the client key.
    void verify() const;

    const std::string& location() const noexcept { return m_location; }

protected:
    void onFirstLine(const Utils::EString& line) override;
    void onHeader(const Utils::EString& name, const Utils::EString& value) override;

private:
    bool m_immediateStatusCheck;
    bool m_upgradeSeen = false;
    bool m_connectionSeen = false;
    bool m_acceptSeen = false;
    bool m_acceptMatches = false;
    std::string m_location;
    std::string m_clientKey;
};

} // namespace Protocols
