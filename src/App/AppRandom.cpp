#include "App/AppRandom.h"

#include "Utils/Random.h"

namespace {
// Seeded by its constructor from the clocks, its address and a draw of the
// process-wide generator.
Utils::Random s_random;
} // namespace

Utils::Random& appRandom()
{
    return s_random;
}
