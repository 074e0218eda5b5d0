#pragma once
// The stop signals SIGINT and SIGTERM.
//
// Only the main thread reacts to them: it reads the command sources and runs
// the stop sequence. The NET and UI threads (and the threads they start)
// block both signals, so that a signal sent to the process is always
// delivered to the main thread instead of being lost on another one.
//
//   blockStopSignals();          // before the loops start: they inherit it
//   ... start NET and UI ...
//   installStopSignals();        // handler in place, main thread unblocked
//
// Thread: as each function says.

// Blocks SIGINT and SIGTERM in the calling thread.
void blockStopSignals();

// Records the calling thread as the main thread, installs onSignal for
// SIGTERM and SIGINT (the handler stays installed; interrupted waits
// return) and unblocks both signals in the calling thread.
void installStopSignals();

// The handler: on the main thread a stop request to FlowProcessor with the
// signal's number (it wakes the main thread's waits at once; the second one
// ends the process at once with code 128 + the number); elsewhere nothing.
extern "C" void onSignal(int signalNumber);
