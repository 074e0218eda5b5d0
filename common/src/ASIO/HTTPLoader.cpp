/*
 * Puts one optional plug-in in front of the base loader's steps. The hooks that build, add headers
 * and send ask the plug-in first and fall back to the base class when it is absent or returns
 * false. The raw response header works the other way round: there false keeps the base class from
 * seeing it.
 */
#include "ASIO/HTTPLoader.h"

#include "ASIO/IOStream.h"
#include "ASIO/Post.h"
#include "Exception.h"
#include "Log/Log.h"

#include <boost/asio/io_context.hpp>

#include <memory>

namespace ASIO {

HTTPLoader::HTTPLoader(boost::asio::io_context& io, Plugin* plugin, uint32_t growthStep)
    : BaseHTTPLoader(io, growthStep), m_plugin(plugin)
{
    if (m_plugin)
        m_plugin->attach(this);
}

HTTPLoader::~HTTPLoader()
{
    if (m_plugin)
        m_plugin->release();
}

HTTPLoader::Plugin* HTTPLoader::setPlugin(Plugin* plugin, bool releaseOld)
{
    Plugin* old = m_plugin;
    if (old)
        old->attach(nullptr);
    m_plugin = plugin;
    if (m_plugin)
        m_plugin->attach(this);
    if (old && releaseOld) {
        // Released from the loop, after whatever handler may still be using
        // it; also when the loop ends with the step unrun.
        struct Releaser
        {
            void operator()(Plugin* p) const { p->release(); }
        };
        // The release sits in the deleter, not in the closure's body, so it happens once, when the
        // last copy of the pointer goes, whether the closure ran or was dropped.
        std::shared_ptr<Plugin> holder(old, Releaser());
        ASIO::postTo(m_io, [holder] {});
        return nullptr;
    }
    return old;
}

void HTTPLoader::onOriginChanged()
{
    if (!m_plugin)
        return;
    LOG(Log::WRN, "HTTPLoader[%p] redirected to another server: its plug-in and credentials are dropped",
        static_cast<void*>(this));
    Plugin* old = m_plugin;
    old->attach(nullptr);
    m_plugin = nullptr;
    old->release();
}

void HTTPLoader::buildRequest(std::string& out, int64_t bodyLength)
{
    // The plug-in gets this parameter by reference: a length it changes before returning false is
    // the one the base class then uses.
    if (m_plugin && m_plugin->buildRequest(out, bodyLength))
        return;
    BaseHTTPLoader::buildRequest(out, bodyLength);
}

void HTTPLoader::addHeaders(std::string& out)
{
    if (m_plugin && m_plugin->addHeaders(out))
        return;
    BaseHTTPLoader::addHeaders(out);
}

void HTTPLoader::sendRequest()
{
    // The plug-in takes the stream by reference, so without a stream the base class handles the
    // call.
    if (m_plugin && stream && m_plugin->sendRequest(*this, *stream))
        return;
    BaseHTTPLoader::sendRequest();
}

bool HTTPLoader::onResponseHeader(const char* bytes, uint32_t length)
{
    if (m_plugin && !m_plugin->onResponseHeader(*this, bytes, length))
        return false;
    return BaseHTTPLoader::onResponseHeader(bytes, length);
}

void HTTPLoader::onResponseHeaderCreated()
{
    m_responseHdr->setLoader(this);
}

void HTTPLoader::onStatusLine(const Utils::EString& line, uint32_t status, const Utils::EString& statusText)
{
    if (m_plugin)
        m_plugin->onStatusLine(line, status, statusText);
}

void HTTPLoader::onHeaderLine(const Utils::EString& name, const Utils::EString& value)
{
    if (m_plugin)
        m_plugin->onHeaderLine(name, value);
}

bool HTTPLoader::onHeaderParsed()
{
    return m_plugin ? m_plugin->onHeaderParsed() : true;
}

bool HTTPLoader::canRedirect(uint32_t status)
{
    // The plug-in hears of the redirect before the base class decides, so this call does not prove
    // that it will be followed.
    if (m_plugin)
        m_plugin->onRedirect(status);
    return BaseHTTPLoader::canRedirect(status);
}

} // namespace ASIO
