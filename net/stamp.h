#pragma once
// The line stamp that every IsopowNet peer checks: " S3:" and the eight
// upper-case hexadecimal digits of the CRC-32 of everything before the
// blank.
#include <cstdint>
#include <string>
#include <string_view>

namespace isopow::net {

inline constexpr int StampVersion = 3;

// `text` followed by its stamp and a line feed.
std::string StampLine(std::string_view text);
// 0 for a line with a correct stamp; ErrNoChecksum, ErrBadVersion or
// ErrBadChecksum.
int32_t CheckLineStamp(std::string_view line);
// The password check value: the CRC-32 of the password's characters.
uint32_t PasswordCheckValue(std::string_view password);

}  // namespace isopow::net
