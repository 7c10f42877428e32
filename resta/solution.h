#pragma once
// The result path of the Resta kernels: an identity found is reported, then
// verified exactly.

namespace isopow {

// Entered by a kernel when TermList holds a complete identity of SearchType.
void ReportRestaSolution();

}  // namespace isopow
