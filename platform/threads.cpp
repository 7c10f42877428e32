#include "platform/threads.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace isopow::platform {

pid_t CurrentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

int NiceFor(PriorityClass cls, int priority) {
    constexpr int LowestNice = 19;
    if (cls == PriorityClass::Idle || priority == ThreadIdle) return LowestNice;
    return std::clamp(-2 * priority, -20, LowestNice);
}

void SetThreadScheduling(pid_t tid, PriorityClass cls, int priority) {
    if (tid == 0) tid = CurrentThreadId();
    sched_param param{};
    param.sched_priority = 0;
    if (cls == PriorityClass::Idle) {
        if (sched_setscheduler(tid, SCHED_IDLE, &param) != 0)
            setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceFor(cls, priority));
        return;
    }
    // Either call may be refused to an unprivileged account (leaving the idle
    // class, lowering the nice value); the thread then keeps what it has.
    sched_setscheduler(tid, SCHED_OTHER, &param);
    setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceFor(cls, priority));
}

int ProcessorOfMask(int n) {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The main thread's mask is the process's own: workers narrow theirs.
    if (n < 1 || sched_getaffinity(getpid(), sizeof set, &set) != 0) return -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set) && --n == 0) return cpu;
    return -1;
}

int ProcessorsOfMask() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(getpid(), sizeof set, &set) != 0) return 0;
    return CPU_COUNT(&set);
}

bool BindCurrentThread(int n) {
    const int cpu = ProcessorOfMask(n);
    if (cpu < 0) return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

}  // namespace isopow::platform
