#pragma once
// Utils::EVector<T>: a growable array with the behaviour of std::vector,
// except that element access by index is checked: an index at or beyond the
// size raises Exception instead of reading foreign memory. Token lists of
// command lines and the parts of EString::split are held in it.
//
// Thread: any (no shared state). Ownership: owns its items like std::vector.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Utils {

namespace detail {
// Raises Exception "Requested vector element %u but size is %u".
[[noreturn]] void raiseBadIndex(size_t index, size_t size);
} // namespace detail

template <class T>
class EVector : public std::vector<T>
{
    using Base = std::vector<T>;

public:
    using Base::Base;

    // Element access; raises Exception when index >= size().
    T& operator[](size_t index)
    {
        if (index >= Base::size())
            detail::raiseBadIndex(index, Base::size());
        return Base::operator[](index);
    }
    const T& operator[](size_t index) const
    {
        if (index >= Base::size())
            detail::raiseBadIndex(index, Base::size());
        return Base::operator[](index);
    }
    T& at(size_t index) { return (*this)[index]; }
    const T& at(size_t index) const { return (*this)[index]; }
};

} // namespace Utils
