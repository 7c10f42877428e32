#include "platform/cpu.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define ISOPOW_X86 1
#endif

namespace isopow::platform {

namespace {
constexpr int MaxCpus = 32;
}

CpuIdentity IdentifyCpu() {
    CpuIdentity id;
#ifdef ISOPOW_X86
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Without the identification instruction (only possible on 32-bit
    // builds) the machine is a 486 or older and has no time-stamp counter.
    if (__get_cpuid_max(0, nullptr) == 0) {
        id.family = 4;
        return id;
    }
    __cpuid(0, eax, ebx, ecx, edx);
    const unsigned maxLeaf = eax;
    char vendor[12];
    for (int i = 0; i < 4; ++i) {
        vendor[i] = static_cast<char>(ebx >> (8 * i));
        vendor[4 + i] = static_cast<char>(edx >> (8 * i));
        vendor[8 + i] = static_cast<char>(ecx >> (8 * i));
    }
    id.vendor.assign(vendor, sizeof vendor);
    if (maxLeaf >= 1) {
        __cpuid(1, eax, ebx, ecx, edx);
        id.family = static_cast<int>((eax >> 8) & 0xF);
    }
    id.hasCycleCounter = true;
#else
    // Elsewhere the clock is measured against a steady clock.
    id.hasCycleCounter = true;
#endif
    return id;
}

uint64_t ReadCycleCounter() {
#ifdef ISOPOW_X86
    return __rdtsc();
#else
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
#endif
}

int ProcessCpuCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    // Processors are numbered within the mask, so every one of them counts.
    return std::min(CPU_COUNT(&set), MaxCpus);
}

int SystemCpuCount() {
    const long n = sysconf(_SC_NPROCESSORS_CONF);
    if (n <= 0) return 0;
    return static_cast<int>(std::min<long>(n, MaxCpus));
}

}  // namespace isopow::platform
