#pragma once
// Protocols::WSRequest: the client's side of the WebSocket opening handshake
// (RFC 6455 4.1): the text of the upgrade request, and the parsing of such a
// request by a server.
//
// Parsing: the request line goes through Protocols::HTTP::Request (only its
// six methods are taken; a malformed line raises there). Of the header lines
// Sec-WebSocket-Key, Origin and User-Agent are kept here; Upgrade,
// Connection and Sec-WebSocket-Version are kept too, for the server's check
// that the request is an upgrade at all, and are also handed to the owner
// like every other line (WEBSocket::onRequestHeader). Names match without
// regard to case and only at their exact length ("Originx" is not Origin).
// Host and the other fields HTTP::Request records for itself are not
// recorded.
//
// The slices point into the parsed header text and are valid while it is.
//
// Thread: one at a time. Ownership: plain value object; the owner is not
// owned.

#include "Protocols/HTTP/Request.h"
#include "Utils/EString.h"

#include <string>

namespace Protocols {

class WEBSocket;

class WSRequest : public HTTP::Request
{
public:
    // owner: receives the header lines not kept here; may be null.
    explicit WSRequest(WEBSocket* owner);
    ~WSRequest() override;

    // Appends the upgrade request for path and host with the given key to
    // out. Raises Exception when path, host or key holds a line break or a
    // NUL, which would let the text add lines of its own to the request.
    static void formatClientRequest(std::string& out, const char* path, const char* host, const std::string& key);

    // A fresh client key: 16 bytes from the crypto library's random
    // generator in base64 (24 characters). Raises Exception when the
    // generator gives no bytes.
    [[nodiscard]] static std::string newClientKey();

    // True when the text could stand in a header line: no CR and no LF.
    [[nodiscard]] static bool isHeaderSafe(const char* text) noexcept;

    // The reason why this is no WebSocket upgrade request, or null when it is
    // one: method GET, Upgrade "websocket", a Connection list with the
    // "upgrade" token, Sec-WebSocket-Version 13 and a key of 16 bytes in
    // base64.
    [[nodiscard]] const char* upgradeProblem() const noexcept;

    const Utils::EString& key() const noexcept { return m_key; }
    const Utils::EString& origin() const noexcept { return m_origin; }
    const Utils::EString& userAgent() const noexcept { return m_userAgent; }

protected:
    void onHeader(const Utils::EString& name, const Utils::EString& value) override;

private:
    WEBSocket* m_owner;
    Utils::EString m_key;
    Utils::EString m_origin;
    Utils::EString m_userAgent;
    Utils::EString m_upgrade;
    Utils::EString m_connection;
    Utils::EString m_version;
};

} // namespace Protocols
