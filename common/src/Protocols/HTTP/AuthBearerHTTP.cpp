/*
 * Checks the token once, at construction, so that addHeaders can append it to each request as it
 * stands.
 */
#include "Protocols/HTTP/AuthBearerHTTP.h"

#include "ASIO/HTTPLoader.h"
#include "Exception.h"
#include "Protocols/StreamLoop.h"

namespace Auth {

BearerHTTP::BearerHTTP(std::string token) : m_token(std::move(token))
{
    for (size_t i = 0; i < m_token.size(); ++i) {
        // Unsigned, so that bytes from 0x80 up do not compare as negative and get refused; a space
        // (0x20) passes too.
        const auto b = static_cast<unsigned char>(m_token[i]);
        if (b < 0x20 || b == 0x7F)
            Exception::raise("Bearer token with a control byte at %zu refused", i);
    }
}

BearerHTTP::~BearerHTTP() = default;

bool BearerHTTP::addHeaders(std::string& request)
{
    ASSERT_ON(Protocols::streamLoop(m_loader)); // the loader calls it from its loop
    request.append("Authorization: Bearer ").append(m_token).append("\r\n");
    return false;
}

} // namespace Auth
