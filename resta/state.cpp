#include "resta/state.h"

namespace isopow {

int32_t SearchType = 0;
int ValueWords = 0;
int32_t PowerCount = 0;
int32_t ResumeCount = 0;

RootTable RootTableTwo;
RootTable RootTablePrime;
RootTable RootTableThree;

std::array<RestaKernel, 30> RestaKernels = {};
RestaKernel RestaKernel6Wide = nullptr;

}  // namespace isopow
