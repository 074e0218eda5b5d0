// The robot's command path and its start and stop:
// - command lines per second from a command text through the interpreter
//   (trim, split, look-up, SEND-ALARM) and the UI loop to event lines written
//   to a file, as the program does with standard output;
// - the program's start-up until "UIThread ready" and a full stop with no
//   client, measured on the built program with no command source, beside
//   the same program printing its version in the same run.
#include "App/UIThread.h"
#include "Commands/FlowProcessor.h"
#include "Table.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <sstream>
#include <string>
#include <vector>

namespace {

void drain(UIThread& ui)
{
    std::promise<void> done;
    ui.post([&] { done.set_value(); });
    done.get_future().wait();
}

void BM_CommandLinesToEvents(benchmark::State& state)
{
    const int lines = static_cast<int>(state.range(0));
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += (i % 4 == 0) ? "SEND-ALARM 0   # client alarm\n" : "send-alarm 0\n";
    char path[] = "/tmp/pellquist-benchXXXXXX";
    const int fd = mkstemp(path);
    unlink(path);
    {
        UIThread ui;
        FlowProcessor flow(fd);
        flow.events().setLoop(&ui.m_ioService);
        ui.start();
        ui.waitStarted();
        for (auto _ : state) {
            std::istringstream in(text);
            flow.processStream(in, false, false);
            drain(ui); // every event written
        }
        ui.stop(true);
    }
    const off_t written = lseek(fd, 0, SEEK_END);
    close(fd);
    state.SetItemsProcessed(state.iterations() * lines);
    state.counters["bytes_per_event"] =
        static_cast<double>(written) / static_cast<double>(state.iterations() * lines);
}
BENCHMARK(BM_CommandLinesToEvents)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

#ifdef PELLQUIST_PATH
constexpr int kStarts = 10;

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs the program with the arguments, standard input and output on
// /dev/null, standard error into a pipe; returns the times to the line
// "UIThread ready" on its standard error (-1 when it never came) and to its
// exit, in milliseconds, and whether it exited with 0.
bool runOnce(const char* argument, double& readyMs, double& endMs)
{
    int err[2];
    if (pipe(err) != 0)
        return false;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], 2);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        execl(PELLQUIST_PATH, PELLQUIST_PATH, argument, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(err[1]);
    std::string seen;
    readyMs = -1;
    char buffer[4096];
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) {
        seen.append(buffer, static_cast<size_t>(n));
        if (readyMs < 0 && seen.find("UIThread ready") != std::string::npos)
            readyMs = msSince(start);
    }
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    endMs = msSince(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The program's start-up until "UIThread ready" (median of 10 starts) and a
// full stop with no client; goals: ready within 50 ms, and within twice the
// time the program takes to print its version and exit (loading and
// linking alone), measured in the same run.
void BM_StartUp_Own(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<double> ready, stop, whole;
        for (int i = 0; i < kStarts; ++i) {
            double readyMs = 0, endMs = 0;
            if (!runOnce(nullptr, readyMs, endMs) || readyMs < 0) {
                state.SkipWithError("the program did not start and end cleanly");
                return;
            }
            ready.push_back(readyMs);
            stop.push_back(endMs - readyMs);
            whole.push_back(endMs);
        }
        state.SetIterationTime(median(ready) / 1000.0);
        state.counters["ready_ms"] = median(ready);
        state.counters["ui_ready_to_exit_ms"] = median(stop);
        state.counters["whole_run_ms"] = median(whole);
    }
    bench::atMost(state, "ready_ms", 50);
    bench::goal(state, "Version", 2.0);
}
BENCHMARK(BM_StartUp_Own)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// pellquist -v: loading, linking and static initialisation, then exit.
void BM_StartUp_Version(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<double> runs;
        for (int i = 0; i < kStarts; ++i) {
            double readyMs = 0, endMs = 0;
            if (!runOnce("-v", readyMs, endMs)) {
                state.SkipWithError("pellquist -v failed");
                return;
            }
            runs.push_back(endMs);
        }
        state.SetIterationTime(median(runs) / 1000.0);
        state.counters["exit_ms"] = median(runs);
    }
}
BENCHMARK(BM_StartUp_Version)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

} // namespace
