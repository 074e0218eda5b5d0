#pragma once
// ASIO::Error: what went wrong with an I/O or protocol operation, as a
// stream reports it to its protocol (with the command code: 1 READ, 2 WRITE,
// 3 RESOLVE, 4 CONNECT).
//
// Codes with a meaning of their own: 110 "IO Timeout" (the stream's IO
// time-out), -1 for an exception caught in a read or write completion, 125
// (operation cancelled), which prints as "canceled"; the rest are system
// error values.
//
// Thread: a plain value, copied where it is kept.

#include "ASIO/Fwd.h"

#include <cstdint>
#include <string>

namespace ASIO {

class Error
{
public:
    // From a system error code: its value and its message text.
    explicit Error(const boost::system::error_code& ec);
    Error(const char* text, int code);
    explicit Error(const std::string& text);
    Error(const Error&) = default;
    Error& operator=(const Error&) = default;
    virtual ~Error() = default;

    // True when built from a system error code, false when from a text.
    bool isSystem() const noexcept { return m_system != 0; }
    int32_t code() const noexcept { return m_code; }
    const std::string& message() const noexcept { return m_message; }

    // Writes one FLT line: "<who> error on <command> - <message>", with
    // "canceled" as the message for code 125.
    void print(const char* who, const char* command) const;

private:
    int32_t m_system;
    int32_t m_code;
    std::string m_message;
};

} // namespace ASIO
