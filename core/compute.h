#pragma once
// The computation thread that runs the work queue, the timer thread beside
// it, and the request word that the searches poll. The searches that it runs
// are those of the kinds of work line (core/workkind.h).
#include <atomic>
#include <cstdint>
#include <sys/types.h>
#include <vector>

#include "core/workkind.h"
#include "core/workqueue.h"

namespace isopow {

// Bits of Computation.workSignals.
inline constexpr uint32_t StopRequested = 1;
inline constexpr uint32_t TimeUp = 2;
inline constexpr uint32_t DisplayDue = 4;
inline constexpr uint32_t SaveDue = 8;
inline constexpr uint32_t RestaSaveMark = 16;

extern std::atomic<uint32_t> Computation.workSignals;
extern std::atomic<int32_t> Computation.elapsedSeconds;
extern std::atomic<int32_t> Computation.timeLimit;
extern std::atomic<int32_t> Computation.timeLimitCounter;
extern std::atomic<int32_t> Computation.searchError;
// Power and number of left terms of the running search.
extern std::atomic<int32_t> Computation.searchPower;
extern std::atomic<int32_t> Computation.searchLeftTerms;
// Solutions or candidates reported since the last done line (Resta and
// Scher searches).
extern int32_t Computation.solutionCount;

// Activity flags: 1 while the thread runs.
extern std::atomic<int> Computation.computeActive, Computation.timerActive, Computation.sumActive, Computation.serverClockActive, Computation.serverActive, Computation.clientActive,
    Computation.morpionPainting;

// Length of one timer tick in milliseconds (ten ticks make a second).
extern std::atomic<int> Computation.timerTickMs;
// How the timer waits for its next tick: a sleep of Computation.timerTickMs unless a
// test sets its own pace (nullptr: the sleep).
extern std::atomic<void (*)()> Computation.timerTickWait;

// Stores TimeUp and drops pending DisplayDue and SaveDue; a pending
// StopRequested stays.
void StoreTimeUp();
// Clears the given bits, keeping the others.
void ClearSignals(uint32_t bits);

void StartComputation();
void StopComputation();

// Set when a result or done line could not be recorded (SOLUTION.TXT or the
// outbox would not take it): says so once, raises StopRequested, and until
// the computation is started again the queue lines and the checkpoints stay
// as they are, so that no stored position moves past the lost line and the
// value is searched again.
void LatchRecordFailure();
bool RecordFailureLatched();
// Clears the latch (StartComputation does; tests).
void ClearRecordFailure();
// Set when the work queue cannot be stored (WORKSUM.INI cannot be written,
// when the computation starts or on the way): says so once and raises
// StopRequested, since every start would run the same work again. Cleared
// when the computation is started again.
void LatchQueueFailure();
bool QueueFailureLatched();
void ClearQueueFailure();
// True from a Stop until the computation is next started.
bool StopChosen();
// Forgets the stop of an earlier run in this process (tests that start the
// program more than once).
void ClearStopChosen();
// A RunState (core/frontend.h): idle, running or stopping.
void SetRunMenuState(int state);
// The state that the worker flags give (running while any is set, else
// idle): what a worker thread calls at its end, once its flag is cleared.
void RunMenuFollowsThreads();
// The run item now shown, a RunMenuEntry.
int RunMenuItem();
// 1 when any worker or network thread runs, else 2.
int AnyThreadActive();
// Until no thread reports activity: ask every thread to stop, sleep 10 ms.
void WaitForThreads();
// Joins the computation and timer threads once they have ended (at exit).
void JoinComputationThreads();

// Runs `task` on the sum-counting thread (Computation.sumActive while it runs) beside
// the timer thread; false, with nothing started, while the sum counting,
// the timer or a computation runs.
bool StartSumCountThread(void (*task)());

// Applies Priority and CpuNumber to the calling worker thread, which from
// then on until its end counts among the running workers.
void ApplyThreadPriority();
// Applies Priority to every running worker thread (after Set Priority).
void ApplyPriorityToWorkers();
// The kernel thread ids of the running workers (tests).
std::vector<pid_t> RunningWorkerThreads();

// Computation.searchError of a work type or kernel slot that has no search here.
inline constexpr int32_t ErrorNoKernel = 231;

// The handler of every kernel slot that holds no kernel: ErrorNoKernel.
void UnimplementedKernel();

}  // namespace isopow
