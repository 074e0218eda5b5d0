/*
 * Maps a numeric method code to its request-line text by using it as a table index, with entry 0
 * as the fallback.
 */
#include "Protocols/HTTP/Method.h"

namespace Protocols::HTTP {

void methodText(uint32_t method, std::string& out)
{
    static const char* const texts[] = {"UNKNOWN ", "GET ",     "POST ",    "HEAD ",  "PUT ",
                                        "DELETE ",  "CONNECT ", "OPTIONS ", "TRACE ", "PATCH "};
    constexpr uint32_t count = sizeof(texts) / sizeof(texts[0]);
    out.assign(texts[method < count ? method : 0]);
}

} // namespace Protocols::HTTP
