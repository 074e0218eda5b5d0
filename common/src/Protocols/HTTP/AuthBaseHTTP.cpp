/*
 * Builds the basic authorisation line straight in the request string: the credentials are joined
 * with a colon, then encoded into space reserved at the request's end.
 */
#include "Protocols/HTTP/AuthBaseHTTP.h"

#include "ASIO/HTTPLoader.h"
#include "Exception.h"
#include "Protocols/StreamLoop.h"
#include "Utils/Base64.h"

#include <climits>

namespace Auth {

BaseHTTP::BaseHTTP(std::string user, std::string password)
    : m_user(std::move(user)), m_password(std::move(password))
{
}

BaseHTTP::~BaseHTTP() = default;

bool BaseHTTP::addHeaders(std::string& request)
{
    ASSERT_ON(Protocols::streamLoop(m_loader)); // the loader calls it from its loop
    std::string credentials;
    credentials.reserve(m_user.size() + 1 + m_password.size());
    credentials.append(m_user).append(1, ':').append(m_password);
    // Base64 turns 3 bytes into 4, so this limit keeps the encoded size within int32_t.
    if (credentials.size() > INT32_MAX / 4 * 3)
        Exception::raise("Basic authorisation credentials of %zu bytes are too long", credentials.size());
    const auto length = static_cast<int32_t>(credentials.size());

    request.append("Authorization: Basic ");
    const size_t at = request.size();
    request.resize(at + static_cast<size_t>(Utils::base64EncodedSize(length)));
    const int32_t written = Utils::base64Encode(credentials.data(), length, request.data() + at, true);
    // Cuts the request back to what was really written; "a:b", 3 bytes, becomes the 4 characters
    // "YTpi".
    request.resize(at + static_cast<size_t>(written));
    request.append("\r\n");
    return false;
}

} // namespace Auth
