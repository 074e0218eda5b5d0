/*
 * Takes over the token service settings once: the first init with an acceptable service URL copies
 * all five fields, and a nonempty baseUrl then marks them as stored. Later calls only compare and
 * log a difference. A refused URL stores nothing, so the object stays unconfigured and a later
 * init can still succeed.
 */
#include "DVL/UI/Client/TokensAPIInfo.h"

#include "DVL/ConnectionSettings.h"
#include "ASIO/BaseHTTPLoader.h"
#include "DVL/Transport.h"
#include "Log/Log.h"
#include "Protocols/HTTP/URL.h"

#include <cctype>
#include <exception>

namespace DVL::UI {

namespace {

// The client secret and the refresh token travel in the request body: only
// over TLS (the loader verifies the server's certificate), or in clear to
// this machine alone.
bool acceptableUrl(const std::string& text, std::string& why)
{
    try {
        Protocols::HTTP::URL url(text);
        std::string scheme = url.scheme().toString();
        // Lower-cased so that "HTTPS" passes too; the unsigned char cast keeps tolower defined for
        // bytes above 127.
        for (char& c : scheme)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (scheme == "https" || (scheme == "http" && DVL::isLoopbackHost(url.host().toString())))
            return true;
        why = "use https (plain http only to this machine): " + ASIO::BaseHTTPLoader::logText(url);
    } catch (const std::exception& e) {
        why = e.what();
    }
    return false;
}

} // namespace

void TokensAPIInfo::init(const ConnectionSettings& settings)
{
    std::string why;
    if (baseUrl.empty() && !settings.tokenServiceUrl.empty() && !acceptableUrl(settings.tokenServiceUrl, why)) {
        LOG(Log::FLT, "DVL::UI token service refused, token refresh disabled: %s", why.c_str());
        return;
    }
    // An empty service URL gets here unchecked and leaves baseUrl empty, so the next init copies
    // the fields again.
    if (baseUrl.empty()) {
        baseUrl = settings.tokenServiceUrl;
        clientId = settings.tokenClientId;
        clientSecret = settings.tokenClientSecret;
        deviceId = settings.deviceUid;
        deviceName = settings.deviceName;
        LOG(Log::EVT, "DVL::UI TokensAPIInfo inited");
        return;
    }
    if (baseUrl != settings.tokenServiceUrl || clientId != settings.tokenClientId ||
        clientSecret != settings.tokenClientSecret || deviceId != settings.deviceUid ||
        deviceName != settings.deviceName)
        LOG(Log::PNC, "DVL::UI TokensAPIInfo information changed but ignored");
}

} // namespace DVL::UI
