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
    constexpr int kLowest = 19;
    if (cls == PriorityClass::Idle || priority == ThreadIdle) return kLowest;
    return std::clamp(-2 * priority, -20, kLowest);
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

bool BindCurrentThread(int cpu) {
    if (cpu < 1 || cpu > CPU_SETSIZE) return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu - 1, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

}  // namespace isopow::platform
