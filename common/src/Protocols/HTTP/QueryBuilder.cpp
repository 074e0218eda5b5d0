/*
 * Appends encoded pairs to one string; with the default lead, add("a", "1") followed by add("b",
 * nullptr) gives "?a=1&b".
 */
#include "Protocols/HTTP/QueryBuilder.h"

#include "Protocols/HTTP/UrlEncoding.h"

namespace Protocols::HTTP {

void QueryBuilder::add(const char* name, const char* value)
{
    if (m_started) {
        m_text.push_back('&');
    } else {
        m_started = true;
        if (m_lead != 0)
            m_text.push_back(m_lead);
    }
    urlEncodeAppend(m_text, name);
    if (value) {
        m_text.push_back('=');
        urlEncodeAppend(m_text, value);
    }
}

} // namespace Protocols::HTTP
