#include "Protocols/HTTP/Response.h"

#include "Exception.h"

namespace Protocols::HTTP {

void Response::onFirstLine(const Utils::EString& line)
{
    Utils::EVector<Utils::EString> parts;
    line.split(' ', parts, false, 3);
    if (parts.size() < 2)
        Exception::raise("Bad first line '%.*s' in HTTP response", line.length(), line.data());
    // A code read without checking could turn garbage into a success code.
    const Utils::EString& code = parts[1];
    if (code.length() != 3 || !code.isDigits())
        Exception::raise("Bad status code '%.*s' in HTTP response", code.length(), code.data());
    m_status = code.toUInt();
    m_statusText = parts.size() > 2 ? parts[2] : Utils::EString();
}

} // namespace Protocols::HTTP
