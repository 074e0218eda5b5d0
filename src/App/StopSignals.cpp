#include "App/StopSignals.h"

#include "Commands/FlowProcessor.h"

#include <pthread.h>
#include <signal.h>

namespace {

// Written once before the handler is installed, read only by the handler.
pthread_t s_mainThread{};
volatile sig_atomic_t s_installed = 0;

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

void blockStopSignals()
{
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void installStopSignals()
{
    s_mainThread = pthread_self();
    s_installed = 1;
    // Without SA_RESTART: a wait of the main thread that the handler
    // interrupts returns, so that the stop is seen at once (the waits also
    // watch the interpreter's wake-up pipe, which the handler writes).
    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

extern "C" void onSignal(int signalNumber)
{
    if (!s_installed || !pthread_equal(pthread_self(), s_mainThread))
        return;
    if (FlowProcessor* flow = FlowProcessor::instance())
        flow->stop(signalNumber);
}
