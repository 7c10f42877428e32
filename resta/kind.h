#pragma once
// The kind of work line of Resta's algorithm (RESTA), with the line of its
// dialog.
#include <string>

namespace isopow {

// Registers RESTA (--add-work resta).
void RegisterRestaKind();

// The Resta dialog, which checks nothing: a "RESTA=" line.
std::string RestaLine(const std::string& type, const std::string& start, const std::string& end,
                      const std::string& depth);

}  // namespace isopow
