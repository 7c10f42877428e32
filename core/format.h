#pragma once
// printf-style formatting into a std::string.
#include <string>

namespace isopow {

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace isopow
