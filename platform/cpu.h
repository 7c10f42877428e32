#pragma once
// Processor identification instruction, time-stamp counter and processor
// counts.
#include <cstdint>
#include <string>

namespace isopow::platform {

struct CpuIdentity {
    // Family: 3 (386) or 4 (486) when the identification instruction is
    // missing, else bits 8..11 of leaf 1's first result word; 0 on processors
    // that have no such instruction at all (they take the "Unknown CPU" row).
    int family = 0;
    // The 12-character vendor string of leaf 0 (EBX, EDX, ECX), empty when
    // there is none.
    std::string vendor;
    // True when the family test says the machine is x86 with a time-stamp
    // counter (family 5 and above measure their clock).
    bool hasCycleCounter = false;
};

CpuIdentity IdentifyCpu();

// Time-stamp counter on x86-64; elsewhere a steady clock in nanoseconds.
uint64_t ReadCycleCounter();

// Number of processors in the process's affinity mask, at most 32 (0 when
// the mask cannot be read). Processor numbers count within that mask.
int ProcessCpuCount();

// Number of processors configured in the system, at most 32 (0 when unknown).
int SystemCpuCount();

}  // namespace isopow::platform
