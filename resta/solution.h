#pragma once
// The result path of the Resta kernels: an identity found is reported, then
// verified exactly.

namespace isopow {

// Entered by a kernel when Search.termList holds a complete identity of Resta.type.
void ReportRestaSolution();

}  // namespace isopow
