// A small tour of the logger: console and file handlers, named threads,
// levels and the summary of repeated messages.
//
//   logdemo [log-directory]
//
// Lines go to standard error; with a directory they also go to
// <directory>/logdemo.log.

#include "Exception.h"
#include "Log/ConsoleHandler.h"
#include "Log/FileHandler.h"
#include "Log/Log.h"
#include "Log/Logger.h"

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Shared by both handlers, so the console and the file are set to the same levels.
constexpr uint32_t kDemoMask = Log::PNC | Log::FLT | Log::WRN | Log::INF | Log::EVT | Log::DBG;

// Returns false only when the log file cannot be opened. The console handler is already registered
// by then, so main() still has to shut the logger down.
bool addHandlers(const char* directory)
{
    auto console = std::make_unique<Log::ConsoleHandler>("stderr");
    console->setMask(kDemoMask);
    Log::Logger::addHandler(console.release());
    if (!directory)
        return true;
    const std::string path = std::string(directory) + "/logdemo.log";
    auto file = std::make_unique<Log::FileHandler>(nullptr, true);
    try {
        // Opened before it is handed over: if this throws, the unique_ptr still owns the handler
        // and frees it.
        file->open(path.c_str(), kDemoMask, false);
    } catch (const Exception& e) {
        std::fprintf(stderr, "logdemo: %s\n", e.what());
        return false;
    }
    Log::Logger::addHandler(file.release());
    return true;
}

void worker(const char* name, int id)
{
    // Named before the first LOG, so that the thread's lines can carry the name.
    Log::Logger::setThreadName(name);
    LOG(Log::INF, "Thread %s started", name);
    for (int step = 1; step <= 3; ++step)
        LOG(Log::DBG, "Step %d of worker %d", step, id);
    // Ids are index + 1 in main(), so this is the "UI" thread.
    if (id == 2)
        LOG(Log::WRN, "Worker %d saw something odd", id);
    LOG(Log::EVT, "Thread %s done", name);
}

} // namespace

int main(int argc, char** argv)
{
    if (!Log::Logger::instance())
        return 1;
    if (!addHandlers(argc > 1 ? argv[1] : nullptr)) {
        Log::Logger::shutdown();
        return 1;
    }
    Log::Logger::setThreadName("MAIN");
    LOG(Log::INF, "Log demo started");

    std::vector<std::thread> threads;
    const char* names[] = {"NET", "UI", "WORKER"};
    for (int i = 0; i < 3; ++i)
        threads.emplace_back(worker, names[i], i + 1);
    // Joined before the repeats below, so no worker line can break up their run, and before
    // shutdown(), so no worker is still logging then.
    for (std::thread& t : threads)
        t.join();

    // Identical text in a row triggers the summary of repeats; the different line after the loop
    // ends the run.
    for (int i = 0; i < 150; ++i)
        LOG(Log::WRN, "Same warning again");
    LOG(Log::INF, "Log demo finished");
    Log::Logger::shutdown();
    return 0;
}
