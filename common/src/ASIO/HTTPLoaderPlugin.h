#pragma once
// ASIO::HTTPLoaderPlugin: the interface through which an HTTP loader's
// plug-in adds request headers or takes over building and sending the
// request and handling the response. The loader names it
// ASIO::HTTPLoader::Plugin; it lives in a header of its own so that plug-ins
// (the authorisation plug-ins among them) need not include the loader and
// its Asio headers.
//
// Every operation has a default that leaves the loader's own behaviour in
// place. The loader owns its plug-in: it calls attach() with itself when the
// plug-in is installed, attach(nullptr) when it is taken out, and release()
// when it is done with it.
//
// Thread: the loader's loop thread.

#include "Utils/EString.h"

#include <cstdint>
#include <string>

namespace ASIO {

class HTTPLoader;
class IOStream;

class HTTPLoaderPlugin
{
public:
    HTTPLoaderPlugin() = default;
    HTTPLoaderPlugin(const HTTPLoaderPlugin&) = delete;
    HTTPLoaderPlugin& operator=(const HTTPLoaderPlugin&) = delete;
    virtual ~HTTPLoaderPlugin();

    // Stores the loader the plug-in now belongs to (null: none).
    virtual void attach(HTTPLoader* loader) { m_loader = loader; }
    // Ends the plug-in; the default deletes it.
    virtual void release() { delete this; }

    // Response header notifications, in the order the lines arrive.
    virtual void onStatusLine(const Utils::EString& line, uint32_t status, const Utils::EString& statusText) {}
    virtual void onHeaderLine(const Utils::EString& name, const Utils::EString& value) {}
    // After the whole header; false stops the loader from using the response.
    virtual bool onHeaderParsed() { return true; }
    // A 301 or 302 is about to be followed.
    virtual void onRedirect(uint32_t status) {}

    // Request building. buildRequest: true when the plug-in wrote the request
    // line and headers itself; it may change the body length the loader
    // announces. addHeaders: called after the loader's content headers; true
    // when the plug-in also wrote the rest of the request (Connection line,
    // empty line, body).
    virtual bool buildRequest(std::string& request, int64_t& bodyLength) { return false; }
    virtual bool addHeaders(std::string& request) { return false; }
    // True when the plug-in sent the request itself over the stream.
    virtual bool sendRequest(HTTPLoader& loader, IOStream& stream) { return false; }
    // Sees the raw response header first; false means the loader ignores it.
    virtual bool onResponseHeader(HTTPLoader& loader, const char* bytes, uint32_t length) { return true; }

    HTTPLoader* loader() const noexcept { return m_loader; }

protected:
    HTTPLoader* m_loader = nullptr;
};

} // namespace ASIO
