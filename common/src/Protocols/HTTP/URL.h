#pragma once
// Protocols::HTTP::URL: an absolute http(s) or ws(s) URL, split into the
// pieces a client needs to connect and to write its request.
//
//   scheme "://" host [ ":" port ] [ path ] [ "#" fragment ]
//
// - scheme: up to the first ":"; any scheme is accepted, compared without
//   regard to case where it matters (isSecure, port).
// - host: after "//" up to the first ":", "/", "?" or "#"; may be empty.
//   Bracketed IPv6 literals are not supported (refused as a bad port).
// - portText: the digits after the host's ":", up to "/", "?", "#" or the
//   end; empty when the URL names no port (or writes a lone ":").
// - path: from the "/" or "?" after the authority up to "#" or the end,
//   query included; empty when absent.
// - The fragment belongs to the client only: it is kept in text() but is no
//   part of host, port or path, so it never reaches the server.
//
// Errors (Exception "Malformed URL '<text>'", possibly followed by the
// reason): no scheme, no "//" after it, a port that is not 1 to 65535 in
// decimal digits, or any byte at or below 0x20 (controls and space) or 0x7F
// anywhere in the text. Such bytes would otherwise be written raw into the
// request line, the Host header and a proxy's CONNECT line; in the error
// text they appear as %XX.
//
// The slices point into text(): an object is therefore neither copied nor
// moved; create it with new, or in place, and keep one owner.
//
// Thread: one at a time.

#include "Utils/EString.h"

#include <cstdint>
#include <string>

namespace Protocols::HTTP {

class URL
{
public:
    URL() = default;
    // Copies and parses the text; raises as described above.
    explicit URL(const std::string& text);
    explicit URL(const Utils::EString& text);
    explicit URL(const char* text) : URL(Utils::EString(text)) {}
    virtual ~URL() = default;
    URL(const URL&) = delete;
    URL& operator=(const URL&) = delete;

    // Parses a new text. On error the URL keeps its previous text and pieces.
    void assign(const Utils::EString& text);
    // Empties text and pieces.
    void clear() noexcept;

    const std::string& text() const noexcept { return m_text; }
    const Utils::EString& scheme() const noexcept { return m_scheme; }
    const Utils::EString& host() const noexcept { return m_host; }
    const Utils::EString& portText() const noexcept { return m_portText; }
    const Utils::EString& path() const noexcept { return m_path; }

    // True for the schemes "https" and "wss" in any case: the connection
    // runs over TLS.
    bool isSecure() const noexcept;
    // The port named in the URL, else 443 for a secure scheme, else 80 (also
    // without a scheme).
    int port() const noexcept;

    // Replaces out with "<METHOD> <path> HTTP/1.1\r\n" for a client method
    // code (Protocols::HTTP::Method); an empty path is written as "/", and a
    // path that begins with the query gets "/" in front.
    void requestLine(uint32_t method, std::string& out) const;
    // Appends "Host: host[:port]\r\n"; the port only when the URL names one.
    void appendHostHeader(std::string& out) const;
    // Appends "host[:port]"; the port only when the URL names one.
    void hostAndPort(std::string& out) const;

private:
    void parse();

    std::string m_text;
    Utils::EString m_scheme;
    Utils::EString m_host;
    Utils::EString m_portText;
    Utils::EString m_path;
};

} // namespace Protocols::HTTP
