#pragma once
// Small text helpers of the dialogue lines, shared by the client and the
// server.
#include <string>
#include <string_view>

namespace isopow::net {

inline bool BeginsWith(std::string_view line, std::string_view prefix) {
    return line.substr(0, prefix.size()) == prefix;
}

// The value of a hexadecimal digit of either case, or -1.
inline int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends text lines to a log file of the working directory (CR LF on disk),
// whole or not at all.
void AppendLog(const std::string& name, const std::string& text);

}  // namespace isopow::net
