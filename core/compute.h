#pragma once
// The computation thread that runs the work queue, the timer thread beside
// it, and the request word that the searches poll. The searches that it runs
// are those of the kinds of work line (core/workkind.h).
#include <atomic>
#include <cstdint>
#include <functional>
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

// What one search thread polls and counts: its request word (the timer's
// ticks and a stop reach the word of every search thread), the seconds and
// time slice of the value or position it searches, its error, and the
// solutions or candidates reported since the last done line (Resta and
// Scher searches).
struct WorkerState {
    // Bits StopRequested, TimeUp, DisplayDue, SaveDue, RestaSaveMark.
    std::atomic<uint32_t> workSignals{0};
    std::atomic<int32_t> elapsedSeconds{0};
    std::atomic<int32_t> timeLimit{0};
    std::atomic<int32_t> timeLimitCounter{0};
    std::atomic<int32_t> searchError{0};
    int32_t solutionCount = 0;
};

// What the computation of this process holds: the computation thread's own
// search state, the running search's power, the activity of each thread,
// the timer's pace, and what stops the queue (a stop chosen, a result or
// the queue that could not be stored).
struct ComputationState : WorkerState {
    // Power and number of left terms of the running search.
    std::atomic<int32_t> searchPower{0};
    std::atomic<int32_t> searchLeftTerms{0};

    // Activity flags: 1 while the thread runs.
    std::atomic<int> computeActive{0}, timerActive{0}, sumActive{0}, serverClockActive{0}, serverActive{0},
        clientActive{0}, morpionPainting{0};

    // Length of one timer tick in milliseconds (ten ticks make a second).
    std::atomic<int> timerTickMs{100};
    // How the timer waits for its next tick: a sleep of timerTickMs unless
    // a test sets its own pace (nullptr: the sleep).
    std::atomic<void (*)()> timerTickWait{nullptr};

    // See StopChosen, RecordFailureLatched, QueueFailureLatched.
    std::atomic<bool> stopChosen{false};
    std::atomic<bool> recordFailed{false};
    std::atomic<bool> queueFailed{false};

    // Returns the values (not the activity flags, which their threads own)
    // to those of the start: no request, no failure, the timer's own pace.
    void Reset();
};
extern ComputationState Computation;

// The search state of the calling thread: Computation's own, unless the
// thread is one of the extra search threads of a line (SearchThreads).
extern thread_local constinit WorkerState* CurrentWorker;
inline WorkerState& Worker() { return *CurrentWorker; }

// Raises `bits` in Computation's word and in that of every search thread.
void RaiseSignals(uint32_t bits);
// Clears `bits` in the same words.
void ClearSignalsOfAll(uint32_t bits);

// Stores TimeUp in the word of `w` and drops its pending DisplayDue and
// SaveDue; a pending StopRequested stays.
void StoreTimeUp(WorkerState& w = Worker());
// Clears the given bits of the calling thread's word, keeping the others.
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
// then on until its end counts among the running workers. Search thread
// `extra` of a line (1 and up; 0 for every other worker) is bound to the
// processor that many places after CpuNumber in the process's affinity mask
// (round from its last processor to its first).
void ApplyThreadPriority(int extra = 0);

// Runs body(0) on the calling thread and body(1) .. body(n - 1) on extra
// search threads at once, and returns when every one has ended. Each extra
// thread has its own WorkerState (Worker()), which the timer's ticks and a
// stop reach, and its own thread-local search state; it takes its priority
// and processor as ApplyThreadPriority says and counts as a running worker.
void RunSearchThreads(int n, const std::function<void(int)>& body);
// Applies Priority to every running worker thread (after Set Priority).
void ApplyPriorityToWorkers();
// The kernel thread ids of the running workers (tests).
std::vector<pid_t> RunningWorkerThreads();

// Computation.searchError of a work type or kernel slot that has no search here.
inline constexpr int32_t ErrorNoKernel = 231;

// The handler of every kernel slot that holds no kernel: ErrorNoKernel.
void UnimplementedKernel();

}  // namespace isopow
