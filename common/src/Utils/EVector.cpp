/*
 * Raises the exception for EVector's failed index checks, narrowing both numbers to match %u.
 */
#include "Utils/EVector.h"

#include "Exception.h"

namespace Utils::detail {

void raiseBadIndex(size_t index, size_t size)
{
    Exception::raise("Requested vector element %u but size is %u", static_cast<unsigned>(index),
                     static_cast<unsigned>(size));
}

} // namespace Utils::detail
