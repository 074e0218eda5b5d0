/*
 * Prints a timestamp as its two decimal halves; toString() builds on appendTo(), so both agree.
 */
#include "ZWT/Timestamp.h"

#include "Utils/functions.h"

namespace ZWT {

void Timestamp::appendTo(std::string& out) const
{
    Utils::appendFormat(out, "%u.%u", high(), low());
}

std::string Timestamp::toString() const
{
    std::string out;
    appendTo(out);
    return out;
}

} // namespace ZWT
