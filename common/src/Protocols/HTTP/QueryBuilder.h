#pragma once
// Protocols::HTTP::QueryBuilder: builds "name=value&name=value" with both
// sides percent-encoded, for a URL query (lead "?") or a form body (lead 0).
//
// Thread: one at a time. Ownership: plain value object.

#include <string>

namespace Protocols::HTTP {

class QueryBuilder
{
public:
    // lead is written once before the first pair; 0 writes nothing.
    explicit QueryBuilder(char lead = '?') : m_lead(lead) {}

    // Appends "&" (or the lead before the first pair), the encoded name and,
    // when value is not null, "=" and the encoded value. A null name counts
    // as empty.
    void add(const char* name, const char* value);

    const std::string& text() const noexcept { return m_text; }
    bool started() const noexcept { return m_started; }

private:
    std::string m_text;
    bool m_started = false;
    char m_lead;
};

} // namespace Protocols::HTTP
