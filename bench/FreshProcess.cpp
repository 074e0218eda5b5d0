/*
 * Plays two roles, told apart by an environment variable. Without it, the constructor runs the
 * whole benchmark loop itself, starting this binary again in each iteration and reading the
 * counters back from a file in a temporary folder. With it, the constructor only keeps that file's
 * path, the caller measures, and the destructor writes one "name value" line per counter.
 */
#include "FreshProcess.h"

#include "support/ChildProcess.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <unistd.h>

namespace bench {

namespace {

// Set in the fresh process: the file its counters go to.
constexpr const char* kResultVariable = "BENCH_FRESH_PROCESS_RESULT";
constexpr int kWaitMs = 300000;

std::string selfPath()
{
    char path[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, size_t(length)) : std::string();
}

// A filter that takes the benchmark with exactly these arguments, whatever
// run modifiers follow.
std::string filterFor(const std::string& name)
{
    std::string escaped;
    for (const char c : name) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            escaped += '\\';
        escaped += c;
    }
    // "BM_X/200" becomes "^BM_X/200(/|$)", which takes "BM_X/200/real_time" but not "BM_X/2000".
    return "^" + escaped + "(/|$)";
}

} // namespace

FreshProcess::FreshProcess(benchmark::State& state, const std::string& name) : m_state(state)
{
    // Returning before the loop keeps the fresh process from starting another one, and leaves the
    // iterations to the caller.
    if (const char* result = getenv(kResultVariable)) {
        m_resultPath = result;
        return;
    }
    for (auto _ : state) {
        support::TempDir dir;
        const std::string resultPath = dir.path("counters");
        support::ChildProcess child({selfPath(), "--benchmark_filter=" + filterFor(name)},
                                    support::ChildProcess::Options{
                                        .environment = {std::string(kResultVariable) + "=" + resultPath}});
        const int status = child.wait(kWaitMs);
        std::ifstream in(resultPath);
        std::string line;
        bool any = false;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string counter;
            double value = 0;
            if (fields >> counter >> value) {
                state.counters[counter] = value;
                any = true;
            }
        }
        // An exit status of 0 without any counter is a failure too.
        if (status != 0 || !any) {
            const std::string output = child.output();
            const std::string why = "the fresh process failed (status " + std::to_string(status) +
                                    "): " + output.substr(output.size() > 300 ? output.size() - 300 : 0);
            state.SkipWithError(why.c_str());
            return;
        }
    }
}

FreshProcess::~FreshProcess()
{
    // Without the file the starting run finds no counters and skips.
    if (m_resultPath.empty() || m_state.error_occurred())
        return;
    std::ofstream out(m_resultPath);
    // 17 digits bring a double back exactly.
    out << std::setprecision(17);
    for (const auto& [counter, value] : m_state.counters)
        out << counter << ' ' << double(value) << '\n';
}

} // namespace bench
