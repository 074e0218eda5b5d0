#include "App/StopSignals.h"

#include "Commands/FlowProcessor.h"

#include <pthread.h>
#include <signal.h>

namespace {

// Written once before the handler is installed, read only by the handler.
pthread_t s_mainThread{};
volatile sig_atomic_t s_installed = 0;

// The signals that stop in order wherever they come from; the others are
// taken over only when at their default.
constexpr int kAlwaysTaken[] = {SIGTERM, SIGINT};
constexpr int kTakenAtDefault[] = {SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT};

bool atDefault(int signalNumber)
{
    struct sigaction current{};
    return sigaction(signalNumber, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
           current.sa_handler == SIG_DFL;
}

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signalNumber : kAlwaysTaken)
        sigaddset(&set, signalNumber);
    for (int signalNumber : kTakenAtDefault)
        sigaddset(&set, signalNumber);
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
    for (int signalNumber : kAlwaysTaken)
        sigaction(signalNumber, &action, nullptr);
    for (int signalNumber : kTakenAtDefault)
        if (atDefault(signalNumber))
            sigaction(signalNumber, &action, nullptr);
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
