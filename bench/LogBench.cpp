// Log lines per second through the logger and its console handler on
// standard error, beside a plain loop that writes lines of the same length
// with one write call each: the floor that a handler writing each line in
// one call can come close to. Standard error goes to /dev/null meanwhile.
#include "Log/ConsoleHandler.h"
#include "Log/Log.h"
#include "Log/Logger.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// Standard error goes to /dev/null for the object's lifetime.
class QuietStderr
{
public:
    QuietStderr() : m_saved(::dup(STDERR_FILENO))
    {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    ~QuietStderr()
    {
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    const int m_saved;
};

void BM_LogLines_Own(benchmark::State& state)
{
    QuietStderr quiet;
    Log::Logger* logger = Log::Logger::instance();
    auto* console = new Log::ConsoleHandler("stderr");
    console->setMask(Log::INF);
    Log::Logger::addHandler(console);
    logger->setSuppressRepeats(false);
    int i = 0;
    for (auto _ : state)
        LOG(Log::INF, "--- ECHO : the quick brown fox %d", i++);
    // The logger as the other benchmarks find it: no handler, repeats
    // suppressed.
    logger->setSuppressRepeats(true);
    Log::Logger::removeHandler(console);
    delete console;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLines_Own);

void BM_LogLines_PlainWrite(benchmark::State& state)
{
    QuietStderr quiet;
    char line[160];
    // The layout and length of the logger's line for the same message.
    const int prefix = std::snprintf(line, sizeof line, "[2024-01-01 00:00:00.000] [    MAIN] [INF] [%-15s:%2d] ",
                                     "LogBench.cpp", 58);
    int i = 0;
    for (auto _ : state) {
        int length = prefix + std::snprintf(line + prefix, sizeof line - prefix, "--- ECHO : the quick brown fox %d", i++);
        line[length++] = '\n';
        benchmark::DoNotOptimize(::write(STDERR_FILENO, line, static_cast<size_t>(length)));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLines_PlainWrite);

} // namespace
