/*
 * Builds the upgrade request a client sends and judges the one a server receives. On the client
 * side newClientKey makes the key that formatClientRequest puts into the text. On the server side
 * the header parser passes lines to onHeader, which keeps slices of the values, and upgradeProblem
 * then tests them. It therefore has to run after the parse and while the header text still exists.
 */
#include "Protocols/WSRequest.h"

#include "Exception.h"
#include "Log/Log.h"
#include "Protocols/WEBSocket.h"
#include "Utils/Base64.h"
#include "Utils/EVector.h"
#include "Utils/functions.h"

#include <openssl/rand.h>

#include <cstring>

namespace Protocols {

namespace {

constexpr int32_t kKeyBytes = 16;
// 16 bytes make 24 characters: five groups of three bytes give 20, and the byte left over gives
// two more and "==".
constexpr int32_t kKeyTextLength = Utils::base64EncodedSize(kKeyBytes);

bool isBase64Char(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// A key is 16 bytes in padded base64: 22 characters of the alphabet, "==".
bool isClientKey(const Utils::EString& key) noexcept
{
    // The length is tested first, so the loop below can index 22 characters without checking it
    // again.
    if (key.length() != kKeyTextLength || !key.endsWith("=="))
        return false;
    for (int32_t i = 0; i < kKeyTextLength - 2; ++i)
        if (!isBase64Char(key.data()[i]))
            return false;
    return true;
}

// Compares whole list entries, not substrings: "keep-alive, Upgrade" holds the token "upgrade",
// "upgrade-x" does not.
bool hasToken(const Utils::EString& list, const char* token)
{
    Utils::EVector<Utils::EString> parts;
    list.split(',', parts, true);
    for (Utils::EString part : parts)
        if (HTTP::equalsNoCase(part.trimLeft().trimRight(), token))
            return true;
    return false;
}

} // namespace

WSRequest::WSRequest(WEBSocket* owner) : m_owner(owner) {}

WSRequest::~WSRequest() = default;

bool WSRequest::isHeaderSafe(const char* text) noexcept
{
    return std::strpbrk(text, "\r\n") == nullptr;
}

void WSRequest::formatClientRequest(std::string& out, const char* path, const char* host, const std::string& key)
{
    // The key is a std::string and may hold a NUL, where both strpbrk and %s would stop: the rest
    // would go unchecked and the request would carry a shortened key.
    if (!isHeaderSafe(path) || !isHeaderSafe(host) || !isHeaderSafe(key.c_str()) ||
        key.find('\0') != std::string::npos)
        Exception::raise("WSRequest::formatClientRequest - line break in path, host or key");
    Utils::appendFormat(out,
                        "GET %s HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nHost: %s\r\n"
                        "Pragma: no-cache\r\nCache-Control: no-cache\r\nSec-WebSocket-Key: %s\r\n"
                        "Sec-WebSocket-Version: 13\r\n\r\n",
                        path, host, key.c_str());
}

std::string WSRequest::newClientKey()
{
    uint8_t bytes[kKeyBytes];
    if (RAND_bytes(bytes, kKeyBytes) != 1)
        Exception::raise("WSRequest::newClientKey - the random generator gave no bytes");
    // The encoder writes straight into the string, so it gets its full size first; the returned
    // count then sets the final length.
    std::string key(kKeyTextLength, '\0');
    key.resize(size_t(Utils::base64Encode(bytes, kKeyBytes, key.data(), true)));
    return key;
}

const char* WSRequest::upgradeProblem() const noexcept
{
    if (m_method != GET)
        return "method is not GET";
    if (!HTTP::equalsNoCase(m_upgrade, "websocket"))
        return "no Upgrade: websocket";
    if (!hasToken(m_connection, "upgrade"))
        return "no Connection: Upgrade";
    if (!(m_version == "13"))
        return "Sec-WebSocket-Version is not 13";
    if (!isClientKey(m_key))
        return "no valid Sec-WebSocket-Key";
    return nullptr;
}

void WSRequest::onHeader(const Utils::EString& name, const Utils::EString& value)
{
    // The key, Origin and User-Agent return early and do not reach the owner. When a header is
    // repeated, the last value replaces the earlier one.
    if (HTTP::equalsNoCase(name, "sec-websocket-key")) {
        m_key = value;
        LOG(Log::DBG, "WebSocket KEY: '%.*s'", value.length(), value.data());
        return;
    }
    if (HTTP::equalsNoCase(name, "origin")) {
        m_origin = value;
        return;
    }
    if (HTTP::equalsNoCase(name, "user-agent")) {
        m_userAgent = value;
        return;
    }
    if (HTTP::equalsNoCase(name, "upgrade"))
        m_upgrade = value;
    else if (HTTP::equalsNoCase(name, "connection"))
        m_connection = value;
    else if (HTTP::equalsNoCase(name, "sec-websocket-version"))
        m_version = value;
    if (m_owner)
        m_owner->onRequestHeader(name, value);
}

} // namespace Protocols
