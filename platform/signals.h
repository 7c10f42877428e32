#pragma once
// SIGINT, SIGTERM and SIGHUP as requests to close: from the moment they are
// caught, each one that arrives is noted and a byte is written to a pipe that
// a main loop can wait on, so that no signal ends the program by its default
// action before the loop runs.
namespace isopow::platform {

// Catches the three signals (once; later calls do nothing). False when the
// pipe cannot be made: the signals keep their default actions then.
bool CatchShutdownSignals();

// The pipe's read end, or -1 when the signals are not caught. Each byte read
// from it is the number of a signal.
int ShutdownSignalFd();

// The first signal caught so far, 0 when none.
int CaughtShutdownSignal();

// Gives the signals their default actions back; with `raiseCaught`, a signal
// caught so far is raised again, so that it takes its default effect now.
void ReleaseShutdownSignals(bool raiseCaught);

}  // namespace isopow::platform
