#pragma once
// Identifies the processor on first start: family and maker, clock rate and
// processor count, printed and stored in CpuType, CpuSpeed, CpuNumber, Cpus.

namespace isopow {

struct ProcessorName {
    const char* name;
    int cpuType;
};

// The printed name and type code of a family and 12-character vendor text.
ProcessorName NameProcessor(int family, const char* vendor);

void IdentifyProcessor();

}  // namespace isopow
