/*
 * Translates the HTTP loader's error types into the kinds the storage error hooks report, and
 * builds the authorisation plug-in from the configured credentials; neither function keeps state.
 */
#include "STQ7V/StorageClient.h"

#include "ASIO/BaseHTTPLoader.h"
#include "Log/Log.h"
#include "Protocols/HTTP/AuthBaseHTTP.h"
#include "Protocols/HTTP/AuthBearerHTTP.h"
#include "STQ7V/StorageInfo.h"

#include <exception>

namespace STQ7V {

unsigned errorKindOf(uint32_t loaderErrorType) noexcept
{
    switch (loaderErrorType) {
    case ASIO::BaseHTTPLoader::NETWORK_ERROR:
        return NETWORK_ERROR;
    case ASIO::BaseHTTPLoader::SERVER_ERROR:
        return HTTP_ERROR;
    // A loader error type without a case of its own lands here, so it is never mistaken for a
    // network failure.
    default:
        return LOADER_ERROR;
    }
}

ASIO::HTTPLoaderPlugin* StorageInfo::createHTTPAuth() const
{
    if (authType == AUTH_BASIC) {
        // The user name ends at the first colon that has something before
        // it: colons at the very start belong to nothing.
        const size_t start = authString.find_first_not_of(':');
        const size_t colon = start == std::string::npos ? std::string::npos : authString.find(':', start);
        // The password must be non-empty and keeps its own colons: "robot:pa:ss" gives "robot" and
        // "pa:ss", ":a:b" gives "a" and "b", while "robot:" falls through to the log.
        if (colon != std::string::npos && colon + 1 < authString.size())
            return new Auth::BaseHTTP(authString.substr(start, colon - start), authString.substr(colon + 1));
        LOG(Log::PNC, "STQ7V::StorageInfo bad authString for basic AUTH: no user name and password");
        return new Auth::BaseHTTP(authString, std::string());
    }
    if (authType == AUTH_BEARER) {
        // A refused token ends as null, as an unknown authType does, so no exception reaches the
        // caller.
        try {
            return new Auth::BearerHTTP(authString);
        } catch (const std::exception& e) {
            LOG(Log::PNC, "STQ7V::StorageInfo bearer token refused: %s", e.what());
            return nullptr;
        }
    }
    return nullptr;
}

} // namespace STQ7V
