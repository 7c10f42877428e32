#pragma once
// The kind of work line of Scher's algorithm (SCHER), with the line of its
// dialog.
#include <string>

namespace isopow {

// Registers SCHER (--add-work scher).
void RegisterScherKind();

// The Scher dialog, which checks nothing: a "SCHER=" line.
std::string ScherLine(const std::string& power, const std::string& start, const std::string& end,
                      const std::string& type);

}  // namespace isopow
