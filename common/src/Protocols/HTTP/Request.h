#pragma once
// Protocols::HTTP::Request: the header of a request received by a local HTTP
// service. Parses the request line and the few headers a service needs.
//
// The request line "METHOD path version" is cut at single spaces into three
// parts: the method, the path (query included, not decoded) and the rest.
// Only the six methods below are accepted, case-sensitively. Of the header
// lines, Content-Length, Content-Type and Host are kept (names compared
// without regard to case); every other line is ignored.
//
// Errors (Exception, raised from parse()):
//   "Bad first line '<line>' in HTTP request"  fewer than three parts
//   "Bad method '<m>' in initial line '<line>'"  a method outside the table
//
// The path, host and content-type slices point into the parsed bytes and are
// valid while those bytes are. Content-Length is the value of its leading
// decimal digits (0 without digits); a service bounds it before reserving
// room for the body.
//
// Thread: one at a time. Ownership: plain value object.

#include "Protocols/HTTP/Header.h"

#include <cstdint>

namespace Protocols::HTTP {

class Request : public Header
{
public:
    // The parser's method codes (not those of Protocols::HTTP::Method).
    enum Methods : uint32_t {
        GET = 1,
        POST = 2,
        DELETE = 3,
        HEAD = 4,
        PATCH = 5,
        OPTIONS = 6,
    };

    Request() = default;

    // 0 until a request line was parsed.
    uint32_t method() const noexcept { return m_method; }
    const Utils::EString& path() const noexcept { return m_path; }
    const Utils::EString& host() const noexcept { return m_host; }
    // 0 when the header is absent.
    uint64_t contentLength() const noexcept { return m_contentLength; }
    const Utils::EString& contentType() const noexcept { return m_contentType; }

protected:
    void onFirstLine(const Utils::EString& line) override;
    void onHeader(const Utils::EString& name, const Utils::EString& value) override;

    uint32_t m_method = 0;
    Utils::EString m_path;
    Utils::EString m_host;
    uint64_t m_contentLength = 0;
    Utils::EString m_contentType;
};

} // namespace Protocols::HTTP
