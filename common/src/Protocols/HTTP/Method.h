#pragma once
// The client's HTTP method codes and their request-line texts.
//
// These are the codes an HTTP client stores and writes; the request parser of
// the local server numbers the methods it accepts differently
// (Protocols::HTTP::Request::Methods).
//
// Thread: any (no state).

#include <cstdint>
#include <string>

namespace Protocols::HTTP {

namespace Method {
enum Code : uint32_t {
    GET = 1,
    POST = 2,
    HEAD = 3,
    PUT = 4,
    DELETE = 5,
    CONNECT = 6,
    OPTIONS = 7,
    TRACE = 8,
    PATCH = 9,
};
} // namespace Method

// Replaces the content of out with the method text followed by one space
// ("GET ", "POST ", ...); any code outside the table gives "UNKNOWN ".
void methodText(uint32_t method, std::string& out);

} // namespace Protocols::HTTP
