#pragma once
// Protocols::HTTP::ContentType: the media type and the charset of a
// Content-Type header value, e.g. "text/html; charset=utf-8".
//
// The value is split at ";". The type is the first part as it stands (not
// trimmed). Of the parameters, the first one named "charset" (any case)
// gives the charset, trimmed of white space; quotes stay part of it.
// Parameters without a name or without a value are passed over.
//
// Both slices point into the parsed value and are valid while it is.
//
// Thread: one at a time. Ownership: plain value object.

#include "Utils/EString.h"

namespace Protocols::HTTP {

class ContentType
{
public:
    ContentType() = default;
    explicit ContentType(const Utils::EString& value);

    const Utils::EString& type() const noexcept { return m_type; }
    // Empty when the value names no charset.
    const Utils::EString& charset() const noexcept { return m_charset; }

private:
    Utils::EString m_type;
    Utils::EString m_charset;
};

} // namespace Protocols::HTTP
