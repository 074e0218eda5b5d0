#pragma once
// Utils::EString: a non-owning byte slice {pointer, 32-bit length}.
//
// Parsers hand out pieces of their input as slices and the logger receives
// its messages as slices. A slice stays valid only while the owner of the
// bytes keeps them; whoever keeps the text copies it.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace Utils {

class EString
{
public:
    constexpr EString() noexcept = default;
    constexpr EString(const char* data, int32_t length) noexcept : m_data(data), m_length(length) {}
    EString(const char* text) noexcept // NOLINT: C texts convert freely
        : m_data(text), m_length(text ? static_cast<int32_t>(std::strlen(text)) : 0) {}
    EString(const std::string& s) noexcept // NOLINT
        : m_data(s.data()), m_length(static_cast<int32_t>(s.size())) {}

    constexpr const char* data() const noexcept { return m_data; }
    constexpr int32_t length() const noexcept { return m_length; }
    constexpr bool empty() const noexcept { return m_length == 0; }

    std::string toString() const { return m_length ? std::string(m_data, static_cast<size_t>(m_length)) : std::string(); }
    constexpr std::string_view view() const noexcept
    {
        return m_length ? std::string_view(m_data, static_cast<size_t>(m_length)) : std::string_view();
    }

protected:
    const char* m_data = nullptr;
    int32_t m_length = 0;
};

} // namespace Utils
