#pragma once
// Scheduling of the program's threads. The idle class is SCHED_IDLE (falling
// back to nice 19), the normal class SCHED_OTHER at nice 0; a thread priority
// is a nice offset inside the class. Raising a priority above what the
// account may use fails silently.
#include <sys/types.h>

namespace isopow::platform {

enum class PriorityClass { Idle, Normal };

// Thread priorities, as offsets: idle (-15), lowest (-2), below normal (-1),
// normal (0), above normal (1), highest (2).
enum ThreadPriority : int {
    ThreadIdle = -15,
    ThreadLowest = -2,
    ThreadBelowNormal = -1,
    ThreadNormal = 0,
    ThreadAboveNormal = 1,
    ThreadHighest = 2,
};

// Kernel thread id of the calling thread.
pid_t CurrentThreadId();

// Applies a class and a priority to thread `tid` (0 = calling thread).
void SetThreadScheduling(pid_t tid, PriorityClass cls, int priority);

// Processor n (1-based) is the n-th processor of the process's own affinity
// mask: its system number, or -1 when the mask has fewer processors.
int ProcessorOfMask(int n);

// The number of processors in the process's own affinity mask (the main
// thread's, which workers do not narrow); 0 when it cannot be read.
int ProcessorsOfMask();

// Binds the calling thread to processor n as above. False when there is no
// such processor or it cannot be used.
bool BindCurrentThread(int n);

// The nice value that a class and priority map to (exposed for tests).
int NiceFor(PriorityClass cls, int priority);

}  // namespace isopow::platform
