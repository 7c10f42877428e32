#pragma once
// printf-style formatting into a std::string.
#include <string>

namespace isopow {

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Text files are written with CR LF line ends: `text` with a CR before
// every LF.
std::string WithCrLf(const std::string& text);

}  // namespace isopow
