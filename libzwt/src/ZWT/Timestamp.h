#pragma once
// ZWT::Timestamp: a server time as the service sends it, a u64 whose high
// half counts seconds and whose low half orders events within a second.
// Printed "high.low".
//
// Thread: any (plain value).

#include <cstdint>
#include <string>

namespace ZWT {

class Timestamp
{
public:
    constexpr Timestamp() noexcept = default;
    constexpr explicit Timestamp(uint64_t value) noexcept : m_value(value) {}

    constexpr uint64_t value() const noexcept { return m_value; }
    constexpr uint32_t high() const noexcept { return static_cast<uint32_t>(m_value >> 32); }
    constexpr uint32_t low() const noexcept { return static_cast<uint32_t>(m_value); }

    // Appends "%u.%u" (high, low).
    void appendTo(std::string& out) const;
    std::string toString() const;

    friend constexpr bool operator==(Timestamp a, Timestamp b) noexcept { return a.m_value == b.m_value; }
    friend constexpr bool operator<(Timestamp a, Timestamp b) noexcept { return a.m_value < b.m_value; }

private:
    uint64_t m_value = 0;
};

} // namespace ZWT
