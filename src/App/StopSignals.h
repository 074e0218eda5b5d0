#pragma once
// The stop signals: every signal whose default would end the program
// silently (SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
// SIGPROF, SIGIO, SIGPWR, SIGSTKFLT). Each stops the robot in order, as
// SIGTERM does; those that kill with a core dump keep their default.
//
// Only the main thread reacts to them: it reads the command sources and runs
// the stop sequence. main blocks them before anything else, so that every
// thread (the log's, the loops', those they start) is born with them
// blocked and a signal sent to the process always reaches the main thread;
// one that comes before the handler is in place stays pending until then.
//
//   int main() {
//       blockStopSignals();      // first: every thread inherits the mask
//       ... set up, start NET and UI ...
//       installStopSignals();    // handler in place, main thread unblocked
//
// A signal other than SIGTERM and SIGINT that is not at its default when
// the handler is installed keeps what it has: ignored from the start (nohup
// ignores SIGHUP), or taken by the program's own instrumentation.
//
// Thread: as each function says.

// Blocks the stop signals in the calling thread.
void blockStopSignals();

// Records the calling thread as the main thread, installs onSignal for the
// stop signals as said above (the handler stays installed; interrupted
// waits return) and unblocks them in the calling thread: one pending since
// the start is taken now.
void installStopSignals();

// The handler: on the main thread a stop request to FlowProcessor with the
// signal's number (it wakes the main thread's waits at once; the second one
// ends the process at once with code 128 + the number); elsewhere nothing.
extern "C" void onSignal(int signalNumber);
