#pragma once
// ASIO::HTTPLoader: the HTTP loader with one plug-in (HTTPLoaderPlugin) that
// can add request headers, take over building and sending the request, and
// see the response header first. The authorisation plug-ins
// (Auth::BaseHTTP, Auth::BearerHTTP) add their Authorization line this way.
//
//   RefObj::Ptr<MyLoader> l(new MyLoader(io, new Auth::BearerHTTP(token)));
//
// Credentials belong to the server they were given for: when a redirect
// goes to another scheme, host or port, the plug-in is taken out (and
// released) before the new request is built, so that no Authorization line
// reaches the new server.
//
// Thread: the loop of the io_context; setPlugin before run or after reset.
// Ownership: the loader owns its plug-in (released with the loader).

#include "ASIO/BaseHTTPLoader.h"
#include "ASIO/HTTPLoaderPlugin.h"

namespace ASIO {

class HTTPLoader : public BaseHTTPLoader
{
public:
    using Plugin = HTTPLoaderPlugin;

    // plugin: owned from now on; may be null. growthStep as BaseHTTPLoader.
    HTTPLoader(boost::asio::io_context& io, Plugin* plugin, uint32_t growthStep);
    ~HTTPLoader() override;

    // Installs a new plug-in (or none). The old one is detached; with
    // releaseOld its release is posted to the loop and null is returned,
    // otherwise it is handed back to the caller.
    Plugin* setPlugin(Plugin* plugin, bool releaseOld);
    Plugin* plugin() const noexcept { return m_plugin; }

protected:
    void buildRequest(std::string& out, int64_t bodyLength) override;
    void addHeaders(std::string& out) override;
    void onResponseHeaderCreated() override;
    void onStatusLine(const Utils::EString& line, uint32_t status, const Utils::EString& statusText) override;
    void onHeaderLine(const Utils::EString& name, const Utils::EString& value) override;
    bool onHeaderParsed() override;
    void sendRequest() override;
    bool onResponseHeader(const char* bytes, uint32_t length) override;
    bool canRedirect(uint32_t status) override;
    // Drops the plug-in: its credentials are not for the new server.
    void onOriginChanged() override;

    Plugin* m_plugin = nullptr;
};

} // namespace ASIO
