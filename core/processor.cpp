/*
 * Turns the platform's report on the processor into a name and type code, and times the cycle
 * counter against short sleeps to get the clock rate. The first output line is put together from
 * several prints, and the one ending in "\n" completes it, so their order matters.
 */
#include "core/processor.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "core/format.h"
#include "core/output.h"
#include "core/settings.h"
#include "platform/cpu.h"

namespace isopow {

ProcessorName NameProcessor(int family, const char* vendor) {
    if (family == 3) return {"386", 1};
    if (family == 4) return {"486", 1};
    // The vendor text counts only for families 5 and 6 and must match exactly. Any other family
    // above 4 ends as "Unknown CPU".
    if (family == 5 || family == 6) {
        if (std::strcmp(vendor, "GenuineIntel") == 0) return {"Pentium", 2};
        if (std::strcmp(vendor, "AuthenticAMD") == 0) return {"AMD", 6};
        if (std::strcmp(vendor, "CyrixInstead") == 0) return {"Cyrix", 5};
        if (std::strcmp(vendor, "CentaurHauls") == 0) return {"Centaur Hauls", 8};
    }
    return {"Unknown CPU", 8};
}

void IdentifyProcessor() {
    const platform::CpuIdentity cpu = platform::IdentifyCpu();
    const ProcessorName named = NameProcessor(cpu.family, cpu.vendor.c_str());
    CpuType = named.cpuType;
    PrintText(named.name);
    if (cpu.family == 3 || cpu.family == 4) {
        CpuSpeed = 33;
    } else {
        // The least disturbed of twenty 100 ms samples.
        uint64_t best = UINT64_MAX;
        // Takes about two seconds in all. A late wake-up only adds cycles, so the smallest count
        // is the closest.
        for (int trial = 0; trial < 20; ++trial) {
            const uint64_t before = platform::ReadCycleCounter();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const uint64_t diff = platform::ReadCycleCounter() - before;
            if (diff < best) best = diff;
        }
        // Cycles in a tenth of a second to MHz: 300,000,000 * 0.00001 = 3000.
        const double mhz = static_cast<double>(best) * 0.00001;
        PrintText(Format(" performing at %.2f Mhz", mhz));
        CpuSpeed = static_cast<int32_t>(mhz);
    }
    PrintText(" detected\n");
    const int process = platform::ProcessCpuCount();
    const int system = platform::SystemCpuCount();
    // If either count is not positive, both fall back to 1.
    CpuNumber = process > 0 && system > 0 ? process : 1;
    Cpus = process > 0 && system > 0 ? system : 1;
    PrintText(Format("Running processor %d out of %d processors\n", CpuNumber.load(), Cpus.load()));
}

}  // namespace isopow
