#include "resta/solution.h"

#include <string>

#include "check/verify.h"
#include "core/compute.h"
#include "core/contact.h"
#include "core/format.h"
#include "core/output.h"
#include "resta/restatypes.h"
#include "resta/state.h"
#include "search/state.h"

namespace isopow {

void ReportRestaSolution() {
    const RestaShape shape = RestaShapeOf(Resta.type);
    const int count = shape.m + shape.n;
    if (Search.termList.size() < static_cast<size_t>(count)) Search.termList.resize(static_cast<size_t>(count), 0);

    // A last term 0 (the residual was 0 before it) stands for an identity
    // with one right term fewer, and it is reported as that one.
    const bool shorter = count > shape.m + 1 && Search.termList[static_cast<size_t>(count - 1)] == 0;
    std::string text = Format("(%d,%d,%d) ", shape.k, shape.m, shape.n - (shorter ? 1 : 0));
    for (int i = 0; i < shape.m; ++i) {
        if (i > 0) text += '+';
        text += std::to_string(Search.termList[static_cast<size_t>(i)]);
    }
    for (int i = shape.m; i < count; ++i) {
        int32_t& term = Search.termList[static_cast<size_t>(i)];
        if (!(shorter && i == count - 1)) text += Format("-%d", term);
        term = static_cast<int32_t>(0u - static_cast<uint32_t>(term));
    }
    ReportResult(text);

    // The verifier works on the whole list, as the kernel reduced it. Its
    // verdict belongs to the identity's record: a verdict that SOLUTION.TXT
    // does not take stops the search before the position, as a lost
    // identity does.
    const char* verified = VerifyIdentity(count, Search.termList.data());
    if (verified && shorter && Search.termList[static_cast<size_t>(count - 1)] == 0) {
        // The recomputed last term is 0 too, and it is written last.
        std::string identity = verified;
        const size_t zero = identity.rfind("+0");
        if (zero != std::string::npos) identity.erase(zero, 2);
        RecordLine(Format("Verified solution: %s\n", identity.c_str()));
    } else if (verified)
        RecordLine(Format("Verified solution: %s\n", verified));
    else
        RecordLine(std::string("Invalid solution, please mail it to ") + ContactAddress + "\n");
    ++Worker().solutionCount;
}

}  // namespace isopow
