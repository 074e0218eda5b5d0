#pragma once
// ASIO::DefaultHTTPProxy: the process-wide default HTTP proxy, and the
// "host:port" text form in which proxies are given.
//
// Every new HTTP loader starts with a copy of the default, and the service
// connection tunnels through it when it is set. It is empty (no proxy) until
// set() is called.
//
//   ASIO::DefaultHTTPProxy::set("proxy.local:3128");
//   ASIO::HTTPProxyAddress proxy = ASIO::DefaultHTTPProxy::get();
//   if (proxy.isSet()) ... connect to proxy.host, proxy.port ...
//
// Thread: any; one mutex guards the record, get() hands out a copy.

#include "Utils/EString.h"

#include <cstdint>
#include <string>

namespace ASIO {

struct HTTPProxyAddress
{
    std::string host;  // empty: no proxy
    uint32_t port = 0; // 0: no proxy

    bool isSet() const noexcept { return !host.empty() && port != 0; }

    // Splits "host:port" at the first ":" (empty parts dropped). Two parts
    // give host and port (the port's digits as EString::toUInt reads them, so
    // a bad port shows up when connecting); anything else returns false and
    // leaves out unchanged.
    [[nodiscard]] static bool parse(const Utils::EString& text, HTTPProxyAddress& out);
};

class DefaultHTTPProxy
{
public:
    // Replaces the default with the parsed text. A malformed text logs
    // "BaseHTTPLoader - malformend default proxy address [<text>]" at PNC,
    // keeps the old value and returns false.
    static bool set(const Utils::EString& text);
    // A copy of the default, taken under the lock.
    static HTTPProxyAddress get();
    // Back to no proxy.
    static void clear();
};

} // namespace ASIO
