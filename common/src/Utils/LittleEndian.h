#pragma once
// Little-endian loads and stores of unsigned and signed integers at any byte
// address. Wire formats are packed, so fields sit at offsets that are not
// multiples of their width: every access goes through memcpy (which the
// compiler turns into one unaligned move) and a byte-order conversion, never
// through a struct or a cast pointer laid over the bytes.
//
// Thread: any. Ownership: none; the caller guarantees sizeof(T) bytes.

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace Utils {

template <class T>
inline T loadLE(const void* at) noexcept
{
    static_assert(std::is_integral_v<T>, "integers only");
    T value;
    std::memcpy(&value, at, sizeof(T));
    if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1)
        value = static_cast<T>(__builtin_bswap64(static_cast<uint64_t>(value)) >> (64 - 8 * sizeof(T)));
    return value;
}

template <class T>
inline void storeLE(void* at, T value) noexcept
{
    static_assert(std::is_integral_v<T>, "integers only");
    if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1)
        value = static_cast<T>(__builtin_bswap64(static_cast<uint64_t>(value)) >> (64 - 8 * sizeof(T)));
    std::memcpy(at, &value, sizeof(T));
}

} // namespace Utils
