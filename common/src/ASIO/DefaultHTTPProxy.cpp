/*
 * Keeps one process-wide proxy record behind a mutex, both built on first use as function-local
 * statics. New text is parsed into a local value before the lock is taken, so malformed text never
 * touches the record, and readers leave with a copy.
 */
#include "ASIO/DefaultHTTPProxy.h"

#include "Log/Log.h"

#include <mutex>

namespace ASIO {

namespace {

std::mutex& proxyMutex()
{
    static std::mutex mutex;
    return mutex;
}

HTTPProxyAddress& proxyRecord()
{
    static HTTPProxyAddress record;
    return record;
}

} // namespace

bool HTTPProxyAddress::parse(const Utils::EString& text, HTTPProxyAddress& out)
{
    Utils::EVector<Utils::EString> parts;
    text.split(':', parts, true, 2);
    // Empty parts are dropped, so ":3128" and "proxy.local:" each yield one part and are refused
    // before out is written.
    if (parts.size() != 2)
        return false;
    out.host = parts[0].toString();
    out.port = parts[1].toUInt();
    return true;
}

bool DefaultHTTPProxy::set(const Utils::EString& text)
{
    HTTPProxyAddress parsed;
    if (!HTTPProxyAddress::parse(text, parsed)) {
        LOG(Log::PNC, "BaseHTTPLoader - malformend default proxy address [%.*s]", int(text.length()), text.data());
        return false;
    }
    std::lock_guard<std::mutex> lock(proxyMutex());
    proxyRecord() = std::move(parsed);
    return true;
}

HTTPProxyAddress DefaultHTTPProxy::get()
{
    std::lock_guard<std::mutex> lock(proxyMutex());
    return proxyRecord();
}

void DefaultHTTPProxy::clear()
{
    std::lock_guard<std::mutex> lock(proxyMutex());
    proxyRecord() = HTTPProxyAddress();
}

} // namespace ASIO
