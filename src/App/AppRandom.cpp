#include "App/AppRandom.h"

#include "App/UIThread.h"
#include "ASIO/ThreadCheck.h"
#include "Utils/Random.h"

namespace {
// Seeded by its constructor from the clocks, its address and a draw of the
// process-wide generator.
Utils::Random s_random;
} // namespace

Utils::Random& appRandom()
{
    ASSERT_ON(UIThread::loop());
    return s_random;
}
