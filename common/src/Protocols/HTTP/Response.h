#pragma once
// Protocols::HTTP::Response: the header of a received HTTP response. Parses
// the status line; header lines are left to subclasses (the HTTP client's
// response header, the WebSocket upgrade reply), which override onHeader()
// and call Response::onFirstLine() from their own onFirstLine().
//
// The status line "version code text" is cut at single spaces into at most
// three parts; the status text is the rest of the line after the second
// space (spaces included), empty when there is none. The version is not
// looked at.
//
// Errors (Exception, raised from parse()):
//   "Bad first line '<line>' in HTTP response"  fewer than two parts
//   "Bad status code '<code>' in HTTP response" a code that is not three
//                                               decimal digits
//
// statusText() points into the parsed bytes; copy it to keep it.
//
// Thread: one at a time. Ownership: plain value object.

#include "Protocols/HTTP/Header.h"

#include <cstdint>

namespace Protocols::HTTP {

class Response : public Header
{
public:
    Response() = default;

    // 0 until a status line was parsed.
    uint32_t status() const noexcept { return m_status; }
    const Utils::EString& statusText() const noexcept { return m_statusText; }

protected:
    void onFirstLine(const Utils::EString& line) override;

    uint32_t m_status = 0;
    Utils::EString m_statusText;
};

} // namespace Protocols::HTTP
