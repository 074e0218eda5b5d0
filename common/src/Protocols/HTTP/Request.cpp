/*
 * Turns the request line and selected headers, delivered through two callbacks, into the fields a
 * service reads. The request line must yield three parts and a listed method, or an exception is
 * raised.
 */
#include "Protocols/HTTP/Request.h"

#include "Exception.h"
#include "Log/Log.h"

namespace Protocols::HTTP {

namespace {

uint32_t methodCode(const Utils::EString& text) noexcept
{
    // The order must match Request::Methods, since the code is the index plus one: "DELETE" at
    // index 2 gives 3.
    static const char* const names[] = {"GET", "POST", "DELETE", "HEAD", "PATCH", "OPTIONS"};
    for (uint32_t i = 0; i < sizeof(names) / sizeof(names[0]); ++i)
        if (text == names[i])
            return i + 1;
    return 0;
}

} // namespace

void Request::onFirstLine(const Utils::EString& line)
{
    Utils::EVector<Utils::EString> parts;
    line.split(' ', parts, false, 3);
    if (parts.size() < 3)
        Exception::raise("Bad first line '%.*s' in HTTP request", line.length(), line.data());
    const uint32_t code = methodCode(parts[0]);
    if (code == 0)
        Exception::raise("Bad method '%.*s' in initial line '%.*s'", parts[0].length(), parts[0].data(),
                         line.length(), line.data());
    // Stored only after both checks, so a rejected line leaves method and path unchanged.
    m_method = code;
    m_path = parts[1];
    LOG(Log::DBG, "Requested Location: %.*s", m_path.length(), m_path.data());
}

// A repeated header replaces the value kept before.
void Request::onHeader(const Utils::EString& name, const Utils::EString& value)
{
    if (equalsNoCase(name, "Content-Length"))
        m_contentLength = value.leadingUInt64();
    else if (equalsNoCase(name, "Content-Type"))
        m_contentType = value;
    else if (equalsNoCase(name, "Host"))
        m_host = value;
}

} // namespace Protocols::HTTP
