#include "core/compute.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/contact.h"
#include "core/format.h"
#include "core/frontend.h"
#include "core/linefile.h"
#include "core/output.h"
#include "core/settings.h"
#include "core/state.h"
#include "platform/threads.h"

namespace isopow {

ComputationState Computation;
thread_local constinit WorkerState* CurrentWorker = &Computation;

void ComputationState::Reset() {
    workSignals = 0;
    elapsedSeconds = 0;
    timeLimit = 0;
    timeLimitCounter = 0;
    searchError = 0;
    searchPower = 0;
    searchLeftTerms = 0;
    solutionCount = 0;
    timerTickMs = 100;
    timerTickWait = nullptr;
    stopChosen = false;
    recordFailed = false;
    queueFailed = false;
}

namespace {

// The extra search threads of the running line, whose words a tick or a
// stop reaches as it reaches Computation's.
std::mutex g_searchThreadsMutex;
struct SearchThread {
    WorkerState* state;
    pid_t tid;
};
std::vector<SearchThread> g_searchThreads;

template <class Fn>
void ForEachWorker(Fn fn) {
    fn(static_cast<WorkerState&>(Computation));
    std::lock_guard<std::mutex> lock(g_searchThreadsMutex);
    for (const SearchThread& t : g_searchThreads) fn(*t.state);
}

std::mutex g_threadsMutex;
std::thread g_computeThread, g_timerThread, g_sumThread;
// The computation thread counts as recorded from its creation until its
// last action.
std::atomic<bool> g_computeRecorded{false};
std::atomic<pid_t> g_computeTid{0}, g_timerTid{0};

// What the run item of the Test menu shows.
std::atomic<int> g_runItem{RunItemContinue};

bool Stopping() {
    return (Computation.workSignals.load() & StopRequested) != 0 || Computation.recordFailed.load() ||
           Computation.queueFailed.load();
}

// The timer waits its ticks on this condition, so that the end of a
// computation or a stop wakes it at once instead of after its tick.
std::mutex g_timerWakeMutex;
std::condition_variable g_timerWake;

void WakeTimer() {
    // Taken once, so that a timer between its check and its wait is
    // already waiting when the notification comes.
    { std::lock_guard<std::mutex> lock(g_timerWakeMutex); }
    g_timerWake.notify_all();
}

// One tick of the timer: its length, or less when the computation stops.
void WaitTick() {
    if (void (*wait)() = Computation.timerTickWait.load()) {
        wait();
        return;
    }
    std::unique_lock<std::mutex> lock(g_timerWakeMutex);
    g_timerWake.wait_for(lock, std::chrono::milliseconds(Computation.timerTickMs.load()), [] { return Stopping(); });
}

// Runs one item; true when its search asks the computation thread to end.
bool RunItem(WorkItem& item) {
    Computation.searchError = 0;
    const WorkKind* kind = FindWorkKind(item.type);
    const SearchEntry entry = RegisteredSearch(item.type);
    if (!kind || !entry) {
        // No search of this type in this build: report it like a missing
        // kernel and stop there. The line stays for a build that has it.
        Computation.searchPower = item.power;
        Computation.searchLeftTerms = item.left;
        UnimplementedKernel();
        Computation.searchError = 0;
        Computation.workSignals.fetch_or(StopRequested);
        return true;
    }
    const int result = entry(item);
    if (kind->failed && Computation.searchError != 0) kind->failed(item, Computation.searchError.load());
    if (result == 0) return false;
    switch (kind->result) {
        case SearchResult::NextLine: return false;
        case SearchResult::EndsThread: return true;
        case SearchResult::HaltsWhenShowing:
            if (ForceDisplay == 0) return false;
            Computation.workSignals.fetch_or(StopRequested);
            return true;
    }
    return false;
}

void ComputationThread() {
    Computation.computeActive = 1;
    g_computeTid = platform::CurrentThreadId();
    ApplyThreadPriority();
    if (NoSave) PrintText("No saving, all computations will be lost\n");
    {
        // The computation's lines go to SOLUTION.TXT without opening it for
        // each; it is closed before the thread counts as ended.
        ResultsKeptOpen results;
        // Work whose progress cannot be stored is not begun.
        if (!Stopping() && !StoreWorkQueue()) LatchQueueFailure();
        if (!Stopping()) {
            for (;;) {
                if (ShuttingDown) break;
                if (CountWorkItems() == 0) {
                    PrintText("There are no more work to do.\n");
                    if (WorkPower < 0) PrintText(Format("Please send the solution.txt file to %s\n", ContactAddress));
                    RunConnectionDue();
                    break;
                }
                WorkItem item;
                if (ParseWorkItem(0, item) != 0 && RunItem(item)) break;
                if (Stopping()) break;
            }
        }
        FlushWorkQueue();
        if (Stopping()) {
            PrintText("Execution halted.\n");
            PrintText("Choose Test/Continue to restart.\n");
        } else if (WorkPower < 0) {
            PrintText("Computation finished.\n");
            PrintText("Ask for a new range.\n");
        }
    }
    Computation.workSignals = StopRequested;
    WakeTimer();
    g_computeTid = 0;
    g_computeRecorded = false;
    Computation.computeActive = 0;
    RunMenuFollowsThreads();
}

void TimerThread() {
    Computation.timerActive = 1;
    g_timerTid = platform::CurrentThreadId();
    ApplyThreadPriority();
    Computation.timeLimitCounter = 0;
    UpdateTrayIcon(TrayModify, ProgramTitle);
    int saveCounter = 0;
    for (bool running = true; running;) {
        for (int second = 0; running && second < DisplayFrequency; ++second) {
            for (int tick = 0; tick < 10; ++tick) {
                WaitTick();
                if (Stopping()) {
                    running = false;
                    break;
                }
            }
            if (!running) break;
            ForEachWorker([](WorkerState& w) {
                ++w.elapsedSeconds;
                if (w.timeLimit != 0 && ++w.timeLimitCounter >= w.timeLimit) {
                    w.timeLimitCounter = 0;
                    StoreTimeUp(w);
                }
            });
            // A search that stays on one value leaves no line behind for long.
            FlushWorkQueueIfDue();
            if (++saveCounter >= SaveFrequency * 60) {
                RaiseSignals(SaveDue);
                saveCounter = 0;
            }
        }
        if (running) RaiseSignals(DisplayDue);
    }
    g_timerTid = 0;
    Computation.timerActive = 0;
    UpdateTrayIcon(TrayModify, ProgramTitle);
    RunMenuFollowsThreads();
}

}  // namespace

void StoreTimeUp(WorkerState& w) {
    uint32_t old = w.workSignals.load();
    while (!w.workSignals.compare_exchange_weak(old, (old & StopRequested) | TimeUp)) {}
}

void ClearSignals(uint32_t bits) { Worker().workSignals.fetch_and(~bits); }

void RaiseSignals(uint32_t bits) {
    ForEachWorker([bits](WorkerState& w) { w.workSignals.fetch_or(bits); });
}

void ClearSignalsOfAll(uint32_t bits) {
    ForEachWorker([bits](WorkerState& w) { w.workSignals.fetch_and(~bits); });
}

void StartComputation() {
    std::lock_guard<std::mutex> lock(g_threadsMutex);
    if (Computation.sumActive || Computation.computeActive || g_computeRecorded) return;
    // The computation has ended and told the timer to stop: wait the moment
    // it needs to end rather than drop this start.
    if (g_timerThread.joinable()) g_timerThread.join();
    if (g_computeThread.joinable()) g_computeThread.join();
    Computation.computeActive = 1;
    Computation.workSignals = 0;
    Computation.stopChosen = false;
    ClearRecordFailure();
    ClearQueueFailure();
    g_computeRecorded = true;
    // Both flags stand and the menu says running before either thread can
    // end: a line done at once (the timer woken as the computation ends)
    // then leaves the menu idle, not running.
    Computation.timerActive = 1;
    SetRunMenuState(RunRunning);
    g_computeThread = std::thread(ComputationThread);
    g_timerThread = std::thread(TimerThread);
}

void StopComputation() {
    if (!Computation.sumActive && !Computation.timerActive && !Computation.computeActive) return;
    SetRunMenuState(RunStopping);
    Computation.workSignals = StopRequested;
    RaiseSignals(StopRequested);
    Computation.stopChosen = true;
    WakeTimer();
    // Let the workers reach their stop point quickly even on a busy machine.
    std::vector<pid_t> tids{g_computeTid.load(), g_timerTid.load()};
    {
        std::lock_guard<std::mutex> lock(g_searchThreadsMutex);
        for (const SearchThread& t : g_searchThreads) tids.push_back(t.tid);
    }
    for (pid_t tid : tids) {
        if (tid != 0) platform::SetThreadScheduling(tid, platform::PriorityClass::Normal, platform::ThreadAboveNormal);
    }
}

bool StopChosen() { return Computation.stopChosen.load(); }

void ClearStopChosen() { Computation.stopChosen = false; }

void LatchRecordFailure() {
    if (!Computation.recordFailed.exchange(true))
        PrintText("A result could not be recorded (disk full?): the computation stops, its work line is kept.\n");
    RaiseSignals(StopRequested);
    WakeTimer();
    // Progress not yet written stays unwritten.
    FlushWorkQueue();
}

bool RecordFailureLatched() { return Computation.recordFailed.load(); }

void ClearRecordFailure() { Computation.recordFailed = false; }

void LatchQueueFailure() {
    if (!Computation.queueFailed.exchange(true)) PrintText(WorkQueueWriteProblem() + ": the computation stops.\n");
    RaiseSignals(StopRequested);
    WakeTimer();
}

bool QueueFailureLatched() { return Computation.queueFailed.load(); }

void ClearQueueFailure() { Computation.queueFailed = false; }

void JoinComputationThreads() {
    std::lock_guard<std::mutex> lock(g_threadsMutex);
    if (g_computeThread.joinable()) g_computeThread.join();
    if (g_timerThread.joinable()) g_timerThread.join();
    if (g_sumThread.joinable()) g_sumThread.join();
}

bool StartSumCountThread(void (*task)()) {
    std::lock_guard<std::mutex> lock(g_threadsMutex);
    if (Computation.sumActive || Computation.timerActive || Computation.computeActive || g_computeRecorded)
        return false;
    if (g_timerThread.joinable()) g_timerThread.join();
    if (g_sumThread.joinable()) g_sumThread.join();
    Computation.workSignals = 0;
    Computation.sumActive = 1;
    Computation.timerActive = 1;
    SetRunMenuState(RunRunning);
    g_sumThread = std::thread([task] {
        ApplyThreadPriority();
        Computation.searchError = 0;
        task();
        // The timer thread ends with the counting.
        Computation.workSignals = StopRequested;
        WakeTimer();
        Computation.sumActive = 0;
        RunMenuFollowsThreads();
    });
    g_timerThread = std::thread(TimerThread);
    return true;
}

namespace {

// The run item changes under this lock: the threads that end together read
// each other's flags and tell the menu in one order, so the last word is the
// idle state once every one has ended.
std::mutex g_runMenuMutex;

void ApplyRunMenuState(int state) {
    if (ShuttingDown) return;
    // The run item changes only from the item that the new state expects:
    // "Stopping" stays until the idle state.
    int item = g_runItem.load();
    if (state == RunIdle && item != RunItemContinue) item = RunItemContinue;
    if (state == RunRunning && item == RunItemContinue) item = RunItemStop;
    if (state == RunStopping && item != RunItemContinue) item = RunItemStopping;
    g_runItem = item;
    if (Frontend* fe = CurrentFrontend()) fe->RunMenuChanged(item, state == RunIdle);
    if (state == RunIdle) SetStatusTitle("IDLE");
}

}  // namespace

void SetRunMenuState(int state) {
    std::lock_guard<std::mutex> lock(g_runMenuMutex);
    ApplyRunMenuState(state);
}

void RunMenuFollowsThreads() {
    std::lock_guard<std::mutex> lock(g_runMenuMutex);
    ApplyRunMenuState(Computation.sumActive || Computation.timerActive || Computation.computeActive ? RunRunning
                                                                                                    : RunIdle);
}

int RunMenuItem() { return g_runItem.load(); }

int AnyThreadActive() {
    return Computation.clientActive || Computation.serverActive || Computation.serverClockActive ||
                   Computation.sumActive || Computation.timerActive || Computation.computeActive
               ? 1
               : 2;
}

void WaitForThreads() {
    while (Computation.clientActive || Computation.serverActive || Computation.serverClockActive ||
           Computation.sumActive || Computation.timerActive || Computation.computeActive ||
           Computation.morpionPainting) {
        ShuttingDown = 1;
        Computation.workSignals = StopRequested;
        RaiseSignals(StopRequested);
        WakeTimer();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

namespace {

// The scheduling class and thread priority of a Priority setting.
std::pair<platform::PriorityClass, int> ScheduleOf(int32_t p) {
    const auto cls = p >= 2 && p <= 6 ? platform::PriorityClass::Idle : platform::PriorityClass::Normal;
    switch (p) {
        case 1: return {cls, platform::ThreadIdle};
        case 2:
        case 7: return {cls, platform::ThreadLowest};
        case 3:
        case 8: return {cls, platform::ThreadBelowNormal};
        case 4:
        case 9: return {cls, platform::ThreadNormal};
        case 5:
        case 10: return {cls, platform::ThreadAboveNormal};
        default: return {cls, platform::ThreadHighest};
    }
}

// The worker threads that run now, by kernel thread id: each enters itself
// when it first takes its priority and leaves at its end, so that a later
// change never reaches a thread id that the system has given to another.
std::mutex g_workersMutex;
std::vector<pid_t> g_workers;

struct WorkerEntry {
    pid_t tid = 0;
    ~WorkerEntry() {
        if (tid == 0) return;
        std::lock_guard<std::mutex> lock(g_workersMutex);
        g_workers.erase(std::remove(g_workers.begin(), g_workers.end(), tid), g_workers.end());
    }
};
thread_local WorkerEntry t_worker;

}  // namespace

void ApplyThreadPriority(int extra) {
    int32_t cpu = CpuNumber;
    if (cpu >= 1 && cpu <= 32 && extra > 0) {
        const int count = platform::ProcessorsOfMask();
        if (count > 0) cpu = (cpu - 1 + extra) % count + 1;
    }
    if (cpu >= 1 && cpu <= 32) platform::BindCurrentThread(cpu);
    // Entered and scheduled under one lock: a change made meanwhile by
    // ApplyPriorityToWorkers is not undone by an older value.
    std::lock_guard<std::mutex> lock(g_workersMutex);
    if (t_worker.tid == 0) {
        t_worker.tid = platform::CurrentThreadId();
        g_workers.push_back(t_worker.tid);
    }
    const auto [cls, prio] = ScheduleOf(Priority);
    platform::SetThreadScheduling(0, cls, prio);
}

void ApplyPriorityToWorkers() {
    std::lock_guard<std::mutex> lock(g_workersMutex);
    const auto [cls, prio] = ScheduleOf(Priority);
    for (const pid_t tid : g_workers) platform::SetThreadScheduling(tid, cls, prio);
}

std::vector<pid_t> RunningWorkerThreads() {
    std::lock_guard<std::mutex> lock(g_workersMutex);
    return g_workers;
}

void RunSearchThreads(int n, const std::function<void(int)>& body) {
    std::vector<std::thread> extras;
    for (int i = 1; i < n; ++i) {
        extras.emplace_back([i, &body] {
            WorkerState own;
            CurrentWorker = &own;
            const pid_t tid = platform::CurrentThreadId();
            {
                // Entered with the requests that the line's threads have now,
                // so that a stop raised meanwhile is not missed.
                std::lock_guard<std::mutex> lock(g_searchThreadsMutex);
                own.workSignals = Computation.workSignals.load() & StopRequested;
                g_searchThreads.push_back({&own, tid});
            }
            ApplyThreadPriority(i);
            body(i);
            std::lock_guard<std::mutex> lock(g_searchThreadsMutex);
            g_searchThreads.erase(std::find_if(g_searchThreads.begin(), g_searchThreads.end(),
                                               [&own](const SearchThread& t) { return t.state == &own; }));
        });
    }
    body(0);
    for (std::thread& t : extras) t.join();
}

void UnimplementedKernel() {
    Computation.searchError = ErrorNoKernel;
    PrintAndLog(Format("UnImplemented %d %d\n", Computation.searchPower.load(), Computation.searchLeftTerms.load()));
}

}  // namespace isopow
