/*
 * Splits the value into slices in the constructor, first at ";" and then each parameter at "=",
 * and stops at the first charset.
 */
#include "Protocols/HTTP/ContentType.h"

#include "Protocols/HTTP/Header.h"

namespace Protocols::HTTP {

ContentType::ContentType(const Utils::EString& value)
{
    Utils::EVector<Utils::EString> parts;
    value.split(';', parts, true);
    if (parts.empty())
        return;
    m_type = parts[0];
    for (size_t i = 1; i < parts.size(); ++i) {
        Utils::EVector<Utils::EString> pair;
        // At most two pieces: a further "=" stays in the value, so "charset=a=b" gives "a=b".
        parts[i].split('=', pair, true, 2);
        if (pair.size() != 2)
            continue;
        Utils::EString name = pair[0];
        if (!equalsNoCase(name.trimLeft().trimRight(), "charset"))
            continue;
        Utils::EString charset = pair[1];
        m_charset = charset.trimLeft().trimRight();
        return;
    }
}

} // namespace Protocols::HTTP
