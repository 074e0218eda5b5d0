#pragma once
// Auth::BearerHTTP: an HTTP loader plug-in that adds
// "Authorization: Bearer <token>" to every request.
//
// The token is copied at construction and held in memory only; nothing here
// logs it. Because it is written into the request unchanged, a token with a
// control byte (CR and LF among them) or DEL is refused: it could otherwise
// end the header line and add lines of its own.
//
// Thread: the loader's. Ownership: the loader's (release() deletes).

#include "ASIO/HTTPLoaderPlugin.h"

#include <string>

namespace Auth {

class BearerHTTP : public ASIO::HTTPLoaderPlugin
{
public:
    // Raises Exception "Bearer token with a control byte at %zu refused" for
    // such a token.
    explicit BearerHTTP(std::string token);
    ~BearerHTTP() override;

    // Appends the Authorization line and returns false, so that the loader
    // goes on with the rest of the request.
    bool addHeaders(std::string& request) override;

private:
    std::string m_token;
};

} // namespace Auth
