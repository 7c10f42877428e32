#include "core/compute.h"

#include <algorithm>
#include <chrono>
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

std::atomic<uint32_t> WorkSignals{0};
std::atomic<int32_t> ElapsedSeconds{0};
std::atomic<int32_t> TimeLimit{0};
std::atomic<int32_t> TimeLimitCounter{0};
std::atomic<int32_t> SearchError{0};
std::atomic<int32_t> SearchPower{0};
std::atomic<int32_t> SearchLeftTerms{0};
int32_t SolutionCount = 0;
std::atomic<int> ComputeActive{0}, TimerActive{0}, SumActive{0}, ServerClockActive{0}, ServerActive{0}, ClientActive{0},
    MorpionPainting{0};
std::atomic<int> TimerTickMs{100};
std::atomic<void (*)()> TimerTickWait{nullptr};

namespace {

std::mutex g_threadsMutex;
std::thread g_computeThread, g_timerThread, g_sumThread;
// The computation thread counts as recorded from its creation until its
// last action.
std::atomic<bool> g_computeRecorded{false};
std::atomic<pid_t> g_computeTid{0}, g_timerTid{0};
std::atomic<bool> g_stopChosen{false};
std::atomic<bool> g_recordFailed{false};
std::atomic<bool> g_queueFailed{false};

// What the run item of the Test menu shows.
std::atomic<int> g_runItem{RunItemContinue};

bool Stopping() { return (WorkSignals.load() & StopRequested) != 0 || g_recordFailed.load() || g_queueFailed.load(); }

// Runs one item; true when its search asks the computation thread to end.
bool RunItem(WorkItem& item) {
    SearchError = 0;
    const WorkKind* kind = FindWorkKind(item.type);
    const SearchEntry entry = RegisteredSearch(item.type);
    if (!kind || !entry) {
        // No search of this type in this build: report it like a missing
        // kernel and stop there. The line stays for a build that has it.
        SearchPower = item.power;
        SearchLeftTerms = item.left;
        UnimplementedKernel();
        SearchError = 0;
        WorkSignals.fetch_or(StopRequested);
        return true;
    }
    const int result = entry(item);
    if (kind->failed && SearchError != 0) kind->failed(item, SearchError.load());
    if (result == 0) return false;
    switch (kind->result) {
        case SearchResult::NextLine: return false;
        case SearchResult::EndsThread: return true;
        case SearchResult::HaltsWhenShowing:
            if (ForceDisplay == 0) return false;
            WorkSignals.fetch_or(StopRequested);
            return true;
    }
    return false;
}

void ComputationThread() {
    ComputeActive = 1;
    g_computeTid = platform::CurrentThreadId();
    ApplyThreadPriority();
    if (NoSave) PrintText("No saving, all computations will be lost\n");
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
    WorkSignals = StopRequested;
    g_computeTid = 0;
    g_computeRecorded = false;
    ComputeActive = 0;
    RunMenuFollowsThreads();
}

void TimerThread() {
    TimerActive = 1;
    g_timerTid = platform::CurrentThreadId();
    ApplyThreadPriority();
    TimeLimitCounter = 0;
    UpdateTrayIcon(TrayModify, ProgramTitle);
    int saveCounter = 0;
    for (bool running = true; running;) {
        for (int second = 0; running && second < DisplayFrequency; ++second) {
            for (int tick = 0; tick < 10; ++tick) {
                if (void (*wait)() = TimerTickWait.load())
                    wait();
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(TimerTickMs.load()));
                if (Stopping()) {
                    running = false;
                    break;
                }
            }
            if (!running) break;
            ++ElapsedSeconds;
            // A search that stays on one value leaves no line behind for long.
            FlushWorkQueueIfDue();
            if (TimeLimit != 0 && ++TimeLimitCounter >= TimeLimit) {
                TimeLimitCounter = 0;
                StoreTimeUp();
            }
            if (++saveCounter >= SaveFrequency * 60) {
                WorkSignals.fetch_or(SaveDue);
                saveCounter = 0;
            }
        }
        if (running) WorkSignals.fetch_or(DisplayDue);
    }
    g_timerTid = 0;
    TimerActive = 0;
    UpdateTrayIcon(TrayModify, ProgramTitle);
    RunMenuFollowsThreads();
}

}  // namespace

void StoreTimeUp() {
    uint32_t old = WorkSignals.load();
    while (!WorkSignals.compare_exchange_weak(old, (old & StopRequested) | TimeUp)) {}
}

void ClearSignals(uint32_t bits) { WorkSignals.fetch_and(~bits); }

void StartComputation() {
    std::lock_guard<std::mutex> lock(g_threadsMutex);
    if (SumActive || ComputeActive || g_computeRecorded) return;
    // The computation has ended and told the timer to stop: wait the moment
    // it needs to end rather than drop this start.
    if (g_timerThread.joinable()) g_timerThread.join();
    if (g_computeThread.joinable()) g_computeThread.join();
    ComputeActive = 1;
    WorkSignals = 0;
    g_stopChosen = false;
    ClearRecordFailure();
    ClearQueueFailure();
    g_computeRecorded = true;
    g_computeThread = std::thread(ComputationThread);
    g_timerThread = std::thread(TimerThread);
    SetRunMenuState(RunRunning);
}

void StopComputation() {
    if (!SumActive && !TimerActive && !ComputeActive) return;
    SetRunMenuState(RunStopping);
    WorkSignals = StopRequested;
    g_stopChosen = true;
    // Let the workers reach their stop point quickly even on a busy machine.
    for (pid_t tid : {g_computeTid.load(), g_timerTid.load()}) {
        if (tid != 0) platform::SetThreadScheduling(tid, platform::PriorityClass::Normal, platform::ThreadAboveNormal);
    }
}

bool StopChosen() { return g_stopChosen.load(); }

void ClearStopChosen() { g_stopChosen = false; }

void LatchRecordFailure() {
    if (!g_recordFailed.exchange(true))
        PrintText("A result could not be recorded (disk full?): the computation stops, its work line is kept.\n");
    WorkSignals.fetch_or(StopRequested);
    // Progress not yet written stays unwritten.
    FlushWorkQueue();
}

bool RecordFailureLatched() { return g_recordFailed.load(); }

void ClearRecordFailure() { g_recordFailed = false; }

void LatchQueueFailure() {
    if (!g_queueFailed.exchange(true)) PrintText(WorkQueueWriteProblem() + ": the computation stops.\n");
    WorkSignals.fetch_or(StopRequested);
}

bool QueueFailureLatched() { return g_queueFailed.load(); }

void ClearQueueFailure() { g_queueFailed = false; }

void JoinComputationThreads() {
    std::lock_guard<std::mutex> lock(g_threadsMutex);
    if (g_computeThread.joinable()) g_computeThread.join();
    if (g_timerThread.joinable()) g_timerThread.join();
    if (g_sumThread.joinable()) g_sumThread.join();
}

bool StartSumCountThread(void (*task)()) {
    std::lock_guard<std::mutex> lock(g_threadsMutex);
    if (SumActive || TimerActive || ComputeActive || g_computeRecorded) return false;
    if (g_timerThread.joinable()) g_timerThread.join();
    if (g_sumThread.joinable()) g_sumThread.join();
    WorkSignals = 0;
    SumActive = 1;
    g_sumThread = std::thread([task] {
        ApplyThreadPriority();
        SearchError = 0;
        task();
        // The timer thread ends with the counting.
        WorkSignals = StopRequested;
        SumActive = 0;
        RunMenuFollowsThreads();
    });
    g_timerThread = std::thread(TimerThread);
    SetRunMenuState(RunRunning);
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
    ApplyRunMenuState(SumActive || TimerActive || ComputeActive ? RunRunning : RunIdle);
}

int RunMenuItem() { return g_runItem.load(); }

int AnyThreadActive() {
    return ClientActive || ServerActive || ServerClockActive || SumActive || TimerActive || ComputeActive ? 1 : 2;
}

void WaitForThreads() {
    while (ClientActive || ServerActive || ServerClockActive || SumActive || TimerActive || ComputeActive ||
           MorpionPainting) {
        ShuttingDown = 1;
        WorkSignals = StopRequested;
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

void ApplyThreadPriority() {
    const int32_t cpu = CpuNumber;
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

void UnimplementedKernel() {
    SearchError = ErrorNoKernel;
    PrintAndLog(Format("UnImplemented %d %d\n", SearchPower.load(), SearchLeftTerms.load()));
}

}  // namespace isopow
