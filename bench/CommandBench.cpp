// The robot's command path and its start and stop:
// - command lines per second from a command text through the interpreter
//   (trim, split, look-up, SEND-ALARM) and the UI loop to event lines written
//   to a file, as the program does with standard output;
// - the program's start-up until "UIThread ready" and a full stop with no
//   client, measured on the built program with no command source.
#include "Commands/FlowProcessor.h"
#include "App/UIThread.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <sstream>
#include <string>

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
// Runs the program with no command source; returns the times to the line
// "UIThread ready" on its standard error and to its exit, in milliseconds.
bool runOnce(double& readyMs, double& endMs)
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
        execl(PELLQUIST_PATH, PELLQUIST_PATH, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(err[1]);
    std::string seen;
    readyMs = -1;
    char buffer[4096];
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) {
        seen.append(buffer, static_cast<size_t>(n));
        if (readyMs < 0 && seen.find("UIThread ready") != std::string::npos)
            readyMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    endMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return readyMs >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_ProgramStartAndStop(benchmark::State& state)
{
    double ready = 0, stop = 0, total = 0;
    for (auto _ : state) {
        double readyMs = 0, endMs = 0;
        if (!runOnce(readyMs, endMs)) {
            state.SkipWithError("the program did not start and end cleanly");
            return;
        }
        ready += readyMs;
        stop += endMs - readyMs;
        total += endMs;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["start_to_ui_ready_ms"] = ready / n;
    state.counters["ui_ready_to_exit_ms"] = stop / n;
    state.counters["whole_run_ms"] = total / n;
}
BENCHMARK(BM_ProgramStartAndStop)->Iterations(20)->Unit(benchmark::kMillisecond);
#endif

} // namespace
