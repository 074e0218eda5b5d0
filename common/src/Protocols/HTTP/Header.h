#pragma once
// Protocols::HTTP::Header: the parser of a received HTTP header (a request or
// a response up to and including its empty line).
//
// Usage: wait until findHeaderEnd() reports a complete header in the bytes
// received so far, then hand exactly those bytes to parse() (inherited from
// Utils::LbLParser). The first line goes to onFirstLine(); every later line
// of the form "name: value" goes to onHeader() with both sides trimmed of
// spaces, tabs, CR and LF. The value is everything after the first colon,
// further colons included. Lines without a colon, with nothing (or only
// white space) before it or nothing after it, and the empty line that ends
// the header are dropped
// without a message. Continuation lines of the obsolete folded form are not
// joined: each is handled as a line of its own.
//
// Subclasses: Request and Response here; the HTTP client's response header
// and the WebSocket upgrade reply derive from Response.
//
// The name and value slices point into the parsed bytes: a subclass that
// keeps them beyond the call copies them (or keeps the bytes unchanged).
//
// Errors: onFirstLine() of the subclasses raises Exception for a malformed
// first line; parse() lets it pass. Fields set before the error stay set.
//
// Thread: one at a time. A parser object is good for one message; to parse
// another with the same object, setFirstLine(true) (and clear the subclass's
// fields) first.

#include "Utils/LbLParser.h"

#include <cstdint>

#include <string>

namespace Protocols::HTTP {

class Header : public Utils::LbLParser
{
public:
    Header() = default;
    void onLine(const Utils::EString& line) override;
    ~Header() override = default;

    // True until the first line has been handled.
    bool firstLine() const noexcept { return m_firstLine; }
    void setFirstLine(bool value) noexcept { m_firstLine = value; }

protected:
    // The request or status line. Raises Exception when it is malformed.
    virtual void onFirstLine(const Utils::EString& line) = 0;
    // One header line; the default ignores it.
    virtual void onHeader(const Utils::EString& name, const Utils::EString& value);

private:
    bool m_firstLine = true;
};

// Number of bytes of data up to and including the empty line that ends an
// HTTP header, or 0 when the bytes hold no complete header yet. Line ends may
// be CR LF (the norm), LF, or LF CR. Call it again on the grown bytes after
// every receive: with CR LF or LF line ends a result other than 0 does not
// depend on where the bytes were split (bytes that stop after CR LF CR give
// 0 until the LF is there), so the body never begins with a stray line-end
// byte. Reads no byte at or beyond length.
[[nodiscard]] uint32_t findHeaderEnd(const char* data, uint32_t length) noexcept;

// True when the text equals the name without regard to ASCII case (header
// names and the scheme compare this way).
[[nodiscard]] bool equalsNoCase(const Utils::EString& text, const char* name) noexcept;

// The first line and header lines of a message as they may be logged: the
// query cut off the request target and off a Location value (it may carry a
// signature or a token), Authorization and Proxy-Authorization credentials
// masked, the body left out.
[[nodiscard]] std::string loggableHeader(const std::string& message);

} // namespace Protocols::HTTP
