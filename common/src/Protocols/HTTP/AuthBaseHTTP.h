#pragma once
// Auth::BaseHTTP: an HTTP loader plug-in that adds basic authorisation,
// "Authorization: Basic base64(user:password)", to every request.
//
// The user name and the password are copied at construction and held in
// memory only; nothing here logs them. The user name is not checked for a
// colon: one in it ends up in the credentials unchanged.
//
// Thread: the loader's. Ownership: the loader's (release() deletes).

#include "ASIO/HTTPLoaderPlugin.h"

#include <string>

namespace Auth {

class BaseHTTP : public ASIO::HTTPLoaderPlugin
{
public:
    BaseHTTP(std::string user, std::string password);
    ~BaseHTTP() override;

    // Appends the Authorization line and returns false, so that the loader
    // goes on with the rest of the request.
    bool addHeaders(std::string& request) override;

private:
    std::string m_user;
    std::string m_password;
};

} // namespace Auth
